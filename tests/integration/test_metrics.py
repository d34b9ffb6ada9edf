"""The operators' listener (METRICS_PORT): the metrics page as the metrics
tools read it, the probes, and a real scraper reading the process."""

import http.client
import json
import os
import re
import shutil
import socket
import subprocess
import tempfile
import time
import unittest
import urllib.parse
import uuid

from harness import ServiceTestCase, database_url, free_port, start_service

DEADLINE = 20.0


def admin_request(port, path, method="GET", timeout=10):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        conn.request(method, path)
        resp = conn.getresponse()
        return resp.status, dict((k.lower(), v) for k, v in resp.getheaders()), resp.read()
    finally:
        conn.close()


_SAMPLE = re.compile(r'^([a-zA-Z_:][a-zA-Z0-9_:]*)(?:\{(.*)\})? (\S+)$')
_LABEL = re.compile(r'([a-zA-Z_][a-zA-Z0-9_]*)="((?:[^"\\]|\\.)*)"')


def parse_samples(text):
    """[(name, {label: value}, float)] of every sample line."""
    out = []
    for line in text.splitlines():
        if not line or line.startswith("#"):
            continue
        m = _SAMPLE.match(line)
        assert m, "not a sample line: %r" % line
        out.append((m.group(1), dict(_LABEL.findall(m.group(2) or "")), float(m.group(3))))
    return out


def listening_ports(pid):
    """TCP ports the process listens on, from /proc."""
    inodes = set()
    fd_dir = "/proc/%d/fd" % pid
    for fd in os.listdir(fd_dir):
        try:
            target = os.readlink(os.path.join(fd_dir, fd))
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[8:-1])
    ports = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as f:
            for row in f.readlines()[1:]:
                cols = row.split()
                if cols[3] == "0A" and cols[9] in inodes:  # LISTEN
                    ports.add(int(cols[1].rsplit(":", 1)[1], 16))
    return ports


