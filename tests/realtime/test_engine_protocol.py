"""Engine.IO 4 over raw HTTP and WebSocket against the conformance server in
engine mode (every message echoed), ping interval 300 ms, timeout 200 ms."""

import gzip
import threading
import time
import unittest
import zlib

import websocket

from rawclient import SEP, Conformance, Peer, closed_within

PING_INTERVAL, PING_TIMEOUT = 300, 200
WAIT = 10.0  # upper bound for anything awaited
ATTEMPTS = 20  # for the races between two requests that a test tries again


class EngineProtocolTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Conformance("engine", PING_INTERVAL, PING_TIMEOUT)
        cls.peer = Peer(cls.server.port)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    # handshake ---------------------------------------------------------

    def test_polling_handshake_carries_the_open_packet_keys(self):
        info = self.peer.open_polling()
        self.assertEqual(sorted(info), ["maxPayload", "pingInterval", "pingTimeout", "sid", "upgrades"])
        self.assertEqual(info["upgrades"], ["websocket"])
        self.assertEqual((info["pingInterval"], info["pingTimeout"], info["maxPayload"]),
                         (PING_INTERVAL, PING_TIMEOUT, 1000000))

    def test_websocket_handshake_offers_no_upgrade(self):
        ws, info = self.peer.open_ws()
        self.assertEqual(info["upgrades"], [])
        self.assertEqual(info["maxPayload"], 1000000)
        ws.close()

    def test_refused_requests(self):
        sid = self.peer.open_polling()["sid"]
        cases = [  # method, query, status, Engine.IO error code
            ("GET", "transport=polling", 400, 5),
            ("GET", "EIO=3&transport=polling", 400, 5),
            ("GET", "EIO=abc&transport=polling", 400, 5),
            ("GET", "EIO=4", 400, 0),
            ("GET", "EIO=4&transport=abc", 400, 0),
            ("GET", "EIO=4&transport=webtransport", 400, 0),
            ("POST", "EIO=4&transport=polling", 400, 2),
            ("PUT", "EIO=4&transport=polling", 400, 2),
            ("GET", "EIO=4&transport=websocket", 400, 3),
            ("GET", "EIO=4&transport=polling&sid=unknown", 400, 1),
            ("GET", "EIO=4&transport=polling&sid=%00%2F..%2F", 400, 1),
            ("GET", "EIO=4&transport=websocket&sid=" + sid, 400, 3),
        ]
        for method, query, status, code in cases:
            with self.subTest(method=method, query=query):
                got, headers, body = self.peer.http(method, query, body=b"" if method != "GET" else None)
                self.assertEqual(got, status, body)
                self.assertEqual(headers["content-type"], "application/json")
                self.assertEqual(__import__("json").loads(body)["code"], code)

    def test_websocket_refusals(self):
        for query, status in [("transport=websocket", 400), ("EIO=3&transport=websocket", 400),
                              ("EIO=4&transport=abc", 400), ("EIO=4&transport=websocket&sid=nope", 400)]:
            with self.subTest(query=query):
                with self.assertRaises(websocket.WebSocketBadStatusException) as cm:
                    self.peer.ws(query)
                self.assertEqual(cm.exception.status_code, status)

    # messages ----------------------------------------------------------

    def test_polling_echoes_text_and_binary_packets(self):
        sid = self.peer.open_polling()["sid"]
        for body in ["4hello", "4test1" + SEP + "4test2" + SEP + "4test3", "4hello" + SEP + "bAQIDBA==",
                     "4ol\u00e1 \u00e7\u00e3o"]:
            with self.subTest(body=body):
                status, headers, reply = self.peer.push(sid, body)
                self.assertEqual((status, reply), (200, b"ok"))
                status, headers, reply = self.peer.poll(sid)
                self.assertEqual(status, 200)
                self.assertEqual(headers["content-type"], "text/plain; charset=UTF-8")
                self.assertEqual(reply.decode(), body)

    def test_invalid_packet_closes_the_session(self):
        sid = self.peer.open_polling()["sid"]
        self.assertEqual(self.peer.push(sid, "abc")[0], 400)
        self.assertEqual(self.peer.poll(sid)[0], 400)

    def test_duplicate_polls_close_the_session(self):
        # Whichever poll the server reads first waits; the other one finds it
        # waiting. A ping ends the wait when the second comes too late: try again.
        for _ in range(ATTEMPTS):
            sid = self.peer.open_polling()["sid"]
            replies = self.concurrently(lambda: self.peer.poll(sid), lambda: self.peer.poll(sid))
            if b"2" not in [body for _, _, body in replies]:
                break
        self.assertEqual(sorted((status, body if status == 200 else None) for status, _, body in replies),
                         [(200, b"1"), (400, None)])
        self.assertEqual(self.peer.poll(sid)[0], 400)

    def test_payload_limit(self):
        sid = self.peer.open_polling()["sid"]
        self.assertEqual(self.peer.push(sid, "4" + "a" * 999999)[0], 200)
        status, _, body = self.peer.poll(sid)
        self.assertEqual((status, len(body)), (200, 1000000))
        self.assertEqual(self.peer.push(sid, "4" + "a" * 1000000)[0], 413)
        self.assertEqual(self.peer.poll(sid)[0], 400)

    def test_long_responses_are_compressed_when_allowed(self):
        cases = [  # message length, Accept-Encoding, expected Content-Encoding
            (2000, "gzip, deflate", "gzip"),
            (2000, "deflate", "deflate"),
            (2000, "gzip;q=0, deflate", "deflate"),
            (2000, "", None),
            (2000, "br", None),
            (1022, "gzip", None),   # 1023 bytes with the type digit
            (1023, "gzip", "gzip"),  # 1024 bytes
        ]
        for size, accept, encoding in cases:
            with self.subTest(size=size, accept=accept):
                sid = self.peer.open_polling()["sid"]
                self.peer.push(sid, "4" + "x" * size)
                status, headers, body = self.peer.poll(sid, headers={"Accept-Encoding": accept} if accept else {})
                self.assertEqual(status, 200)
                self.assertEqual(headers.get("content-encoding"), encoding)
                if encoding == "gzip":
                    body = gzip.decompress(body)
                elif encoding == "deflate":
                    body = zlib.decompress(body)
                self.assertEqual(body.decode(), "4" + "x" * size)

    def test_websocket_echoes_text_and_binary(self):
        ws, _ = self.peer.open_ws()
        ws.send("4hello")
        self.assertEqual(ws.recv(), "4hello")
        ws.send_binary(bytes([1, 2, 3, 4]))
        self.assertEqual(ws.recv(), bytes([1, 2, 3, 4]))
        ws.close()

    def test_websocket_faults_close_the_session(self):
        for send in [lambda ws: ws.send("abc"), lambda ws: ws.send("1"),
                     lambda ws: ws.send("4" + "a" * 1000000)]:
            ws, _ = self.peer.open_ws()
            try:
                send(ws)
            except (BrokenPipeError, ConnectionResetError):
                # The server may drop the link as soon as an oversized frame's
                # header arrives, before the client has written all of it.
                ws.close()
                continue
            self.assertTrue(closed_within(ws, WAIT))

    # heartbeat and close -----------------------------------------------

    def test_polling_heartbeat(self):
        sid = self.peer.open_polling()["sid"]
        for _ in range(3):
            self.assertEqual(self.peer.poll(sid)[2], b"2")
            self.assertEqual(self.peer.push(sid, "3")[0], 200)

    def test_ping_timeout_closes_the_session(self):
        sid = self.peer.open_polling()["sid"]
        # Polls carry the pings, never answered, until the session is closed.
        deadline = time.monotonic() + WAIT
        while True:
            status, _, body = self.peer.poll(sid)
            if status == 400 or body.split(SEP.encode())[-1] == b"1":
                break
            self.assertEqual((status, body), (200, b"2"))
            self.assertLess(time.monotonic(), deadline, "the session outlived its ping timeout")
        ws, _ = self.peer.open_ws()
        self.assertEqual(ws.recv(), "2")
        self.assertTrue(closed_within(ws, WAIT))

    def test_close_packet_ends_a_waiting_poll_with_noop(self):
        # The close must come while the poll waits: when the server read the
        # poll after it (400) or the poll ended with a ping first, try again.
        for _ in range(ATTEMPTS):
            sid = self.peer.open_polling()["sid"]
            started = threading.Event()

            def poll():
                started.set()
                return self.peer.poll(sid)

            def close():
                started.wait(WAIT)
                return self.peer.push(sid, "1")

            polled, closed = self.concurrently(poll, close)
            self.assertEqual(closed[0], 200)
            if polled[0] == 200 and polled[2] != b"2":
                break
        self.assertEqual((polled[0], polled[2]), (200, b"6"))
        self.assertEqual(self.peer.poll(sid)[0], 400)

    @staticmethod
    def concurrently(*calls):
        """Runs the calls on threads of their own; their results in order."""
        results = [None] * len(calls)

        def run(i):
            results[i] = calls[i]()

        threads = [threading.Thread(target=run, args=(i,)) for i in range(len(calls))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        return results

    # upgrade -----------------------------------------------------------

    def test_upgrade_from_polling(self):
        sid = self.peer.open_polling()["sid"]
        ws = self.peer.ws("EIO=4&transport=websocket&sid=" + sid)
        ws.send("2probe")
        self.assertEqual(ws.recv(), "3probe")
        self.assertEqual(self.peer.poll(sid)[2], b"6")
        ws.send("5")
        ws.send("4hello")
        self.assertEqual(ws.recv(), "4hello")
        # After the upgrade the long-polling transport and a second WebSocket are refused.
        self.assertEqual(self.peer.poll(sid)[0], 400)
        second = self.peer.ws("EIO=4&transport=websocket&sid=" + sid)
        self.assertTrue(closed_within(second, WAIT))
        ws.send("4still here")
        self.assertEqual(ws.recv(), "4still here")
        ws.close()

    def test_packets_queued_during_the_upgrade_arrive_on_the_websocket(self):
        sid = self.peer.open_polling()["sid"]
        ws = self.peer.ws("EIO=4&transport=websocket&sid=" + sid)
        ws.send("2probe")
        self.assertEqual(ws.recv(), "3probe")
        self.peer.push(sid, "4queued")
        ws.send("5")
        self.assertEqual(ws.recv(), "4queued")
        ws.close()

    # Origin ------------------------------------------------------------

    def test_websocket_origin_must_match_host(self):
        with self.assertRaises(websocket.WebSocketBadStatusException) as cm:
            self.peer.ws(origin="http://evil.example")
        self.assertEqual(cm.exception.status_code, 403)
        for origin in ["http://127.0.0.1:%d" % self.server.port, None]:
            ws = self.peer.ws(origin=origin) if origin else self.peer.ws(suppress_origin=True)
            self.assertEqual(ws.recv()[0], "0")
            ws.close()
        # Long-polling from the same foreign page still works.
        status, _, _ = self.peer.http("GET", "EIO=4&transport=polling", headers={"Origin": "http://evil.example"})
        self.assertEqual(status, 200)


if __name__ == "__main__":
    unittest.main()
