"""A booking's chat over HTTP: the history and sending without a realtime connection."""

import unittest
import uuid

from harness import ServiceTestCase, sign_token, start_service
from realtime_listener import Listener


class ChatHistoryTest(ServiceTestCase):
    def setUp(self):
        self.sql('DELETE FROM "ChatMessage"')
        self.passenger = self.make_user(name="Ana Passageira")  # no avatar
        self.driver = self.make_user(role="DRIVER", name="Bruno", avatar="https://img/b.png")
        self.outsider = self.make_user()
        self.admin = self.make_user(role="ADMIN")
        ride = str(uuid.uuid4())
        self.sql('INSERT INTO "Ride" (id, "driverId", "originName", "originLat", "originLng", "destName",'
                 ' "destLat", "destLng", status, "startTime", "availableSeats", price)'
                 " VALUES (%s, %s, 'A', -23.5, -46.6, 'B', -23.6, -46.7, 'OPEN', now(), 3, 12.5)",
                 (ride, self.driver))
        self.booking = str(uuid.uuid4())
        self.sql('INSERT INTO "Booking" (id, "rideId", "passengerId", "pickupName", "pickupLat", "pickupLng",'
                 ' "dropoffName", "dropoffLat", "dropoffLng", "priceShare", status)'
                 " VALUES (%s, %s, %s, 'P', -23.5, -46.6, 'D', -23.6, -46.7, 6.0, 'REQUESTED')",
                 (self.booking, ride, self.passenger))
        self.callers = {
            "passenger": (self.passenger, self.token(self.passenger)),
            "driver": (self.driver, self.token(self.driver, role="DRIVER")),
            "outsider": (self.outsider, self.token(self.outsider)),
            "admin": (self.admin, self.token(self.admin, role="ADMIN")),
        }

    def message(self, sender, text, age):
        self.sql('INSERT INTO "ChatMessage" (id, "bookingId", "senderId", text, "createdAt") '
                 "VALUES (%s, %s, %s, %s, now() - %s::interval)", (str(uuid.uuid4()), self.booking, sender, text, age))

    def history(self, token, booking=None):
        return self.request("GET", "/chat/messages?bookingId=" + (self.booking if booking is None else booking),
                            token=token)

    def send(self, caller, sender=None, booking=None, text="oi"):
        uid, token = self.callers[caller] if caller else (None, None)
        body = {"bookingId": self.booking if booking is None else booking, "senderId": sender or uid, "text": text}
        return self.request("POST", "/chat/send", body, token=token)

    def test_history_is_oldest_first_with_the_sender_object(self):
        self.message(self.driver, "segunda", "2 minutes")
        self.message(self.passenger, "primeira", "1 hour")
        self.message(self.driver, "terceira", "1 second")
        nameless = self.make_user(name=None)
        self.message(nameless, "sem nome", "1 day")
        # A message whose sender has no user row is not listed.
        with self.db().cursor() as cur:
            cur.execute("SET session_replication_role = replica")
            try:
                self.message(str(uuid.uuid4()), "orfa", "30 minutes")
            finally:
                cur.execute("SET session_replication_role = DEFAULT")

        r = self.history(self.callers["passenger"][1])
        self.assertEqual(r.status, 200, r.text)
        got = r.json()
        self.assertEqual([m["text"] for m in got], ["sem nome", "primeira", "segunda", "terceira"])
        for m in got:
            self.assertEqual(sorted(m), ["bookingId", "createdAt", "id", "sender", "senderId", "text"])
            self.assertEqual(m["sender"]["id"], m["senderId"])
        self.assertEqual(got[0]["sender"], {"id": nameless})
        self.assertEqual(got[1]["sender"], {"id": self.passenger, "name": "Ana Passageira"})
        self.assertEqual(got[2]["sender"], {"id": self.driver, "name": "Bruno", "avatar": "https://img/b.png"})

    def test_sent_message_is_stored_replied_and_listed(self):
        r = self.send("passenger", text="Estou na esquina")
        self.assertEqual(r.status, 201, r.text)
        sent = r.json()
        self.assertEqual(sorted(sent), ["bookingId", "createdAt", "id", "sender", "senderId", "text"])
        self.assertEqual((sent["bookingId"], sent["senderId"], sent["text"]),
                         (self.booking, self.passenger, "Estou na esquina"))
        # The reply writes a missing avatar as "", the history leaves it out.
        self.assertEqual(sent["sender"], {"id": self.passenger, "name": "Ana Passageira", "avatar": ""})
        listed, = self.history(self.callers["driver"][1]).json()
        self.assertEqual(listed, dict(sent, sender={"id": self.passenger, "name": "Ana Passageira"}))

    def test_http_send_is_not_emitted_in_the_booking_room(self):
        driver = Listener(self.service.port, self.driver, self.callers["driver"][1])
        self.addCleanup(driver.close)
        passenger = Listener(self.service.port, self.passenger, self.callers["passenger"][1])
        self.addCleanup(passenger.close)
        driver.emit("join:booking", {"bookingId": self.booking})

        def over_the_channel(text):
            passenger.emit("send:message", {"bookingId": self.booking, "senderId": self.passenger, "text": text})

        # The join completes on its own time: once the driver hears the room, it is in it.
        for _ in range(20):
            over_the_channel("antes")
            if driver.heard("antes", 0.5):
                break
        self.assertEqual(self.send("passenger", text="pelo http").status, 201)
        over_the_channel("depois")
        texts = [m["text"] for m in driver.messages_until("depois")]
        self.assertEqual([t for t in texts if t != "antes"], ["depois"])

    def test_history_access(self):
        self.message(self.passenger, "oi", "1 minute")
        cases = [
            ("no token", None, None, 401, "Token invalido ou ausente."),
            ("bad token", "abc", None, 401, "Token invalido ou ausente."),
            ("no token, empty bookingId", None, "", 401, "Token invalido ou ausente."),
            ("outsider", self.callers["outsider"][1], None, 403, "Acesso negado."),
            ("outsider, unknown booking", self.callers["outsider"][1], str(uuid.uuid4()), 403, "Acesso negado."),
            ("outsider, empty bookingId", self.callers["outsider"][1], "", 200, []),
            ("passenger", self.callers["passenger"][1], None, 200, ["oi"]),
            ("driver", self.callers["driver"][1], None, 200, ["oi"]),
            ("admin", self.callers["admin"][1], None, 200, ["oi"]),
            ("admin, unknown booking", self.callers["admin"][1], str(uuid.uuid4()), 200, []),
        ]
        for name, token, booking, status, expected in cases:
            with self.subTest(name):
                r = self.history(token, booking)
                self.assertEqual(r.status, status, r.text)
                if status == 200:
                    self.assertEqual([m["text"] for m in r.json()], expected)
                else:
                    self.assertEqual(r.json()["message"], expected)
        r = self.request("GET", "/chat/messages", token=self.callers["outsider"][1])
        self.assertEqual((r.status, r.json()), (200, []))

    def test_send_access(self):
        cases = [
            ("no token", None, None, 401, "Token invalido ou ausente."),
            ("someone else's senderId", "passenger", self.driver, 403, "Acesso negado."),
            ("outsider as itself", "outsider", None, 403, "Acesso negado."),
            ("passenger", "passenger", None, 201, None),
            ("driver", "driver", None, 201, None),
            ("admin as itself", "admin", None, 201, None),
            ("admin for the passenger", "admin", self.passenger, 201, None),
        ]
        for name, caller, sender, status, message in cases:
            with self.subTest(name):
                r = self.send(caller, sender=sender or (None if caller else self.passenger), text=name)
                self.assertEqual(r.status, status, r.text)
                stored = self.sql('SELECT count(*) FROM "ChatMessage" WHERE text = %s', (name,))[0][0]
                self.assertEqual(stored, 1 if status == 201 else 0)
                if message:
                    self.assertEqual(r.json()["message"], message)

    def test_send_naming_rows_that_do_not_exist(self):
        cases = [({"booking": str(uuid.uuid4())}, "Reserva nao encontrada."),
                 ({"sender": str(uuid.uuid4())}, "Usuario nao encontrado.")]
        for names, message in cases:
            with self.subTest(names=names):
                r = self.send("admin", **names)
                self.assertEqual(r.json(), {"message": message, "statusCode": 404})
        self.assertEqual(self.sql('SELECT count(*) FROM "ChatMessage"'), [(0,)])

    def add_at(self, text, at):
        mid = str(uuid.uuid4())
        self.sql('INSERT INTO "ChatMessage" (id, "bookingId", "senderId", text, "createdAt") '
                 "VALUES (%s, %s, %s, %s, timestamp '2026-06-01 12:00:00' + %s::interval)",
                 (mid, self.booking, self.passenger, text, at))
        return mid

    def history_page(self, query):
        r = self.request("GET", "/chat/messages?bookingId=%s&%s" % (self.booking, query),
                         token=self.callers["driver"][1])
        self.assertEqual(r.status, 200, r.text)
        return r.json()

    def test_pages_walk_back_from_the_newest_oldest_first_within_each(self):
        for i, at in enumerate(["0 s", "1 s", "1 s", "1 s", "2 s", "3 s", "3 s"]):
            self.add_at("m%d" % i, at)
        whole = self.history(self.callers["driver"][1]).json()
        self.assertEqual(len(whole), 7)
        for limit in (1, 2, 3, 7, 100):
            with self.subTest(limit=limit):
                pages, query = [], "limit=%d" % limit
                while True:
                    page = self.history_page(query)
                    self.assertLessEqual(len(page), limit)
                    if not page:
                        break
                    self.assertEqual(page, sorted(page, key=lambda m: (m["createdAt"], m["id"])))
                    pages = page + pages
                    query = "limit=%d&before=%s" % (limit, page[0]["id"])
                self.assertEqual(pages, whole)
        self.assertEqual(self.history_page("limit=2"), whole[-2:])
        self.assertEqual(self.history_page("before=" + whole[3]["id"]), whole[:3])

    def test_page_parameters_that_are_refused(self):
        other_booking = str(uuid.uuid4())
        self.sql('INSERT INTO "Booking" (id, "rideId", "passengerId", "pickupName", "pickupLat", "pickupLng",'
                 ' "dropoffName", "dropoffLat", "dropoffLng", "priceShare", status)'
                 ' SELECT %s, "rideId", "passengerId", \'P\', 0, 0, \'D\', 0, 0, 1, \'REQUESTED\''
                 ' FROM "Booking" WHERE id = %s', (other_booking, self.booking))
        elsewhere = str(uuid.uuid4())
        self.sql('INSERT INTO "ChatMessage" (id, "bookingId", "senderId", text) VALUES (%s, %s, %s, %s)',
                 (elsewhere, other_booking, self.passenger, "noutra"))
        limit = "limit deve ser um numero inteiro de 1 a 100."
        cases = [("limit=0", limit), ("limit=101", limit), ("limit=dez", limit), ("limit=-3", limit),
                 ("before=", "before deve ser o id do ultimo elemento ja recebido."),
                 ("before=" + str(uuid.uuid4()), "before deve ser o id de uma mensagem desta reserva."),
                 ("before=" + elsewhere, "before deve ser o id de uma mensagem desta reserva.")]
        for query, message in cases:
            with self.subTest(query=query):
                r = self.request("GET", "/chat/messages?bookingId=%s&%s" % (self.booking, query),
                                 token=self.callers["passenger"][1])
                self.assertEqual(r.json(), {"message": message, "statusCode": 400})


class ChatWithoutDatabaseTest(unittest.TestCase):
    """A participant check that cannot reach the database is the database's
    unavailability (503), not a refusal of the caller."""

    @classmethod
    def setUpClass(cls):
        cls.service = start_service({"DATABASE_URL": "postgresql://u:p@127.0.0.1:1/none?connect_timeout=1"})

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()

    def test_history_and_send_answer_503(self):
        user = str(uuid.uuid4())
        token = sign_token(user)
        booking = str(uuid.uuid4())
        for method, path, body in [("GET", "/chat/messages?bookingId=" + booking, None),
                                   ("POST", "/chat/send", {"bookingId": booking, "senderId": user, "text": "oi"})]:
            r = self.service.request(method, path, body, token=token)
            self.assertEqual(r.status, 503, (path, r.text))
            self.assertEqual(r.json()["message"], "Servico temporariamente indisponivel, tente novamente.")
            self.assertEqual(r.header("Retry-After"), "1")


if __name__ == "__main__":
    unittest.main()
