"""What one hostile realtime client can hold, with small caps set through the
REALTIME_* environment variables: a client past a cap is closed with the
protocol's own close, the process stays up and other clients keep working.

The conformance server (no database) carries the engine and Socket.IO caps
and the exception boundaries; the service itself carries the /chat events."""

import json
import os
import socket
import sys
import time
import unittest
import uuid

import websocket

from rawclient import SEP, Conformance, Peer, closed_within

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "integration"))
from harness import ServiceTestCase  # noqa: E402

WAIT = 10.0  # upper bound for anything awaited
# Long heartbeats: the raw clients here answer no server ping.
PING_INTERVAL, PING_TIMEOUT = 20000, 20000


def session_gone(peer, sid):
    """True when the server answers a request of the session with "Session
    ID unknown" (the session was closed); False when it still serves it. The
    request is a ping (its pong waits in the session's queue)."""
    status, _, body = peer.push(sid, "2")
    if status == 400:
        return json.loads(body)["code"] == 1
    return False


def poll_until(peer, sid, pred, what):
    """Packets of successive polls until pred(packets) holds (bounded)."""
    got = []
    deadline = time.monotonic() + WAIT
    while time.monotonic() < deadline:
        status, _, body = peer.poll(sid, timeout=WAIT)
        if status != 200:
            raise AssertionError("poll answered %d %r while waiting for %s; got %r" % (status, body, what, got))
        got += [p for p in body.decode().split(SEP) if p != "6"]
        if pred(got):
            return got
    raise AssertionError("no %s within %.0f s; got %r" % (what, WAIT, got))


class ConformanceCase(unittest.TestCase):
    mode = None
    env = {}

    @classmethod
    def setUpClass(cls):
        cls.server = Conformance(cls.mode, PING_INTERVAL, PING_TIMEOUT, connect_timeout=20000, env=cls.env)
        cls.peer = Peer(cls.server.port)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def assert_alive(self):
        self.assertIsNone(self.server.proc.poll(), "the server exited:\n" + self.server.stderr()[-3000:])


class EngineQueueCaps(ConformanceCase):
    """Engine mode (every message echoed) with an outgoing queue of at most
    50 packets and 20,000 bytes per session."""

    mode = "engine"
    env = {"REALTIME_QUEUE_PACKETS": "50", "REALTIME_QUEUE_BYTES": "20000"}

    def assert_others_work(self):
        self.assert_alive()
        sid = self.peer.open_polling()["sid"]
        self.assertEqual(self.peer.push(sid, "4still here")[0], 200)
        self.assertEqual(poll_until(self.peer, sid, lambda got: got, "the echo"), ["4still here"])

    def test_polling_client_that_never_polls_is_closed_at_the_packet_cap(self):
        sid = self.peer.open_polling()["sid"]
        # Under the cap: 40 pongs wait for the next poll and all arrive.
        self.assertEqual(self.peer.push(sid, SEP.join(["2"] * 40))[0], 200)
        self.assertEqual(poll_until(self.peer, sid, lambda got: len(got) >= 40, "the pongs"), ["3"] * 40)
        # 60 pings queue 60 pongs: the 51st closes the session.
        self.peer.push(sid, SEP.join(["2"] * 60))
        self.assertTrue(session_gone(self.peer, sid))
        self.assert_others_work()

    def test_polling_client_is_closed_at_the_byte_cap(self):
        sid = self.peer.open_polling()["sid"]
        ping = "2" + "x" * 1000  # answered by a pong with the same 1,000 bytes
        self.assertEqual(self.peer.push(sid, SEP.join([ping] * 10))[0], 200)
        self.assertEqual(len(poll_until(self.peer, sid, lambda got: len(got) >= 10, "the pongs")), 10)
        self.peer.push(sid, SEP.join([ping] * 30))  # 21,000 bytes at the 21st, 30 packets in all
        self.assertTrue(session_gone(self.peer, sid))
        self.assert_others_work()

    def test_websocket_client_that_stops_reading_is_closed(self):
        # A small receive buffer: the pongs back up in the server soon.
        ws = self.peer.ws(sockopt=((socket.SOL_SOCKET, socket.SO_RCVBUF, 4096),))
        info = json.loads(ws.recv()[1:])
        ping = "2" + "x" * 1000
        sent = 0
        # Bounded: the socket buffers in between take a few MB at most.
        while sent < 20000:
            if sent % 500 == 0 and session_gone(self.peer, info["sid"]):
                break
            try:
                ws.send(ping)
            except (OSError, websocket.WebSocketException):
                break
            sent += 1
        self.assertTrue(session_gone(self.peer, info["sid"]), "still open after %d pings" % sent)
        self.assertLess(sent, 20000)
        ws.close()
        self.assert_others_work()


