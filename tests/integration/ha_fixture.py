"""A database cluster that survives losing its primary, for the suites that
take one away: etcd and a few PostgreSQL servers under Patroni
(scripts/ha.sh up) on loopback ports of their own, in a temporary folder,
stopped with everything it started."""

import os
import shutil
import signal
import socket
import subprocess
import tempfile
import unittest

import psycopg2

import harness

HA_SCRIPT = os.path.join(harness._REPO, "scripts", "ha.sh")
# scripts/ha.sh's ports from HA_PORT: etcd's two, then each node's server
# (+10+N) and Patroni API (+20+N).
_OFFSETS = (0, 1, 11, 12, 13, 21, 22, 23)


def require_tools():
    missing = [t for t in ("patroni", "patronictl", "etcd") if shutil.which(t) is None]
    if missing:
        raise unittest.SkipTest("%s not installed (scripts/deps.sh test installs them)" % ", ".join(missing))


def _free_base():
    while True:
        base = harness.free_port()
        if base + max(_OFFSETS) >= 32768:
            continue
        taken = False
        for off in _OFFSETS:
            with socket.socket() as s:
                try:
                    s.bind(("127.0.0.1", base + off))
                except OSError:
                    taken = True
                    break
        if not taken:
            return base


class PatroniCluster:
    def __init__(self, dbname, nodes=2):
        self.nodes = nodes
        self.tmp = tempfile.mkdtemp(prefix="velmio-it-ha-")
        os.chmod(self.tmp, 0o755)  # the cluster owner reaches its folder inside
        self.dir = os.path.join(self.tmp, "ha")
        self.base = _free_base()
        self.env = dict(os.environ, HA_NODES=str(nodes), HA_PORT=str(self.base), HA_DATABASE=dbname,
                        # Throwaway data: nothing here survives the machine.
                        HA_PG_SETTINGS="fsync=off full_page_writes=off")
        self.log = open(os.path.join(self.tmp, "ha.log"), "wb")
        self.proc = subprocess.Popen(["bash", HA_SCRIPT, "up", self.dir], env=self.env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=self.log)
        line = self.proc.stdout.readline().decode()
        if not line.startswith("ha: ready: "):
            detail = self.output()
            self.stop()
            raise RuntimeError("the cluster did not start: %r\n%s" % (line, detail[-3000:]))
        self.url = line.split()[2]

    def output(self):
        self.log.flush()
        text = open(os.path.join(self.tmp, "ha.log"), "rb").read().decode("utf-8", "replace")
        for i in range(1, self.nodes + 1):
            try:
                with open(os.path.join(self.dir, "node%d" % i, "patroni.log"), "rb") as f:
                    text += "\n-- node%d --\n" % i + f.read().decode("utf-8", "replace")[-2000:]
            except OSError:
                pass
        return text

    def _ha(self, *args, timeout=120):
        return subprocess.run(["bash", HA_SCRIPT] + list(args), env=self.env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=timeout)

    def leader(self):
        r = self._ha("leader", self.dir)
        return int(r.stdout) if r.returncode == 0 else None

    def wait_whole(self, seconds=60):
        """Waits until a leader streams to every other node."""
        if self._ha("wait-ready", self.dir, str(seconds), timeout=seconds + 30).returncode != 0:
            raise AssertionError("the cluster is not whole again within %d s:\n%s" % (seconds, self.output()[-3000:]))

    def kill_postmaster(self):
        with open(os.path.join(self.dir, "node%d" % self.leader(), "data", "postmaster.pid")) as f:
            os.kill(int(f.readline()), signal.SIGKILL)

    def switchover(self):
        r = subprocess.run(["patronictl", "-c", os.path.join(self.dir, "node1", "patroni.yml"), "switchover",
                            "--leader", "node%d" % self.leader(), "--force"],
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                           timeout=60)
        # patronictl exits 0 when the switchover is refused, too.
        if r.returncode != 0 or "Successfully switched over" not in r.stdout:
            raise AssertionError("switchover failed: " + r.stdout)

    def connect(self):
        """A connection to whichever server takes writes."""
        conn = psycopg2.connect(self.url)
        conn.autocommit = True
        return conn

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(60)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()
        self.log.close()
        shutil.rmtree(self.tmp, ignore_errors=True)
