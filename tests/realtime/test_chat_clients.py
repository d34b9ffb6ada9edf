"""The /chat namespace of the real service, driven by real Socket.IO peers:
the official JavaScript client (npm socket.io-client 4) and Debian's
python3-socketio, over long-polling, WebSocket and the upgrade."""

import json
import os
import subprocess
import sys
import unittest
import uuid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "integration"))
from harness import Service, ServiceTestCase  # noqa: E402
from realtime_listener import PROBE, WAIT, Listener, enter_booking_room  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
NODE_CLIENT = os.path.join(HERE, "js_chat_client.mjs")


class ChatFixture(ServiceTestCase):
    def setUp(self):
        self.passenger = self.make_user(name="Ana Passageira")
        self.driver = self.make_user(role="DRIVER", name="Bruno Motorista", avatar="https://img/b.png")
        self.outsider = self.make_user()
        ride = str(uuid.uuid4())
        self.sql('INSERT INTO "Ride" (id, "driverId", "originName", "originLat", "originLng", "destName",'
                 ' "destLat", "destLng", status, "startTime", "availableSeats", price)'
                 " VALUES (%s, %s, 'A', -23.5, -46.6, 'B', -23.6, -46.7, 'OPEN', now(), 3, 12.5)",
                 (ride, self.driver))
        self.booking = str(uuid.uuid4())
        self.sql('INSERT INTO "Booking" (id, "rideId", "passengerId", "pickupName", "pickupLat", "pickupLng",'
                 ' "dropoffName", "dropoffLat", "dropoffLng", "priceShare", status)'
                 " VALUES (%s, %s, %s, 'P', -23.5, -46.6, 'D', -23.6, -46.7, 6.0, 'ACCEPTED')",
                 (self.booking, ride, self.passenger))

    def url(self):
        return "http://127.0.0.1:%d" % self.service.port

    def user(self, uid, role="PASSENGER"):
        return {"id": uid, "token": self.token(uid, role=role)}

    def messages_in_db(self):
        """Stored messages of the booking, the room probes left out."""
        return self.sql('SELECT "senderId", text FROM "ChatMessage" WHERE "bookingId" = %s'
                        ' AND left(text, %s) <> %s ORDER BY "createdAt"', (self.booking, len(PROBE), PROBE))