class SocketCaps(ConformanceCase):
    """Socket mode with at most 4 binary parts of 3,000 bytes in all per
    packet, 3 events waiting per socket and 2,000 bytes of them."""

    mode = "socket"
    env = {"REALTIME_ATTACHMENTS": "4", "REALTIME_ATTACHMENT_BYTES": "3000",
           "REALTIME_PENDING_EVENTS": "3", "REALTIME_PENDING_EVENT_BYTES": "2000"}

    def connected_polling(self):
        sid = self.peer.open_polling()["sid"]
        self.assertEqual(self.peer.push(sid, "40")[0], 200)
        poll_until(self.peer, sid, lambda got: any(p.startswith('42["auth"') for p in got), "the connection")
        return sid

    def assert_others_work(self):
        self.assert_alive()
        sid = self.connected_polling()
        self.peer.push(sid, '42["message","ok"]')
        poll_until(self.peer, sid, lambda got: '42["message-back","ok"]' in got, "the echo")

    @staticmethod
    def binary_event(count):
        placeholders = ",".join('{"_placeholder":true,"num":%d}' % i for i in range(count))
        return '45%d-["message",%s]' % (count, placeholders)

    def test_packet_announcing_too_many_parts_closes_the_connection(self):
        sid = self.connected_polling()
        self.peer.push(sid, SEP.join([self.binary_event(2), "bAQI=", "bAwQ="]))
        poll_until(self.peer, sid, lambda got: any(p.startswith('452-["message-back"') for p in got), "the echo")
        self.peer.push(sid, self.binary_event(5))
        self.assertTrue(session_gone(self.peer, sid))
        self.assert_others_work()

    def test_parts_past_the_byte_cap_close_the_connection(self):
        sid = self.connected_polling()
        part = "b" + "A" * 1600  # 1,200 bytes
        self.peer.push(sid, SEP.join([self.binary_event(2), part, part]))  # 2,400 bytes: under the cap
        poll_until(self.peer, sid, lambda got: any(p.startswith('452-["message-back"') for p in got), "the echo")
        self.peer.push(sid, SEP.join([self.binary_event(3), part, part]))
        self.assertFalse(session_gone(self.peer, sid))  # still under it
        self.peer.push(sid, part)  # 3,600 bytes
        self.assertTrue(session_gone(self.peer, sid))
        self.assert_others_work()

    def test_events_run_in_order_and_are_acknowledged_in_order(self):
        sid = self.connected_polling()
        # The first waits longest: run at once they would come back reversed.
        self.peer.push(sid, SEP.join(['420["slow",150,"a"]', '421["slow",50,"b"]', '422["slow",0,"c"]']))
        got = poll_until(self.peer, sid, lambda got: len(got) >= 6, "the replies")
        self.assertEqual(got, ['42["slow-back",150,"a"]', '430[150,"a"]', '42["slow-back",50,"b"]', '431[50,"b"]',
                               '42["slow-back",0,"c"]', '432[0,"c"]'])

    def test_too_many_waiting_events_close_the_connection(self):
        sid = self.connected_polling()
        self.peer.push(sid, SEP.join(['42["slow",300]'] * 10))
        self.assertTrue(session_gone(self.peer, sid))
        self.assert_others_work()

    def test_too_many_waiting_bytes_close_the_connection(self):
        sid = self.connected_polling()
        event = '42["slow",100,"%s"]' % ("x" * 900)
        self.peer.push(sid, SEP.join([event] * 2))  # 1,830 bytes waiting at most
        poll_until(self.peer, sid, lambda got: len(got) >= 2, "the replies")
        self.peer.push(sid, SEP.join([event] * 3))
        self.assertTrue(session_gone(self.peer, sid))
        self.assert_others_work()

    def test_exceptions_end_only_their_connection(self):
        before = self.server.stderr().count("thrown by a")
        for event in ["throw", "throw-later"]:
            with self.subTest(event=event, transport="polling"):
                sid = self.connected_polling()
                self.peer.push(sid, SEP.join(['42["%s"]' % event] * 3))
                self.assertTrue(session_gone(self.peer, sid))
            with self.subTest(event=event, transport="websocket"):
                ws, info = self.peer.open_ws()
                ws.send("40")
                while not ws.recv().startswith('42["auth"'):
                    pass
                ws.send('42["%s"]' % event)
                self.assertTrue(closed_within(ws, WAIT))
                ws.close()
                self.assertTrue(session_gone(self.peer, info["sid"]))
            self.assert_others_work()
        # One line for each session that failed.
        deadline = time.monotonic() + WAIT
        while self.server.stderr().count("thrown by a") < before + 4 and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(self.server.stderr().count("thrown by a"), before + 4, self.server.stderr()[-3000:])


