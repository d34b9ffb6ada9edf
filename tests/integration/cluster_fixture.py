"""Two service processes, Redis and nginx, started by scripts/cluster.sh on
loopback ports of their own, and official Socket.IO clients driven through
cluster_client.cjs (the npm client of tests/realtime)."""

import http.client
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import uuid

import harness

HERE = os.path.dirname(os.path.abspath(__file__))
CLUSTER_SCRIPT = os.path.join(harness._REPO, "scripts", "cluster.sh")
CLIENT_SCRIPT = os.path.join(HERE, "cluster_client.cjs")
WAIT = 10.0


def consecutive_free_ports(n):
    """n consecutive loopback ports that nothing listens on right now."""
    for _ in range(100):
        base = harness.free_port()
        if base + n > 65535:
            continue
        socks = []
        try:
            for p in range(base, base + n):
                s = socket.socket()
                socks.append(s)
                s.bind(("127.0.0.1", p))
            return base
        except OSError:
            continue
        finally:
            for s in socks:
                s.close()
    raise RuntimeError("no %d consecutive free ports" % n)


class Cluster:
    """scripts/cluster.sh with n processes on a database of its own."""

    def __init__(self, dbname, n=2):
        self.n = n
        self.dir = tempfile.mkdtemp(prefix="velmio-cluster-")
        self.base_port = consecutive_free_ports(n)
        self.redis_port = harness.free_port()
        self.lb_port = harness.free_port()
        self.restarted_redis = None
        env = dict(os.environ)
        env.update({"VELMIO_BIN": harness.VELMIO_BIN, "DATABASE_URL": harness.database_url(dbname),
                    "JWT_SECRET": harness.TEST_JWT_SECRET, "CLUSTER_DIR": self.dir,
                    "BASE_PORT": str(self.base_port), "REDIS_PORT": str(self.redis_port),
                    "LB_PORT": str(self.lb_port),
                    # Every client of the suites is one address: nginx's
                    # per-client limits would count them all as one.
                    "CLIENT_CONNECTIONS": "20000", "CLIENT_RATE": "100000", "CLIENT_AUTH_RATE": "100000"})
        self.log = open(os.path.join(self.dir, "cluster.log"), "wb")
        self.proc = subprocess.Popen(["bash", CLUSTER_SCRIPT, str(n)], env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=self.log)
        line = self.proc.stdout.readline().decode()
        if not line.startswith("cluster: ready"):
            self.stop()
            raise RuntimeError("cluster did not start: %r; %s" % (line, self.output()))

    @property
    def url(self):
        return "http://127.0.0.1:%d" % self.lb_port

    def port(self, node):
        """The port of process node (1-based)."""
        return self.base_port + node - 1

    def request(self, node, method, path, body=None, token=None):
        """One JSON request straight to process node, not through nginx;
        (status, decoded body). The reply is checked like the harness's."""
        conn = http.client.HTTPConnection("127.0.0.1", self.port(node), timeout=30)
        try:
            headers = {"Content-Type": "application/json"}
            if token:
                headers["Authorization"] = "Bearer " + token
            conn.request(method, path, body=None if body is None else json.dumps(body), headers=headers)
            resp = conn.getresponse()
            data = resp.read()
            harness.check_reply(method, path, harness.Response(resp.status, resp.getheaders(), data))
            return resp.status, json.loads(data) if data else None
        finally:
            conn.close()

    def stderr(self, node):
        with open(os.path.join(self.dir, "velmio-%d.err" % self.port(node)), "rb") as f:
            return f.read().decode("utf-8", "replace")

    def wait_log(self, node, text, count=1, timeout=WAIT):
        deadline = time.monotonic() + timeout
        while self.stderr(node).count(text) < count and time.monotonic() < deadline:
            time.sleep(0.05)
        return self.stderr(node).count(text)

    def output(self):
        self.log.flush()
        with open(os.path.join(self.dir, "cluster.log"), "rb") as f:
            return f.read().decode("utf-8", "replace")

    def stop_redis(self):
        subprocess.run(["redis-cli", "-h", "127.0.0.1", "-p", str(self.redis_port), "shutdown", "nosave"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if self.restarted_redis:
            self.restarted_redis.wait(10)
            self.restarted_redis = None

    def start_redis(self):
        self.restarted_redis = subprocess.Popen(
            ["redis-server", "--bind", "127.0.0.1", "--port", str(self.redis_port),
             "--dir", os.path.join(self.dir, "redis"), "--save", "", "--appendonly", "no"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)

    def alive(self):
        return self.proc.poll() is None

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(15)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if self.restarted_redis:
            self.restarted_redis.kill()
            self.restarted_redis.wait()
        self.proc.stdout.close()
        self.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)


class Clients:
    """Official Socket.IO clients in one node process; every observation is
    kept, in arrival order."""

    def __init__(self):
        self.proc = subprocess.Popen(["node", CLIENT_SCRIPT], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
        self.seen = []
        self.cond = threading.Condition()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        self.wait_for(lambda o: o.get("kind") == "ready")

    def _read(self):
        for line in self.proc.stdout:
            with self.cond:
                self.seen.append(json.loads(line))
                self.cond.notify_all()

    def send(self, **cmd):
        self.proc.stdin.write((json.dumps(cmd) + "\n").encode())
        self.proc.stdin.flush()

    def connect(self, name, url, user_id, token, **opts):
        self.send(cmd="connect", name=name, url=url, userId=user_id, token=token, **opts)
        return self.wait_for(lambda o: o.get("name") == name and o["kind"] in ("connect", "connect_error"))

    def emit(self, name, event, *args):
        self.send(cmd="emit", name=name, event=event, args=list(args))

    def wait_for(self, pred, timeout=WAIT):
        """The first observation matching pred, waiting up to timeout; None if none came."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                for o in self.seen:
                    if pred(o):
                        return o
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self.cond.wait(left)

    def events(self, name, event):
        with self.cond:
            return [o["args"] for o in self.seen
                    if o.get("name") == name and o["kind"] == "event" and o["event"] == event]

    def of_kind(self, name, kind):
        with self.cond:
            return [o for o in self.seen if o.get("name") == name and o["kind"] == kind]

    def close(self):
        try:
            self.proc.stdin.close()
            self.proc.wait(5)
        except (OSError, subprocess.TimeoutExpired):
            self.proc.kill()
            self.proc.wait()
        self.reader.join(5)
        self.proc.stdout.close()


def new_name():
    return uuid.uuid4().hex[:8]
