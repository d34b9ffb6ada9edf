"""How the HTTP server bounds what clients can hold: slow and silent
connections are closed, oversized bodies are refused without losing the reply,
bodies beyond the in-flight budget wait instead of failing, and running out of
descriptors neither spins nor stops the service for good."""

import http.client
import json
import os
import resource
import select
import socket
import threading
import time
import unittest

from harness import ServiceTestCase

LIMIT = 10 * 1024 * 1024
UPPER_BOUND = 15.0  # seconds; the service's timeouts here are 1 and 2 s


def closed_by_server(sock, dribble=None):
    """Waits (bounded) until the server closes sock; while waiting, sends one
    byte of dribble every 0.2 s. Returns everything the server sent."""
    got = b""
    end = time.monotonic() + UPPER_BOUND
    pos = 0
    while time.monotonic() < end:
        if dribble is not None and pos < len(dribble):
            try:
                sock.sendall(dribble[pos:pos + 1])
            except (BrokenPipeError, ConnectionResetError):
                return got
            pos += 1
        ready, _, _ = select.select([sock], [], [], 0.2)
        if ready:
            try:
                chunk = sock.recv(65536)
            except ConnectionResetError:
                return got
            if not chunk:
                return got
            got += chunk
    raise AssertionError("connection still open after %.0f s (received %r)" % (UPPER_BOUND, got[:200]))


class SlowAndIdleClients(ServiceTestCase):
    service_env = {"HEADER_TIMEOUT_SECONDS": "1", "IDLE_TIMEOUT_SECONDS": "2", "BODY_TIMEOUT_SECONDS": "1"}

    def connect(self):
        return socket.create_connection(("127.0.0.1", self.service.port), timeout=UPPER_BOUND)

    def test_connections_that_never_complete_a_head_are_closed(self):
        head = b"GET /health HTTP/1.1\r\nHost: x\r\nX-Pad: " + b"a" * 200 + b"\r\n\r\n"
        cases = [("silent", b"", None), ("one byte at a time", b"", head), ("half a head", head[:20], None)]
        for name, first, dribble in cases:
            with self.subTest(name), self.connect() as s:
                s.sendall(first)
                self.assertEqual(closed_by_server(s, dribble), b"")
        self.assertEqual(self.request("GET", "/health").status, 200)

    def test_kept_alive_connection_is_closed_once_idle(self):
        with self.connect() as s:
            for _ in range(2):  # a second request on the same connection still works
                s.sendall(b"GET /health HTTP/1.1\r\nHost: x\r\n\r\n")
                reply = b""
                while not reply.endswith(b"}\n"):
                    chunk = s.recv(65536)
                    self.assertTrue(chunk, "closed before the reply: %r" % reply)
                    reply += chunk
                self.assertTrue(reply.startswith(b"HTTP/1.1 200 "), reply[:100])
            self.assertEqual(closed_by_server(s), b"")

    def test_body_that_stops_arriving_is_dropped(self):
        with self.connect() as s:
            s.sendall(b"POST /health HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n0123")
            self.assertEqual(closed_by_server(s), b"")

    def test_body_that_never_begins_is_answered_408(self):
        # The first-byte deadline (10 s by default) follows the body timeout
        # here only because the latter is shorter.
        with self.connect() as s:
            s.sendall(b"POST /health HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n")
            self.assertTrue(closed_by_server(s).startswith(b"HTTP/1.1 408 "))


class ChunkedBodyInPieces(ServiceTestCase):
    def test_last_chunk_sent_byte_by_byte_is_read(self):
        # The end of an empty chunked body arrives a byte at a time; the test
        # build keeps library assertions, and one of them once stopped the
        # whole process on this input.
        with socket.create_connection(("127.0.0.1", self.service.port), timeout=UPPER_BOUND) as s:
            s.sendall(b"POST /health HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n")
            for byte in (b"\r", b"\n"):
                time.sleep(0.2)  # separate reads on the server's side
                s.sendall(byte)
            reply = b""
            while b"\r\n\r\n" not in reply:
                chunk = s.recv(65536)
                self.assertTrue(chunk, "closed before the reply: %r" % reply)
                reply += chunk
            self.assertTrue(reply.startswith(b"HTTP/1.1 "), reply[:100])
        self.assertEqual(self.request("GET", "/health").status, 200)


