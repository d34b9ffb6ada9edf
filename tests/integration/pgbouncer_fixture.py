"""A PgBouncer (Debian) in transaction pooling mode on a loopback port of its
own, in front of the test cluster: every database of the cluster is reachable
through it under the same name."""

import os
import pwd
import shutil
import subprocess
import tempfile
import time

import psycopg2

import harness

CONFIG = """[databases]
* = host=%(pghost)s port=%(pgport)d

[pgbouncer]
listen_addr = 127.0.0.1
listen_port = %(port)d
unix_socket_dir =
auth_type = trust
auth_file = %(dir)s/users.txt
pool_mode = transaction
default_pool_size = %(pool_size)d
max_client_conn = 500
server_reset_query =
logfile = %(dir)s/pgbouncer.log
pidfile = %(dir)s/pgbouncer.pid
admin_users = %(user)s
"""


class PgBouncer:
    """pool_size server connections per database, shared by all clients."""

    def __init__(self, pool_size=10):
        self.port = harness.free_port()
        self.dir = tempfile.mkdtemp(prefix="velmio-it-pgbouncer-")
        with open(os.path.join(self.dir, "pgbouncer.ini"), "w") as f:
            f.write(CONFIG % {"pghost": harness.PGHOST, "pgport": harness.PGPORT, "port": self.port,
                              "dir": self.dir, "pool_size": pool_size, "user": harness.PGUSER})
        with open(os.path.join(self.dir, "users.txt"), "w") as f:
            f.write('"%s" ""\n' % harness.PGUSER)
        command = ["pgbouncer", os.path.join(self.dir, "pgbouncer.ini")]
        if os.getuid() == 0:  # PgBouncer refuses to run as root
            pw = pwd.getpwnam("postgres")
            for name in [self.dir] + [os.path.join(self.dir, f) for f in os.listdir(self.dir)]:
                os.chown(name, pw.pw_uid, pw.pw_gid)
            command[1:1] = ["-u", "postgres"]
        self.proc = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while True:
            try:
                self.connect("postgres").close()
                return
            except psycopg2.OperationalError:
                if self.proc.poll() is not None or time.monotonic() > deadline:
                    self.stop()
                    raise RuntimeError("pgbouncer did not start: " + self.log())
                time.sleep(0.05)

    def connect(self, dbname, **options):
        conn = psycopg2.connect(host="127.0.0.1", port=self.port, user=harness.PGUSER, dbname=dbname, **options)
        conn.autocommit = True
        return conn

    def client_applications(self, dbname):
        """application_name of every client PgBouncer serves on dbname."""
        conn = self.connect("pgbouncer")
        try:
            with conn.cursor() as cur:
                cur.execute("SHOW CLIENTS")
                names = [d[0] for d in cur.description]
                rows = [dict(zip(names, row)) for row in cur.fetchall()]
        finally:
            conn.close()
        return [r["application_name"] for r in rows if r["database"] == dbname]

    def log(self):
        try:
            with open(os.path.join(self.dir, "pgbouncer.log")) as f:
                return f.read()
        except OSError:
            return ""

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        shutil.rmtree(self.dir, ignore_errors=True)