class ChatEventFlood(ServiceTestCase):
    """The service's /chat namespace with at most 4 events waiting per
    connection."""

    service_env = {"REALTIME_PENDING_EVENTS": "4"}

    def setUp(self):
        self.user = self.make_user()
        self.peer = Peer(self.service.port)

    def chat_session(self, uid):
        sid = self.peer.open_polling("&token=" + self.token(uid))["sid"]
        self.peer.push(sid, "40/chat,")
        poll_until(self.peer, sid, lambda got: any(p.startswith("40/chat,") for p in got), "the connection")
        return sid

    def test_flood_of_events_closes_the_connection(self):
        sid = self.chat_session(self.user)
        join = '42/chat,["join:booking",{"bookingId":"b"}]'
        self.peer.push(sid, SEP.join([join] * 200))
        self.assertTrue(session_gone(self.peer, sid))
        # Everyone else is served.
        other = self.make_user()
        self.assertEqual(self.request("GET", "/wallet", token=self.token(other)).status, 200)
        sid = self.chat_session(other)
        self.assertFalse(session_gone(self.peer, sid))

    def test_messages_of_one_connection_are_handled_in_order(self):
        driver = self.make_user(role="DRIVER")
        ride, booking = str(uuid.uuid4()), str(uuid.uuid4())
        self.sql('INSERT INTO "Ride" (id, "driverId", "originName", "originLat", "originLng", "destName",'
                 ' "destLat", "destLng", status, "startTime", "availableSeats", price)'
                 " VALUES (%s, %s, 'A', -23.5, -46.6, 'B', -23.6, -46.7, 'OPEN', now(), 3, 12.5)", (ride, driver))
        self.sql('INSERT INTO "Booking" (id, "rideId", "passengerId", "pickupName", "pickupLat", "pickupLng",'
                 ' "dropoffName", "dropoffLat", "dropoffLng", "priceShare", status)'
                 " VALUES (%s, %s, %s, 'P', -23.5, -46.6, 'D', -23.6, -46.7, 6.0, 'ACCEPTED')",
                 (booking, ride, self.user))
        sid = self.chat_session(self.user)
        events = ['42/chat,["join:booking",{"bookingId":"%s"}]' % booking]
        for text in ["um", "dois", "tres"]:
            events.append('42/chat,["send:message",%s]'
                          % json.dumps({"bookingId": booking, "senderId": self.user, "text": text}))
        self.peer.push(sid, SEP.join(events))
        got = poll_until(self.peer, sid, lambda got: len(got) >= 6, "the messages")
        # Joined before the first message: each comes through the room and to the sender.
        self.assertEqual([json.loads(p[len("42/chat,"):])[1]["text"] for p in got],
                         ["um", "um", "dois", "dois", "tres", "tres"])
        self.assertEqual(sorted(r[0] for r in self.sql('SELECT text FROM "ChatMessage" WHERE "bookingId" = %s',
                                                       (booking,))), ["dois", "tres", "um"])


class RealtimeUnderTheConnectionCap(ServiceTestCase):
    """Realtime connections count in the connection cap, but once upgraded
    they are never closed to make room for newcomers: the silent ones are."""

    service_env = {"MAX_CONNECTIONS": "12", "MAX_CONNECTIONS_PER_ADDRESS": "100", "CONNECTION_WAIT_MS": "300",
                   "HEADER_TIMEOUT_SECONDS": "60"}

    def test_upgraded_connections_survive_a_flood_of_silent_ones(self):
        peer = Peer(self.service.port)
        sockets = [peer.open_ws()[0] for _ in range(8)]
        silent = []
        try:
            for _ in range(20):
                silent.append(socket.create_connection(("127.0.0.1", self.service.port), timeout=WAIT))
            time.sleep(0.5)
            self.assertEqual(self.request("GET", "/health").status, 200)
            for ws in sockets:
                self.assertFalse(closed_within(ws, 0.2))
            # With the cap full of upgraded ones, a newcomer that finds
            # nothing to close is answered 503.
            more = [peer.open_ws()[0] for _ in range(4)]
            sockets += more
            self.assertEqual(self.request("GET", "/health").status, 503)
        finally:
            for ws in sockets:
                ws.close()
            for s in silent:
                s.close()


if __name__ == "__main__":
    unittest.main()