class OversizedBodies(ServiceTestCase):
    def test_413_reaches_a_client_that_sends_its_whole_body(self):
        # The client writes all 11 MiB before reading: the server must read
        # and drop the rest, not reset the connection under the reply.
        big = b"x" * (LIMIT + 1024 * 1024)

        def chunks():
            for i in range(0, len(big), 1 << 20):
                yield big[i:i + (1 << 20)]

        cases = {"length": (big, {"Content-Length": str(len(big))}),
                 "chunked": (chunks(), {"Transfer-Encoding": "chunked"})}
        for name, (body, headers) in cases.items():
            with self.subTest(name):
                conn = http.client.HTTPConnection("127.0.0.1", self.service.port, timeout=30)
                try:
                    conn.request("POST", "/health", body=body, headers=headers,
                                 encode_chunked=name == "chunked")
                    r = conn.getresponse()
                    self.assertEqual(r.status, 413)
                    self.assertIn(b"Corpo da requisicao muito grande", r.read())
                finally:
                    conn.close()
        self.assertEqual(self.request("GET", "/health").status, 200)


class BodiesBeyondTheBudget(ServiceTestCase):
    service_env = {"BODY_BUDGET_MB": "1", "BODY_BUDGET_WAIT_SECONDS": "2"}

    def test_bodies_wait_for_room_and_are_all_answered(self):
        # Eight 600 KB bodies against a 1 MiB budget, beside one held nearly
        # whole: they wait for room. Bodies take room as they arrive, so
        # several half-read ones can wait on one another; the budget's wait
        # ends that with a 503 for one, and the others go on.
        body = b"y" * 600_000
        holder = socket.create_connection(("127.0.0.1", self.service.port), timeout=UPPER_BOUND)
        holder.sendall(b"POST /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                       b"Content-Length: %d\r\n\r\n" % len(body) + body[:-1000])
        time.sleep(0.3)
        statuses = []
        lock = threading.Lock()

        def send():
            r = self.request("POST", "/health", body=body)
            with lock:
                statuses.append(r.status)

        threads = [threading.Thread(target=send) for _ in range(8)]
        for t in threads:
            t.start()
        holder.sendall(body[-1000:])
        held = closed_by_server(holder)
        holder.close()
        for t in threads:
            t.join(UPPER_BOUND * 2)
        self.assertTrue(held.startswith(b"HTTP/1.1 405 "), held[:100])
        self.assertEqual(len(statuses), 8)
        self.assertLessEqual(set(statuses), {405, 503})
        self.assertIn(405, statuses)


def head_then_reply(port, data):
    """Sends data on a new connection; returns everything the server sent
    before closing it."""
    with socket.create_connection(("127.0.0.1", port), timeout=UPPER_BOUND) as s:
        try:
            s.sendall(data)
        except (BrokenPipeError, ConnectionResetError):
            pass
        return closed_by_server(s)


class HeadFieldsBeyondTheirContainer(ServiceTestCase):
    # A header field of 64 KiB or more does not fit the parser's field
    # container, which throws; such a request once ended the whole process.
    def test_oversized_fields_are_refused_and_the_service_goes_on(self):
        big = 65536
        cases = {
            "value": b"GET /health HTTP/1.1\r\nHost: x\r\nX-A: " + b"v" * (big - 1) + b"\r\n\r\n",
            "name": b"GET /health HTTP/1.1\r\nHost: x\r\n" + b"N" * big + b": v\r\n\r\n",
            "request line": b"GET /" + b"p" * big + b" HTTP/1.1\r\nHost: x\r\n\r\n",
            "trailer": (b"POST /health HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                        b"1\r\n{\r\n0\r\nX-T: " + b"t" * (big + 10) + b"\r\n\r\n"),
        }
        for name, data in cases.items():
            with self.subTest(name):
                reply = head_then_reply(self.service.port, data)
                self.assertTrue(reply.startswith(b"HTTP/1.1 431 "), reply[:100])
                self.assertEqual(self.request("GET", "/health").status, 200)
        self.assertIsNone(self.service.proc.poll())

    def test_large_head_within_the_limit_is_served(self):
        r = self.request("GET", "/health", headers={"X-A": "v" * 60000})
        self.assertEqual(r.status, 200)


class SmallerHeadLimit(ServiceTestCase):
    service_env = {"HEAD_LIMIT_BYTES": "4096"}

    def test_the_head_limit_is_a_setting(self):
        self.assertEqual(self.request("GET", "/health", headers={"X-A": "v" * 3000}).status, 200)
        reply = head_then_reply(self.service.port, b"GET /health HTTP/1.1\r\nHost: x\r\nX-A: " + b"v" * 5000 + b"\r\n\r\n")
        self.assertTrue(reply.startswith(b"HTTP/1.1 431 "), reply[:100])


class SlowSendersAndTheBudget(ServiceTestCase):
    service_env = {"BODY_BUDGET_MB": "1", "BODY_BUDGET_WAIT_SECONDS": "1",
                   "HEADER_TIMEOUT_SECONDS": "2", "BODY_TIMEOUT_SECONDS": "2", "BODY_MIN_RATE_BYTES": "1000"}

    def open_chunked(self):
        s = socket.create_connection(("127.0.0.1", self.service.port), timeout=UPPER_BOUND)
        s.sendall(b"POST /auth/login HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1\r\n{\r\n")
        return s

    def test_chunked_bodies_hold_what_they_sent_not_the_body_limit(self):
        # Each chunked body once counted as the whole body limit from its first
        # byte: a few senders that never finish kept every other body waiting.
        held = [self.open_chunked() for _ in range(8)]
        try:
            r = self.service.request("POST", "/auth/login", body=json.dumps({"email": "a@b", "password": "x"}),
                                     headers={"Content-Type": "application/json"}, timeout=UPPER_BOUND)
            self.assertEqual(r.status, 401)
        finally:
            for s in held:
                s.close()

    def test_a_body_that_finds_no_room_in_time_is_answered_503(self):
        body = b"y" * 1_000_000
        holder = socket.create_connection(("127.0.0.1", self.service.port), timeout=UPPER_BOUND)
        try:
            holder.sendall(b"POST /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                           b"Content-Length: %d\r\n\r\n" % len(body) + body[:-1000])
            time.sleep(0.3)  # the holder's body takes nearly the whole budget first
            reply = head_then_reply(self.service.port, b"POST /health HTTP/1.1\r\nHost: x\r\n"
                                    b"Content-Length: 600000\r\n\r\n" + b"z" * 600000)
            self.assertTrue(reply.startswith(b"HTTP/1.1 503 "), reply[:100])
            holder.sendall(body[-1000:])
            self.assertTrue(closed_by_server(holder).startswith(b"HTTP/1.1 405 "))
        finally:
            holder.close()

    def test_a_body_below_the_minimum_rate_is_answered_408(self):
        # One byte every 0.2 s never goes silent, but stays far below 1000 B/s.
        with socket.create_connection(("127.0.0.1", self.service.port), timeout=UPPER_BOUND) as s:
            s.sendall(b"POST /health HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n")
            reply = closed_by_server(s, dribble=b"z" * 100)
        self.assertTrue(reply.startswith(b"HTTP/1.1 408 "), reply[:100])


class DeclaredBodiesTakeRoomAsTheyArrive(ServiceTestCase):
    # Heads that declare far more than the budget, then send nothing: they
    # hold no more than a first step each, and are answered 408 once the
    # first-byte deadline passes.
    service_env = {"BODY_BUDGET_MB": "1", "BODY_FIRST_BYTE_SECONDS": "1"}

    def test_heads_alone_lock_nobody_out(self):
        heads = []
        try:
            for _ in range(20):
                s = socket.create_connection(("127.0.0.1", self.service.port), timeout=UPPER_BOUND)
                s.sendall(b"POST /auth/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                          b"Content-Length: 10485760\r\n\r\n")
                heads.append(s)
            start = time.monotonic()
            r = self.service.request("POST", "/auth/login", body=json.dumps({"email": "a@b", "password": "x"}),
                                     headers={"Content-Type": "application/json"}, timeout=UPPER_BOUND)
            self.assertEqual(r.status, 401)
            self.assertLess(time.monotonic() - start, 2.0)
            for s in heads:
                self.assertTrue(closed_by_server(s).startswith(b"HTTP/1.1 408 "))
        finally:
            for s in heads:
                s.close()

    def test_a_large_declared_body_sent_whole_is_read(self):
        # 3 MiB against a 1 MiB budget, once: it takes room step by step up
        # to the whole budget and is answered.
        r = self.service.request("POST", "/health", body=b"q" * (3 << 20), timeout=UPPER_BOUND)
        self.assertEqual(r.status, 405)


def connect_from(port, source, timeout=UPPER_BOUND):
    """A connection from another loopback address (all of 127/8 is local)."""
    return socket.create_connection(("127.0.0.1", port), timeout=timeout, source_address=(source, 0))


def get_from(port, source, path="/health", headers=b"", timeout=5.0):
    """GET on a new connection from source: (status, seconds); status 0 when
    the connection closed without a reply."""
    start = time.monotonic()
    with connect_from(port, source, timeout) as s:
        s.sendall(b"GET " + path.encode() + b" HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + headers + b"\r\n")
        got = b""
        try:
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                got += chunk
        except ConnectionResetError:
            pass
    parts = got.split(b" ", 2)
    return (int(parts[1]) if len(parts) > 1 and parts[1].isdigit() else 0), time.monotonic() - start


def open_by_server(sockets):
    """The sockets the server has not closed (nothing to read, no end)."""
    out = []
    for s in sockets:
        ready, _, _ = select.select([s], [], [], 0)
        if not ready:
            out.append(s)
            continue
        try:
            if s.recv(1, socket.MSG_PEEK):
                out.append(s)
        except OSError:
            pass
    return out


def wait_until(pred, seconds=UPPER_BOUND):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if pred():
            return True
        time.sleep(0.05)
    return pred()


class ConnectionCaps(ServiceTestCase):
    # Small caps; a long header timeout, so that only the caps close anything.
    service_env = {"MAX_CONNECTIONS": "20", "MAX_CONNECTIONS_PER_ADDRESS": "8", "CONNECTION_WAIT_MS": "500",
                   "HEADER_TIMEOUT_SECONDS": "60"}

    def setUp(self):
        self.held = []

    def tearDown(self):
        for s in self.held:
            s.close()
        # Every place is given back before the next test.
        wait_until(lambda: get_from(self.service.port, "127.0.0.9")[0] == 200)

    def silent(self, source, n):
        socks = [connect_from(self.service.port, source) for _ in range(n)]
        self.held += socks
        return socks

    def test_one_address_holds_at_most_its_share_and_its_oldest_silent_ones_go(self):
        first = self.silent("127.0.0.2", 8)
        time.sleep(0.2)
        later = self.silent("127.0.0.2", 4)
        self.assertTrue(wait_until(lambda: len(open_by_server(first)) == 4), len(open_by_server(first)))
        self.assertEqual(open_by_server(first), first[4:])  # the oldest four went
        self.assertEqual(len(open_by_server(later)), 4)
        status, took = get_from(self.service.port, "127.0.0.3")
        self.assertEqual(status, 200)

    def test_a_full_server_makes_room_from_the_oldest_silent_connections(self):
        old = self.silent("127.0.0.2", 8) + self.silent("127.0.0.4", 8)
        busy = []
        for _ in range(4):  # requests under way: never closed to make room
            s = connect_from(self.service.port, "127.0.0.5")
            s.sendall(b"POST /health HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n1")
            busy.append(s)
        self.held += busy
        time.sleep(0.3)
        for i in range(6):
            status, took = get_from(self.service.port, "127.0.0.3")
            self.assertEqual(status, 200)
            self.assertLess(took, 1.0)
        # Newcomers took the places of the oldest silent ones, oldest first
        # (usually just the first: later ones find its place free again, unless
        # it is not yet given back when they come).
        self.assertTrue(wait_until(lambda: len(open_by_server(old)) < len(old)))
        still = open_by_server(old)
        self.assertEqual(still, old[len(old) - len(still):])
        self.assertEqual(len(open_by_server(busy)), 4)
        for s in busy:  # and they are still read and answered
            s.sendall(b"2" * 99)
            self.assertTrue(s.recv(65536).startswith(b"HTTP/1.1 405 "))

    def test_with_nothing_to_close_a_newcomer_is_answered_503_within_the_wait(self):
        # Exactly the cap: one more could take the place of a connection
        # whose head the server has not read yet (it is still silent then),
        # and the place freed below would not be a free one.
        busy = []
        for source, n in (("127.0.0.2", 7), ("127.0.0.4", 7), ("127.0.0.6", 6)):
            for _ in range(n):
                s = connect_from(self.service.port, source)
                s.sendall(b"POST /health HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n1")
                busy.append(s)
        self.held += busy
        time.sleep(0.3)
        status, took = get_from(self.service.port, "127.0.0.3")
        self.assertEqual(status, 503)
        self.assertLess(took, 1.5)
        busy[0].close()  # a place frees: the next newcomer is served
        self.assertTrue(wait_until(lambda: get_from(self.service.port, "127.0.0.3")[0] == 200, 5))


class BehindTrustedProxies(ServiceTestCase):
    service_env = {"TRUSTED_PROXIES": "127.0.0.7, 10.0.0.0/8", "MAX_CONNECTIONS_PER_ADDRESS": "2"}

    def test_the_forwarded_client_is_logged_and_counted(self):
        port = self.service.port
        status, _ = get_from(port, "127.0.0.7", "/?a=proxied", b"X-Forwarded-For: 1.2.3.4, 203.0.113.10, 10.1.1.1\r\n")
        self.assertEqual(status, 200)
        status, _ = get_from(port, "127.0.0.8", "/?a=direct", b"X-Forwarded-For: 198.51.100.1\r\n")
        self.assertEqual(status, 200)
        self.assertTrue(self.service.wait_for_output(r"/\?a=proxied HTTP/1.1\" from 203.0.113.10 - 200"))
        # A client that is no proxy of ours names nobody but itself.
        self.assertTrue(self.service.wait_for_output(r"/\?a=direct HTTP/1.1\" from 127.0.0.8:\d+ - 200"))

    def test_a_proxy_is_not_capped_as_one_client_but_each_client_is(self):
        port = self.service.port
        # Long polls hold requests under way: two for one client fill its share.
        polls = []
        for _ in range(2):
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=UPPER_BOUND, source_address=("127.0.0.7", 0))
            conn.request("GET", "/socket.io/?EIO=4&transport=polling")
            opened = conn.getresponse().read().decode()
            sid = json.loads(opened[1:])["sid"]
            conn.request("GET", "/socket.io/?EIO=4&transport=polling&sid=" + sid,
                         headers={"X-Forwarded-For": "203.0.113.9"})
            polls.append(conn)
        try:
            time.sleep(0.3)
            statuses = [get_from(port, "127.0.0.7", headers=b"X-Forwarded-For: 203.0.113.9\r\n")[0],
                        get_from(port, "127.0.0.7", headers=b"X-Forwarded-For: 198.51.100.2\r\n")[0],
                        get_from(port, "127.0.0.7", headers=b"X-Real-IP: 198.51.100.3\r\n")[0]]
            self.assertEqual(statuses, [503, 200, 200])
        finally:
            for c in polls:
                c.close()


class LargeBodiesOnTheirOwnLoop(ServiceTestCase):
    def test_a_route_with_a_large_body_reaches_the_database(self):
        # Such requests run on a loop of their own, database work included.
        self.make_user(email="bulk@test.local")
        body = {"email": "bulk@test.local", "password": "senha123", "padding": [0] * 100000}
        r = self.request("POST", "/auth/login", body=body)
        self.assertEqual(r.status, 200, r.body[:200])
        self.assertEqual(r.json()["user"]["email"], "bulk@test.local")


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class DescriptorExhaustion(ServiceTestCase):
    def test_accepts_pause_without_spinning_and_resume(self):
        pid = self.service.proc.pid
        self.assertEqual(self.request("GET", "/health").status, 200)
        in_use = len(os.listdir("/proc/%d/fd" % pid))
        old = resource.prlimit(pid, resource.RLIMIT_NOFILE)
        resource.prlimit(pid, resource.RLIMIT_NOFILE, (in_use + 4, old[1]))
        held = []
        try:
            for _ in range(20):
                held.append(socket.create_connection(("127.0.0.1", self.service.port), timeout=5))
            self.assertTrue(self.service.wait_for_output("pausing accepts", "stderr", UPPER_BOUND))
            # Stuck at the limit, the accept loop must not spin: a spinning
            # loop burns about one CPU second per second.
            before = cpu_seconds(pid)
            time.sleep(2)
            self.assertLess(cpu_seconds(pid) - before, 0.5)
        finally:
            for s in held:
                s.close()
            resource.prlimit(pid, resource.RLIMIT_NOFILE, old)
        self.assertEqual(self.service.request("GET", "/health", timeout=UPPER_BOUND).status, 200)
        self.assertTrue(self.service.wait_for_output("accepting again", "stderr", UPPER_BOUND))


if __name__ == "__main__":
    unittest.main()
