"""A streaming replica of the test cluster (PGHOST/PGPORT): pg_basebackup -R
into a temporary folder owned by the cluster owner, started on a port of its
own with hot_standby on. Its settings that must not be below the primary's
are copied from the primary."""

import os
import shutil
import subprocess
import tempfile
import time
import uuid

import psycopg2

import harness

# A standby refuses to start with any of these below the primary's value.
_AT_LEAST_PRIMARY = ("max_connections", "max_worker_processes", "max_wal_senders",
                     "max_prepared_transactions", "max_locks_per_transaction")


def _primary(dbname="postgres"):
    return harness.admin_connection(dbname)


def primary_lsn():
    conn = _primary()
    try:
        with conn.cursor() as cur:
            cur.execute("SELECT pg_current_wal_lsn() - '0/0'::pg_lsn")
            return int(cur.fetchone()[0])
    finally:
        conn.close()


class Replica:
    def __init__(self):
        self.port = harness.free_port()
        self.dir = tempfile.mkdtemp(prefix="velmio-it-replica-")
        self.data = os.path.join(self.dir, "data")
        # The primary keeps the WAL the replica has not received yet, however
        # far behind a stopped or paused replica falls.
        self.slot = "velmio_it_" + uuid.uuid4().hex[:12]
        conn = _primary()
        try:
            with conn.cursor() as cur:
                self.settings = []
                for name in _AT_LEAST_PRIMARY:
                    cur.execute("SHOW " + name)
                    self.settings.append("%s=%s" % (name, cur.fetchone()[0]))
        finally:
            conn.close()

    def _pg(self, call, *args):
        script = 'source "%s/scripts/pg.sh" && %s' % (harness._REPO, call)
        subprocess.run(["bash", "-c", script, "pg", self.dir, str(self.port)] + list(args),
                       check=True, stdin=subprocess.DEVNULL)

    def create(self):
        """Copies the primary and starts the copy as its standby."""
        self._pg('mkdir -p "$1" && { [[ $(id -u) -ne 0 ]] || chown postgres:postgres "$1"; } && chmod 700 "$1" && '
                 'pg_as_owner "$PG_BIN/pg_basebackup" -h %s -p %d -U %s -D "$1/data" -R -X stream -c fast -C -S %s'
                 % (harness.PGHOST, harness.PGPORT, harness.PGUSER, self.slot))
        return self.start()

    def start(self):
        options = " ".join(self.settings + ["hot_standby=on", "fsync=off", "synchronous_commit=off"])
        self._pg('pg_cluster_start "$1" "$2" ' + options)
        return self

    def stop(self):
        self._pg('pg_cluster_stop "$1"')

    def destroy(self):
        self._pg('pg_cluster_stop "$1"; rm -rf -- "$1"')
        shutil.rmtree(self.dir, ignore_errors=True)
        conn = _primary()
        try:
            with conn.cursor() as cur:
                cur.execute("SELECT pg_drop_replication_slot(slot_name) FROM pg_replication_slots "
                            "WHERE slot_name = %s", (self.slot,))
        finally:
            conn.close()

    def url(self, dbname):
        return harness.database_url(dbname, port=self.port, host="127.0.0.1")

    def connect(self, dbname="postgres"):
        conn = psycopg2.connect(host="127.0.0.1", port=self.port, user="postgres", dbname=dbname)
        conn.autocommit = True
        return conn

    def one(self, query, dbname="postgres"):
        conn = self.connect(dbname)
        try:
            with conn.cursor() as cur:
                cur.execute(query)
                return cur.fetchone()[0]
        finally:
            conn.close()

    def wait_caught_up(self, timeout=30):
        """Waits until the replica has replayed everything the primary has
        written so far."""
        target = primary_lsn()
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if int(self.one("SELECT pg_last_wal_replay_lsn() - '0/0'::pg_lsn")) >= target:
                return
            time.sleep(0.05)
        raise AssertionError("the replica did not catch up within %ss" % timeout)


class WithReplica:
    """Mixin for a ServiceTestCase whose service reads from the module's
    replica (REPLICA, set by the suite's setUpModule). Searches wait until
    the replica has the rows the test just wrote."""

    replica = None
    replica_env = {}

    @classmethod
    def database_env(cls):
        env = dict(super().database_env(), **cls.replica_env)
        env["DATABASE_REPLICA_URLS"] = cls.replica.url(cls.dbname)
        return env

    def search(self, *args):
        if not getattr(self, "_replica_serves", False):
            self.assertTrue(self.service.wait_for_output(r"replica 1 serves reads", stream="stderr", timeout=15))
            type(self)._replica_serves = True
        self.replica.wait_caught_up()
        return super().search(*args)
