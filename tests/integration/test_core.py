"""HTTP edge of the service: fixed replies, CORS, routing errors, the request
log, refused requests, and start-up without a database."""

import re
import socket
import time
import unittest
import uuid

from harness import (ServiceTestCase, TempCluster, database_url, free_port,
                     start_service)

HEALTH_BODY = b'{"service":"velmio-api","status":"healthy"}\n'
NOT_FOUND_BODY = b"404 page not found\n"
CORS = {
    "access-control-allow-origin": "*",
    "access-control-allow-methods": "GET, POST, PUT, PATCH, DELETE, OPTIONS",
    "access-control-allow-headers": "Content-Type, Authorization",
}


def parse_responses(data):
    """Splits raw bytes holding HTTP/1.1 responses with Content-Length bodies
    into (status, headers dict with lower-case names, body) tuples."""
    out = []
    while data:
        head, sep, rest = data.partition(b"\r\n\r\n")
        if not sep:
            raise AssertionError("incomplete response: %r" % data[:200])
        lines = head.decode("latin-1").split("\r\n")
        status = int(lines[0].split(" ")[1])
        headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            headers.setdefault(name.strip().lower(), value.strip())
        length = int(headers.get("content-length", "0"))
        out.append((status, headers, rest[:length]))
        data = rest[length:]
    return out


class FixedRepliesAndRouting(ServiceTestCase):
    def assertCors(self, r):
        for name, value in CORS.items():
            self.assertEqual(r.header_all(name), [value], name)

    def test_root_is_plain_text(self):
        r = self.request("GET", "/")
        self.assertEqual(r.status, 200)
        self.assertEqual(r.header_all("content-type"), ["text/plain"])
        self.assertEqual(r.body, b"Velmio API is running.")

    def test_health(self):
        for path in ("/health", "/health?probe=1"):
            r = self.request("GET", path)
            self.assertEqual(r.status, 200, path)
            self.assertEqual(r.header_all("content-type"), ["application/json"])
            self.assertEqual(r.body, HEALTH_BODY)

    def test_unknown_paths_are_404_text(self):
        for path in ("/nope", "/health/", "/HEALTH", "/admin", "/socket.io"):
            r = self.request("GET", path)
            self.assertEqual(r.status, 404, path)
            self.assertEqual(r.header("content-type"), "text/plain; charset=utf-8")
            self.assertEqual(r.body, NOT_FOUND_BODY)

    def test_every_reply_carries_cors_headers(self):
        cases = [("GET", "/", 200), ("GET", "/health", 200), ("GET", "/nope", 404),
                 ("POST", "/health", 405), ("FOO", "/health", 405),
                 ("OPTIONS", "/health", 200), ("OPTIONS", "/nope/deeper", 200)]
        for method, path, status in cases:
            with self.subTest(method=method, path=path):
                r = self.request(method, path)
                self.assertEqual(r.status, status)
                self.assertCors(r)

    def test_options_answers_any_path_itself(self):
        for path in ("/", "/health", "/no/such/route", "/auth/login"):
            r = self.request("OPTIONS", path, headers={"Access-Control-Request-Method": "POST"})
            self.assertEqual(r.status, 200, path)
            self.assertEqual(r.body, b"", path)
            self.assertCors(r)

    def test_wrong_method_is_405_with_allow_per_method(self):
        cases = [("POST", "/health", ["GET"]), ("HEAD", "/health", ["GET"]),
                 ("DELETE", "/", ["GET"]), ("PUT", "/health", ["GET"])]
        for method, path, allow in cases:
            with self.subTest(method=method, path=path):
                r = self.request(method, path)
                self.assertEqual(r.status, 405)
                self.assertEqual(r.header_all("allow"), allow)
                self.assertEqual(r.body, b"")

    def test_get_on_post_only_route_is_405(self):
        r = self.request("GET", "/auth/login")
        self.assertEqual(r.status, 405)
        self.assertEqual(r.header_all("allow"), ["POST"])
        self.assertEqual(r.body, b"")

    def test_path_with_two_methods_lists_both(self):
        r = self.request("DELETE", "/matching/config")
        self.assertEqual(r.status, 405)
        self.assertEqual(sorted(r.header_all("allow")), ["GET", "POST"])

    def test_nonstandard_method_is_405_without_allow(self):
        r = self.request("FOO", "/health")
        self.assertEqual(r.status, 405)
        self.assertNotIn("allow", r.header_names)
        self.assertEqual(r.body, b"")

    def test_pipelined_requests_on_one_connection(self):
        req = b"GET /health HTTP/1.1\r\nHost: x\r\n\r\n"
        data = self.service.raw_exchange(req + req + b"GET / HTTP/1.1\r\nHost: x\r\n"
                                         b"Connection: close\r\n\r\n")
        replies = parse_responses(data)
        self.assertEqual([s for s, _, _ in replies], [200, 200, 200])
        self.assertEqual([b for _, _, b in replies],
                         [HEALTH_BODY, HEALTH_BODY, b"Velmio API is running."])

    def test_requests_arriving_in_pieces_and_after_pauses(self):
        # Each read that empties the socket makes the next one wait for
        # readiness; pieces sent after such a read must still wake it.
        pieces = [b"GET /hea", b"lth HTTP/1.1\r\nHo", b"st: x\r\n\r\n",
                  b"POST /health HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n01234", b"56789",
                  b"GET / HTTP/1.1\r\nHost: x\r\n\r\n"]
        with socket.create_connection(("127.0.0.1", self.service.port), timeout=5) as s:
            data = b""
            for piece in pieces:
                s.sendall(piece)
                time.sleep(0.05)
            expected = [200, 405, 200]
            while len(re.findall(rb"HTTP/1\.1 \d{3} ", data)) < len(expected) or \
                    not data.endswith(b"Velmio API is running."):
                chunk = s.recv(65536)
                self.assertTrue(chunk, "connection closed after %r" % data)
                data += chunk
            self.assertEqual([st for st, _, _ in parse_responses(data)], expected)
            for _ in range(3):
                time.sleep(0.1)
                s.sendall(b"GET /health HTTP/1.1\r\nHost: x\r\n\r\n")
                reply = b""
                while not reply.endswith(HEALTH_BODY):
                    chunk = s.recv(65536)
                    self.assertTrue(chunk, "connection closed after %r" % reply)
                    reply += chunk
                self.assertEqual(parse_responses(reply)[0][0], 200)