class MetricsListenerTest(ServiceTestCase):
    @classmethod
    def setUpClass(cls):
        cls.admin_port = free_port()
        cls.service_env = {"METRICS_PORT": str(cls.admin_port)}
        super().setUpClass()

    def metrics(self):
        status, headers, body = admin_request(self.admin_port, "/metrics")
        self.assertEqual(status, 200)
        self.assertEqual(headers["content-type"], "text/plain; version=0.0.4; charset=utf-8")
        return body.decode("utf-8")

    def requests_by(self, **labels):
        total = 0
        for name, have, value in parse_samples(self.metrics()):
            if name == "velmio_http_requests_total" and all(have.get(k) == v for k, v in labels.items()):
                total += value
        return total

    def traffic(self):
        """A little of everything: routed, unknown, refused methods, the database,
        realtime sessions and a refused room join."""
        for _ in range(3):
            self.assertEqual(self.request("GET", "/health").status, 200)
        self.assertEqual(self.request("GET", "/matching/config").status, 200)
        self.assertEqual(self.request("GET", "/no/such/path").status, 404)
        self.assertEqual(self.request("DELETE", "/health").status, 405)
        self.assertEqual(self.request("OPTIONS", "/bookings").status, 200)
        r = self.request("GET", "/socket.io/?EIO=4&transport=polling&userId=someone")
        self.assertEqual(r.status, 200)
        sid = json.loads(r.text[1:])["sid"]
        r = self.request("POST", "/socket.io/?EIO=4&transport=polling&sid=" + sid, body="40/chat,")
        self.assertEqual(r.status, 200)

    def test_promtool_accepts_the_page_with_every_family(self):
        self.traffic()
        text = self.metrics()
        with tempfile.NamedTemporaryFile("w", suffix=".prom") as f:
            f.write(text)
            f.flush()
            with open(f.name, "rb") as page:
                check = subprocess.run(["promtool", "check", "metrics"], stdin=page,
                                       capture_output=True, timeout=30)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        # Lint findings are printed too, and there must be none.
        self.assertEqual((check.stdout + check.stderr).strip(), b"", text[:2000])

        families = set(re.findall(r"^# TYPE (\S+) ", text, re.M))
        named = {name for name, _, _ in parse_samples(text)}
        for family in families:
            self.assertTrue(any(n == family or n.startswith(family + "_") for n in named),
                            "no sample of " + family)
        for family in ("velmio_http_requests_total", "velmio_http_request_duration_seconds",
                       "velmio_http_requests_in_flight", "velmio_db_pool_connections",
                       "velmio_db_pool_waiting", "velmio_db_statement_failures_total",
                       "velmio_db_failovers_total", "velmio_db_refusals_total",
                       "velmio_realtime_sessions", "velmio_realtime_joins_refused_total",
                       "velmio_realtime_events_delivered_total", "velmio_redis_connected",
                       "velmio_redis_messages_published_total", "velmio_redis_messages_received_total",
                       "velmio_redis_emits_dropped_total", "velmio_http_body_budget_used_bytes",
                       "velmio_http_connections", "velmio_http_connections_capacity", "velmio_http_refusals_total",
                       "process_resident_memory_bytes", "process_open_fds", "process_max_fds",
                       "process_cpu_seconds_total", "process_start_time_seconds",
                       "process_virtual_memory_bytes", "velmio_build_info"):
            self.assertIn(family, families)

        samples = parse_samples(text)
        def value(name, **labels):
            found = [v for n, have, v in samples if n == name and all(have.get(k) == x for k, x in labels.items())]
            self.assertEqual(len(found), 1, (name, labels))
            return found[0]
        self.assertGreaterEqual(value("velmio_http_requests_total", method="GET", route="/health", status="200"), 3)
        self.assertEqual(value("velmio_http_requests_total", method="DELETE", route="/health", status="405"), 1)
        self.assertEqual(value("velmio_http_requests_total", method="OPTIONS", route="/bookings", status="200"), 1)
        self.assertGreaterEqual(value("velmio_http_requests_total", method="GET", route="unmatched", status="404"), 1)
        self.assertGreaterEqual(value("velmio_realtime_sessions", transport="polling"), 1)
        self.assertGreaterEqual(value("velmio_realtime_joins_refused_total", room="user"), 1)
        self.assertGreaterEqual(value("velmio_db_pool_connections", state="idle"), 1)
        self.assertGreater(value("process_resident_memory_bytes"), 1 << 20)
        self.assertGreater(value("process_start_time_seconds"), time.time() - 3600)
        build = [labels for n, labels, _ in samples if n == "velmio_build_info"][0]
        self.assertRegex(build["commit"], r"^([0-9a-f]{7,40}|unknown)$")
        # /health's requests are all under the histogram's +Inf bucket.
        self.assertEqual(value("velmio_http_request_duration_seconds_bucket", route="/health", le="+Inf"),
                         value("velmio_http_request_duration_seconds_count", route="/health"))

    def test_refusals_are_counted_by_cause(self):
        def refusals(cause):
            found = [v for n, labels, v in parse_samples(self.metrics())
                     if n == "velmio_http_refusals_total" and labels["cause"] == cause]
            self.assertEqual(len(found), 1, cause)
            return found[0]
        before = {c: refusals(c) for c in ("head_too_large", "malformed")}
        for data in (b"GET /health HTTP/1.1\r\nHost: x\r\nX-A: " + b"v" * 70000 + b"\r\n\r\n",
                     b"GET /health HTTP/1.1\r\nHost: x\r\nContent-Length: z\r\n\r\n"):
            with socket.create_connection(("127.0.0.1", self.service.port), timeout=DEADLINE) as s:
                s.sendall(data)
                while s.recv(65536):
                    pass
        self.assertEqual(refusals("head_too_large"), before["head_too_large"] + 1)
        self.assertEqual(refusals("malformed"), before["malformed"] + 1)
        capacity = {labels["scope"]: v for n, labels, v in parse_samples(self.metrics())
                    if n == "velmio_http_connections_capacity"}
        self.assertGreater(capacity["total"], 0)
        self.assertLessEqual(capacity["address"], capacity["total"])

    def test_counts_move_by_exactly_the_requests_made(self):
        before = self.requests_by(route="/", status="200")
        for _ in range(7):
            self.assertEqual(self.request("GET", "/").status, 200)
        self.assertEqual(self.requests_by(route="/", status="200"), before + 7)

    def test_unknown_paths_share_one_label_value(self):
        def routes():
            return {labels["route"] for name, labels, _ in parse_samples(self.metrics())
                    if name == "velmio_http_requests_total"}
        self.request("GET", "/warm-up-unknown")
        before = routes()
        unmatched = self.requests_by(route="unmatched")
        for _ in range(100):
            self.request("GET", "/x/" + uuid.uuid4().hex + "?q=" + uuid.uuid4().hex)
        self.assertEqual(routes(), before)
        self.assertEqual(self.requests_by(route="unmatched"), unmatched + 100)

    def test_probes_and_other_paths(self):
        status, headers, body = admin_request(self.admin_port, "/live")
        self.assertEqual((status, json.loads(body)), (200, {"status": "live"}))
        status, headers, body = admin_request(self.admin_port, "/ready")
        self.assertEqual((status, json.loads(body)), (200, {"status": "ready"}))
        self.assertEqual(headers["content-type"], "application/json")
        for path in ("/", "/health", "/metrics/", "/readyz"):
            self.assertEqual(admin_request(self.admin_port, path)[0], 404, path)
        self.assertEqual(admin_request(self.admin_port, "/ready", "POST")[0], 405)
        # The service's own port answers these paths as before: they are not its routes.
        for path in ("/metrics", "/live", "/ready"):
            r = self.request("GET", path)
            self.assertEqual((r.status, r.body), (404, b"404 page not found\n"), path)

    def test_listens_on_two_ports_and_one_without_metrics_port(self):
        self.assertEqual(listening_ports(self.service.proc.pid), {self.service.port, self.admin_port})
        plain = start_service({"DATABASE_URL": database_url(self.dbname), "METRICS_HOST": "127.0.0.1"})
        try:
            self.assertEqual(listening_ports(plain.proc.pid), {plain.port})
            self.assertNotIn("Metrics", plain.stderr())
        finally:
            plain.stop()


