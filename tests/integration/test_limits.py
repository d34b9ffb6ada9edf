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
    service_env = {"HEADER_TIMEOUT_SECONDS": "1", "IDLE_TIMEOUT_SECONDS": "2"}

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
    service_env = {"BODY_BUDGET_MB": "1"}

    def test_bodies_wait_for_room_and_are_all_served(self):
        # Eight 600 KB bodies against a 1 MiB budget: at most one is read at a
        # time, and one held half-sent keeps the others waiting until it ends.
        body = b"y" * 600_000
        holder = socket.create_connection(("127.0.0.1", self.service.port), timeout=UPPER_BOUND)
        holder.sendall(b"POST /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                       b"Content-Length: %d\r\n\r\n" % len(body) + body[:1000])
        statuses = []
        lock = threading.Lock()

        def send():
            r = self.request("POST", "/health", body=body)
            with lock:
                statuses.append(r.status)

        threads = [threading.Thread(target=send) for _ in range(8)]
        for t in threads:
            t.start()
        holder.sendall(body[1000:])
        held = closed_by_server(holder)
        holder.close()
        for t in threads:
            t.join(UPPER_BOUND * 2)
        self.assertTrue(held.startswith(b"HTTP/1.1 405 "), held[:100])
        self.assertEqual(statuses, [405] * 8)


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
                   "HEADER_TIMEOUT_SECONDS": "2", "BODY_MIN_RATE_BYTES": "1000"}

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
                           b"Content-Length: %d\r\n\r\n" % len(body) + body[:1000])
            time.sleep(0.3)  # the holder's body takes the whole budget first
            reply = head_then_reply(self.service.port, b"POST /health HTTP/1.1\r\nHost: x\r\n"
                                    b"Content-Length: 600000\r\n\r\n")
            self.assertTrue(reply.startswith(b"HTTP/1.1 503 "), reply[:100])
            holder.sendall(body[1000:])
            self.assertTrue(closed_by_server(holder).startswith(b"HTTP/1.1 405 "))
        finally:
            holder.close()

    def test_a_body_below_the_minimum_rate_is_answered_408(self):
        # One byte every 0.2 s never goes silent, but stays far below 1000 B/s.
        with socket.create_connection(("127.0.0.1", self.service.port), timeout=UPPER_BOUND) as s:
            s.sendall(b"POST /health HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n")
            reply = closed_by_server(s, dribble=b"z" * 100)
        self.assertTrue(reply.startswith(b"HTTP/1.1 408 "), reply[:100])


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
