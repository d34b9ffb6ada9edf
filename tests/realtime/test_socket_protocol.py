"""Socket.IO 5 over raw WebSocket frames against the conformance server in
socket mode (namespaces "/" and "/custom": "auth" on connect, "message" echoed
as "message-back", "message-with-ack" acknowledged)."""

import json
import time
import unittest

from rawclient import Conformance, Peer, closed_within, recv_skipping_pings


class SocketProtocolTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Conformance("socket", ping_interval=300, ping_timeout=200, connect_timeout=500)
        cls.peer = Peer(cls.server.port)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def connected(self, connect="40"):
        ws, _ = self.peer.open_ws()
        ws.send(connect)
        self.handshake = recv_skipping_pings(ws)
        self.auth = recv_skipping_pings(ws)
        return ws

    def test_connect_to_namespaces(self):
        cases = [  # CONNECT sent, reply prefix, auth event expected
            ("40", "40", '42["auth",{}]'),
            ('40{"token":"123"}', "40", '42["auth",{"token":"123"}]'),
            ("40/custom,", "40/custom,", '42/custom,["auth",{}]'),
            ('40/custom,{"token":"abc"}', "40/custom,", '42/custom,["auth",{"token":"abc"}]'),
        ]
        for connect, prefix, auth in cases:
            with self.subTest(connect=connect):
                ws = self.connected(connect)
                self.assertTrue(self.handshake.startswith(prefix), self.handshake)
                self.assertEqual(list(json.loads(self.handshake[len(prefix):])), ["sid"])
                self.assertEqual(self.auth, auth)
                ws.close()

    def test_unknown_namespace_is_refused(self):
        ws, _ = self.peer.open_ws()
        ws.send("40/random")
        self.assertEqual(recv_skipping_pings(ws), '44/random,{"message":"Invalid namespace"}')
        ws.close()

    def test_events_and_acks_echo_their_arguments(self):
        ws = self.connected()
        ws.send('42["message",1,"2",{"3":[true]}]')
        self.assertEqual(recv_skipping_pings(ws), '42["message-back",1,"2",{"3":[true]}]')
        ws.send('42456["message-with-ack",1,"2",{"3":[false]}]')
        self.assertEqual(recv_skipping_pings(ws), '43456[1,"2",{"3":[false]}]')
        ws.close()

    def test_binary_attachments(self):
        ws = self.connected()
        cases = [
            ('452-["message",{"_placeholder":true,"num":0},{"_placeholder":true,"num":1}]',
             '452-["message-back",{"_placeholder":true,"num":0},{"_placeholder":true,"num":1}]'),
            ('452-789["message-with-ack",{"_placeholder":true,"num":0},{"_placeholder":true,"num":1}]',
             '462-789[{"_placeholder":true,"num":0},{"_placeholder":true,"num":1}]'),
        ]
        for sent, expected in cases:
            with self.subTest(sent=sent):
                ws.send(sent)
                ws.send_binary(bytes([1, 2, 3]))
                ws.send_binary(bytes([4, 5, 6]))
                self.assertEqual(recv_skipping_pings(ws), expected)
                self.assertEqual(recv_skipping_pings(ws), bytes([1, 2, 3]))
                self.assertEqual(recv_skipping_pings(ws), bytes([4, 5, 6]))
        ws.close()

    def test_binary_attachments_over_polling(self):
        peer = self.peer
        sid = peer.open_polling()["sid"]
        peer.push(sid, "40")
        self.assertTrue(peer.poll(sid)[2].decode().startswith("40{"))
        peer.push(sid, '451-["message",{"_placeholder":true,"num":0}]\x1ebAQID')
        body = b""
        while b"message-back" not in body:
            body = peer.poll(sid)[2]
        packets = body.decode().split("\x1e")
        self.assertIn('451-["message-back",{"_placeholder":true,"num":0}]', packets)
        self.assertEqual(packets[-1], "bAQID")

    def test_namespace_disconnect_keeps_the_connection(self):
        ws = self.connected()
        ws.send("40/custom")
        recv_skipping_pings(ws)
        recv_skipping_pings(ws)
        ws.send("41/custom")
        ws.send('42["message","to main"]')
        self.assertEqual(recv_skipping_pings(ws), '42["message-back","to main"]')
        ws.send('42/custom,["message","ignored"]')
        ws.send('42["message","again"]')
        self.assertEqual(recv_skipping_pings(ws), '42["message-back","again"]')
        ws.close()

    def test_malformed_packets_close_the_connection(self):
        for bad in ["4abc", "42{}", '42abc["message-with-ack",1]', '42["connect"]', "40[1]", "41{}",
                    "45-[]", "4" + "[" * 5000, '451-["message",{"_placeholder":true,"num":3}]']:
            with self.subTest(packet=bad):
                ws = self.connected()
                ws.send(bad)
                if bad.startswith("451-"):
                    ws.send_binary(b"x")
                self.assertTrue(closed_within(ws, 10))

    def test_connect_timeout_closes_idle_connections(self):
        ws, _ = self.peer.open_ws()
        started = time.monotonic()
        while True:
            frame = ws.recv()
            if frame == "2":
                ws.send("3")
                continue
            self.assertEqual(frame, "1")
            break
        self.assertGreaterEqual(time.monotonic() - started, 0.4)
        self.assertTrue(closed_within(ws, 10))


if __name__ == "__main__":
    unittest.main()