class NotReadyTest(unittest.TestCase):
    """/ready says 503, with its reason, when the database is away."""

    def probe(self, env):
        admin_port = free_port()
        env = dict(env, METRICS_PORT=str(admin_port), READY_TIMEOUT_MS="300")
        svc = start_service(env)
        try:
            status, headers, body = admin_request(admin_port, "/ready")
            live = admin_request(admin_port, "/live")[0]
            return status, headers, json.loads(body), live
        finally:
            svc.stop()

    def test_database_away(self):
        dead = "postgresql://postgres:postgres@127.0.0.1:%d/none" % free_port()
        status, headers, body, live = self.probe({"DATABASE_URL": dead})
        self.assertEqual((status, live), (503, 200))
        self.assertEqual(headers["content-type"], "application/json")
        self.assertEqual(body["status"], "not ready")
        self.assertTrue(body["reason"].startswith("database: "), body)


class RedisReadinessTest(ServiceTestCase):
    """With REDIS_URL, /ready and the bridge's gauge follow Redis as it comes and goes."""

    @classmethod
    def setUpClass(cls):
        cls.admin_port = free_port()
        cls.redis_port = free_port()
        cls.redis = cls.start_redis()
        cls.service_env = {"METRICS_PORT": str(cls.admin_port),
                           "REDIS_URL": "redis://127.0.0.1:%d" % cls.redis_port}
        try:
            super().setUpClass()
        except Exception:
            cls.redis.kill()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.redis.kill()
        cls.redis.wait()
        super().tearDownClass()

    @classmethod
    def start_redis(cls):
        return subprocess.Popen(["redis-server", "--bind", "127.0.0.1", "--port", str(cls.redis_port),
                                 "--save", "", "--appendonly", "no"],
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def wait_ready(self, status, reason=None):
        deadline = time.monotonic() + DEADLINE
        while True:
            got, _, body = admin_request(self.admin_port, "/ready")
            if got == status and (reason is None or json.loads(body).get("reason") == reason):
                return
            if time.monotonic() > deadline:
                self.fail("/ready stayed %d %r" % (got, body))
            time.sleep(0.1)

    def connected(self):
        _, _, body = admin_request(self.admin_port, "/metrics")
        return [v for n, _, v in parse_samples(body.decode()) if n == "velmio_redis_connected"][0]

    def test_ready_follows_redis(self):
        self.wait_ready(200)
        self.assertEqual(self.connected(), 1)
        self.redis.kill()
        self.redis.wait()
        self.wait_ready(503, "redis: not connected")
        self.assertEqual(self.connected(), 0)
        type(self).redis = self.start_redis()
        self.wait_ready(200)


class ScrapedByPrometheusTest(ServiceTestCase):
    """A real Prometheus server scrapes the listener every second; its query
    API sees the target up and a request counter that moved."""

    @classmethod
    def setUpClass(cls):
        cls.admin_port = free_port()
        cls.service_env = {"METRICS_PORT": str(cls.admin_port)}
        super().setUpClass()
        cls.prom_dir = tempfile.mkdtemp(prefix="velmio-it-prom-")
        cls.prom_port = free_port()
        config = os.path.join(cls.prom_dir, "prometheus.yml")
        with open(config, "w") as f:
            f.write("global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                    "scrape_configs:\n  - job_name: velmio\n    static_configs:\n"
                    "      - targets: ['127.0.0.1:%d']\n" % cls.admin_port)
        cls.prom_log = open(os.path.join(cls.prom_dir, "prometheus.log"), "wb")
        cls.prom = subprocess.Popen(
            ["prometheus", "--config.file=" + config, "--storage.tsdb.path=" + os.path.join(cls.prom_dir, "data"),
             "--web.listen-address=127.0.0.1:%d" % cls.prom_port, "--log.level=warn"],
            stdin=subprocess.DEVNULL, stdout=cls.prom_log, stderr=subprocess.STDOUT)

    @classmethod
    def tearDownClass(cls):
        try:
            cls.prom.kill()
            cls.prom.wait()
            cls.prom_log.close()
            shutil.rmtree(cls.prom_dir, ignore_errors=True)
        finally:
            super().tearDownClass()

    def query(self, expr):
        """The values of an instant query; [] until Prometheus answers."""
        try:
            status, _, body = admin_request(self.prom_port, "/api/v1/query?query=" + urllib.parse.quote(expr),
                                            timeout=5)
        except OSError:
            return []
        if status != 200:
            return []
        return [float(r["value"][1]) for r in json.loads(body)["data"]["result"]]

    def wait_for(self, expr, predicate):
        deadline = time.monotonic() + DEADLINE
        seen = []
        while time.monotonic() < deadline:
            if self.prom.poll() is not None:
                with open(self.prom_log.name, "rb") as f:
                    self.fail("prometheus exited: %s" % f.read()[-2000:])
            seen = self.query(expr)
            if seen and predicate(seen[0]):
                return seen[0]
            time.sleep(0.2)
        self.fail("%s never met the condition; last %r" % (expr, seen))

    def test_target_is_up_and_counter_moves(self):
        self.wait_for('up{job="velmio"}', lambda v: v == 1)
        counter = 'sum(velmio_http_requests_total{job="velmio",route="/health"}) or vector(0)'
        before = self.wait_for(counter, lambda v: True)
        for _ in range(5):
            self.assertEqual(self.request("GET", "/health").status, 200)
        self.assertGreaterEqual(self.wait_for(counter, lambda v: v >= before + 5), before + 5)


if __name__ == "__main__":
    unittest.main()