class OfficialJsClientTest(ChatFixture):
    def run_node(self, mode, **cfg):
        config = {"url": self.url(), "passenger": self.user(self.passenger), "driver": self.user(self.driver, "DRIVER"),
                  "bookingId": self.booking, "adminToken": self.admin_token()}
        config.update(cfg)
        proc = subprocess.run(["node", NODE_CLIENT, mode, json.dumps(config)], cwd=HERE, capture_output=True,
                              text=True, timeout=60)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        result = json.loads(proc.stdout.strip().splitlines()[-1])
        self.assertNotIn("error", result, result)
        return result

    def test_chat_over_each_transport(self):
        # The credentials in the handshake query, or in the connect's auth object alone.
        for name, transports, upgrade, credentials in [
                ("polling", ["polling"], False, "query"), ("websocket", ["websocket"], False, "query"),
                ("websocket", ["polling", "websocket"], True, "query"), ("polling", ["polling"], False, "auth")]:
            with self.subTest(transports=transports, upgrade=upgrade, credentials=credentials):
                self.sql('DELETE FROM "ChatMessage"')
                r = self.run_node("chat", transports=transports, upgrade=upgrade, credentials=credentials)
                self.assertEqual(r["transport"], name)
                self.assertEqual(r["notifyStatus"], 201)
                self.assertEqual([n["title"] for n in r["notifications"]], ["Nova reserva"])
                # Each sender is in the room: its own message twice, the other's once.
                self.assertEqual([m["text"] for m in r["passengerReceived"]],
                                 ["Oi, motorista", "Oi, motorista", "Chego em 5 min"])
                self.assertEqual([m["text"] for m in r["driverReceived"]],
                                 ["Oi, motorista", "Chego em 5 min", "Chego em 5 min"])
                first = r["driverReceived"][0]
                self.assertEqual(sorted(first), ["bookingId", "createdAt", "id", "sender", "senderId", "text"])
                self.assertEqual(first["sender"], {"id": self.passenger, "name": "Ana Passageira", "avatar": ""})
                self.assertEqual(r["passengerReceived"][2]["sender"]["avatar"], "https://img/b.png")
                self.assertRegex(first["createdAt"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")
                self.assertEqual(len(self.messages_in_db()), 2)

    def test_reconnects_after_the_server_closes_it(self):
        config = {"url": self.url(), "passenger": self.user(self.passenger), "driver": self.user(self.driver),
                  "bookingId": self.booking, "transports": ["polling", "websocket"], "upgrade": True,
                  "adminToken": self.admin_token()}
        proc = subprocess.Popen(["node", NODE_CLIENT, "reconnect", json.dumps(config)], cwd=HERE,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            self.assertEqual(proc.stdout.readline().strip(), "ready")
            port = self.service.port
            self.service.stop()
            svc = Service({"PORT": str(port), "DATABASE_URL": self.service_database_url()}, workdir=self.workdir)
            svc.port = port
            type(self).service = svc.wait_healthy()
            out, err = proc.communicate(timeout=40)
        finally:
            if proc.poll() is None:
                proc.kill()
        result = json.loads(out.strip().splitlines()[-1])
        self.assertNotIn("error", result, err)
        self.assertNotEqual(result["firstSid"], result["secondSid"])
        # The handler ran again: the user room was joined from the handshake query.
        self.assertEqual(result["notifications"], ["Depois da volta"])

    def service_database_url(self):
        from harness import database_url
        return database_url(self.dbname)


class PythonClientTest(ChatFixture):
    """python3-socketio: connect, join, send and receive; and the access rules."""

    def client(self, uid, role="PASSENGER", transport="websocket", query=None, auth=None):
        listener = Listener(self.service.port, uid, self.token(uid, role=role) if uid else None,
                            transport=transport, query=query, auth=auth)
        self.addCleanup(listener.close)
        return listener

    def send(self, listener, sender, text, encode=None):
        payload = {"bookingId": self.booking, "senderId": sender, "text": text}
        listener.emit("send:message", encode(payload) if encode else payload)

    def test_connect_join_send_receive_over_both_transports(self):
        for transport in ["polling", "websocket"]:
            with self.subTest(transport=transport):
                a = self.client(self.passenger, transport=transport)
                # The driver's credentials come in the connect's auth object alone.
                b = self.client(None, transport=transport, query="",
                                auth={"userId": self.driver, "token": self.token(self.driver, role="DRIVER")})
                enter_booking_room(self.booking, [(a, self.passenger), (b, self.driver)])
                self.send(a, self.passenger, "ola")
                # The sender hears the room and its own echo; the other one the room.
                self.assertEqual(a.texts_when(lambda t: len(t) >= 2), ["ola", "ola"])
                self.assertEqual(b.texts_when(lambda t: len(t) >= 1), ["ola"])
                self.send(b, self.driver, "oi")
                self.assertEqual(b.texts_when(lambda t: len(t) >= 3), ["ola", "oi", "oi"])
                self.assertEqual(a.texts_when(lambda t: len(t) >= 3), ["ola", "ola", "oi"])
                a.close()
                b.close()

    def test_refused_joins_and_sends(self):
        driver = self.client(self.driver, "DRIVER")
        # A second connection of the driver shows when the room holds the first.
        witness = self.client(self.driver, "DRIVER")
        enter_booking_room(self.booking, [(driver, self.driver), (witness, self.driver)])
        outsider = self.client(self.outsider)
        anonymous = self.client(None, query="")
        forged = self.client(None, query="", auth={"userId": self.passenger, "token": "bad"})
        for sio in (outsider, anonymous, forged):
            for payload in [{"bookingId": self.booking}, json.dumps({"bookingId": self.booking})]:
                sio.emit("join:booking", payload)
        passenger = self.client(self.passenger)
        for payload in [{"bookingId": 42}, {"bookingId": ""}, "nao e json", None]:
            passenger.emit("join:booking", payload)
        # Not a participant, someone else's senderId, no token: nothing is stored or sent.
        self.send(outsider, self.outsider, "intruso")
        self.send(passenger, self.driver, "falso")
        self.send(anonymous, "", "anonimo")
        self.send(forged, self.passenger, "forjado")
        # The passenger, not in the room, gets its own message once; the outsider nothing.
        self.send(passenger, self.passenger, "certo", encode=json.dumps)
        self.assertEqual(driver.texts_when(lambda t: "certo" in t), ["certo"])
        self.assertEqual(passenger.texts_when(lambda t: "certo" in t), ["certo"])
        self.assertEqual(outsider.texts() + anonymous.texts() + forged.texts(), [])
        self.assertEqual(self.messages_in_db(), [(self.passenger, "certo")])

    def test_database_refusal_is_logged_and_not_echoed(self):
        admin = self.make_user(role="ADMIN")
        sio = self.client(admin, "ADMIN")
        missing = str(uuid.uuid4())
        sio.emit("send:message", {"bookingId": missing, "senderId": admin, "text": "x"})
        line = self.service.wait_for_output(r"chat_ws: insert error: .+", stream="stderr", timeout=WAIT)
        self.assertIsNotNone(line)
        # The failed send ends with the log line: nothing was emitted before it.
        self.assertEqual(sio.texts(), [])

    def test_user_rooms(self):
        admin = self.make_user(role="ADMIN")
        own = self.client(self.passenger)
        as_admin = self.client(admin, "ADMIN", query="userId=%s&token=%s" % (self.passenger,
                                                                             self.token(admin, role="ADMIN")))
        repeated = self.client(None, query="userId=%s&userId=%s&token=%s" % (
            self.passenger, self.driver, self.token(self.passenger)))
        wrong = self.client(None, query="userId=%s&token=%s" % (self.passenger, self.token(self.driver)))
        no_user = self.client(None, query="token=%s" % self.token(self.passenger))
        bad_token = self.client(None, query="userId=%s&token=bad" % self.passenger)
        # Credentials in the connect's auth object count where the query has none;
        # a value may be a text or a list whose first element is a text.
        token = self.token(self.passenger)
        by_auth = self.client(None, query="", auth={"userId": self.passenger, "token": token})
        auth_lists = self.client(None, query="", auth={"userId": [self.passenger], "token": ["Bearer " + token]})
        mixed = self.client(None, query="userId=%s" % self.passenger, auth={"token": token})
        query_wins = self.client(None, query="userId=%s&token=bad" % self.passenger,
                                 auth={"userId": self.passenger, "token": token})
        wrong_auth = self.client(None, query="", auth={"userId": self.passenger, "token": self.token(self.driver)})
        no_auth_token = self.client(None, query="", auth={"userId": self.passenger})
        odd_auth = self.client(None, query="", auth={"userId": self.passenger, "token": {"value": token}})
        self.request("POST", "/notifications/create", {"userId": self.passenger, "title": "Oi", "message": "m"},
                     token=self.admin_token())
        for sio in (own, as_admin, repeated, by_auth, auth_lists, mixed):
            self.assertEqual(sio.titles_when(1), ["Oi"])
        for sio in (wrong, no_user, bad_token, query_wins, wrong_auth, no_auth_token, odd_auth):
            self.assertEqual(sio.notes, [])


if __name__ == "__main__":
    unittest.main()