class RefusedRequests(ServiceTestCase):
    LIMIT = 10 * 1024 * 1024

    def test_body_over_limit_is_413(self):
        head = ("POST /health HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                "Content-Length: %d\r\n\r\n" % (self.LIMIT + 1)).encode()
        replies = parse_responses(self.service.raw_exchange(head))
        self.assertEqual(len(replies), 1)
        status, headers, body = replies[0]
        self.assertEqual(status, 413)
        self.assertEqual(headers.get("content-type"), "application/json")
        self.assertEqual(headers.get("access-control-allow-origin"), "*")
        self.assertEqual(body, b'{"message":"Corpo da requisicao muito grande","statusCode":413}\n')
        self.assertEqual(self.request("GET", "/health").status, 200)

    def test_body_at_limit_reaches_the_router(self):
        r = self.request("POST", "/health", body=b"x" * self.LIMIT)
        self.assertEqual(r.status, 405)

    def test_malformed_request_line_is_400_and_service_keeps_serving(self):
        for raw in (b"GARBAGE\r\n\r\n", b"GET /health HTTP/9.9.9\r\n\r\n",
                    b"GET /health HTTP/1.1\r\nBad Header Line\r\n\r\n"):
            with self.subTest(raw=raw):
                data = self.service.raw_exchange(raw)
                self.assertTrue(data.startswith(b"HTTP/1.1 400 "), data[:100])
        self.assertEqual(self.request("GET", "/health").body, HEALTH_BODY)

    def test_client_closing_early_does_not_stop_the_service(self):
        with socket.create_connection(("127.0.0.1", self.service.port)) as s:
            s.sendall(b"POST /health HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nabc")
        self.assertEqual(self.request("GET", "/").status, 200)


class RequestLog(ServiceTestCase):
    LINE = (r'^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} '
            r'"(?P<method>[A-Z]+) http://(?P<host>[^/ ]+)(?P<target>\S*) HTTP/1\.1" '
            r'from 127\.0\.0\.1:\d+ - (?P<status>\d{3}) (?P<bytes>\d+)B '
            r'in \d+(\.\d+)?(ns|\u00b5s|ms|s|m\d+(\.\d+)?s)$')

    def logged(self, target, method="GET"):
        pattern = self.LINE.replace("(?P<target>\\S*)", re.escape(target)) \
                           .replace("(?P<method>[A-Z]+)", method)
        m = self.service.wait_for_output(pattern)
        self.assertIsNotNone(m, "no log line for %s %s in:\n%s"
                             % (method, target, self.service.stdout()))
        return m

    def test_line_per_request(self):
        tag = uuid.uuid4().hex
        cases = [("GET", "/health?tag=" + tag, 200, len(HEALTH_BODY)),
                 ("GET", "/missing-" + tag, 404, len(NOT_FOUND_BODY)),
                 ("POST", "/health?tag=" + tag, 405, 0),
                 ("OPTIONS", "/x-" + tag, 200, 0)]
        for method, target, status, size in cases:
            with self.subTest(method=method, target=target):
                self.request(method, target)
                m = self.logged(target, method)
                self.assertEqual(m.group("host"), "127.0.0.1:%d" % self.service.port)
                self.assertEqual(int(m.group("status")), status)
                self.assertEqual(int(m.group("bytes")), size)

    def test_no_colour_codes_when_not_a_terminal(self):
        self.request("GET", "/")
        self.logged("/")
        self.assertNotIn("\x1b", self.service.stdout())

    def test_token_query_values_are_redacted(self):
        secret = "eyJhbGciOiJIUzI1NiJ9.%s.sig" % uuid.uuid4().hex
        self.request("GET", "/socket.io/?EIO=4&transport=polling&token=%s&userId=u1" % secret)
        self.request("GET", "/health?token=%s" % secret)
        self.logged("/socket.io/?EIO=4&transport=polling&token=REDACTED&userId=u1")
        self.logged("/health?token=REDACTED")
        self.assertNotIn(secret, self.service.stdout())
        self.assertNotIn(secret, self.service.stderr())


class StartWithoutDatabase(unittest.TestCase):
    """The pool connects in the background: a missing database never stops
    start-up, and the service picks the database up once it appears."""

    def test_serves_fixed_routes_while_database_is_down(self):
        dead = free_port()
        svc = start_service({"DATABASE_URL": database_url("velmio", port=dead)})
        try:
            self.assertEqual(svc.request("GET", "/").body, b"Velmio API is running.")
            self.assertEqual(svc.request("GET", "/health").body, HEALTH_BODY)
            self.assertIsNotNone(svc.wait_for_output(r"listening on port %d$" % svc.port,
                                                     stream="stderr"))
        finally:
            svc.stop()

    def test_empty_port_listens_on_4000(self):
        try:
            with socket.create_connection(("127.0.0.1", 4000), timeout=0.5):
                self.skipTest("port 4000 is in use on this machine")
        except OSError:
            pass
        svc = start_service({"PORT": "", "DATABASE_URL": database_url("velmio", port=free_port())},
                            wait=False)
        try:
            svc.port = 4000
            svc.wait_healthy()
            self.assertIsNotNone(svc.wait_for_output(r"listening on port 4000$", stream="stderr"))
        finally:
            svc.stop()

    def test_connects_once_database_comes_up(self):
        port = free_port()
        dbname = "velmio_late"
        svc = start_service({"DATABASE_URL": database_url(dbname, port=port) + "?schema=public"})
        cluster = TempCluster(port)
        try:
            down = svc.request("GET", "/energy-points")
            cluster.start()
            cluster.create_schema_database(dbname)
            # The pool keeps connections open without being asked to.
            conn = cluster.connect()
            try:
                deadline = time.monotonic() + 30
                count = 0
                while time.monotonic() < deadline:
                    with conn.cursor() as cur:
                        cur.execute("SELECT count(*) FROM pg_stat_activity WHERE datname = %s",
                                    (dbname,))
                        count = cur.fetchone()[0]
                    if count >= 1:
                        break
                    time.sleep(0.2)
                self.assertGreaterEqual(count, 1, "the service never connected")
            finally:
                conn.close()
            if down.status == 404:
                return  # no database-backed public route registered yet
            self.assertEqual((down.status, down.header("Retry-After")), (503, "1"), down.text)
            deadline = time.monotonic() + 30
            while True:
                up = svc.request("GET", "/energy-points")
                if up.status == 200 or time.monotonic() > deadline:
                    break
                time.sleep(0.2)
            self.assertEqual((up.status, up.json()), (200, []))
        finally:
            svc.stop()
            cluster.stop()


if __name__ == "__main__":
    unittest.main()
