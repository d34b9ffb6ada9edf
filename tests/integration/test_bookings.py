"""Booking lifecycle over HTTP: requests, answers, the notifications they send
(stored and pushed to the realtime user room), enrichment and access."""

import threading
import unittest
import uuid

import socketio

from harness import ServiceTestCase
from matching_fixtures import RideRows


class Listener:
    """A python3-socketio client in a user's room, collecting notifications."""

    def __init__(self, url, user, token):
        self.notes = []
        self.arrived = threading.Event()
        self.sio = socketio.Client(reconnection=False)
        self.sio.on("notification", self._on_note, namespace="/chat")
        self.sio.connect(url + "/?userId=%s&token=%s" % (user, token), namespaces=["/chat"],
                         transports=["websocket"], socketio_path="socket.io", wait_timeout=5)

    def _on_note(self, note):
        self.notes.append(note)
        self.arrived.set()

    def wait(self, count=1):
        while len(self.notes) < count:
            self.arrived.clear()
            if len(self.notes) >= count or not self.arrived.wait(10):
                break
        return self.notes


class BookingRows(RideRows):
    def setUp(self):
        self.passenger = self.make_user(name="Ana")
        self.driver = self.make_driver(name="Bruno")
        self.outsider = self.make_user(name="Outro")
        self.ride = self.add_ride(self.driver, -23.5, -46.6, -23.6, -46.7, seats=3, price=12.5)

    def book(self, passenger=None, token=None, **fields):
        passenger = passenger or self.passenger
        body = {"rideId": self.ride, "passengerId": passenger, "pickupName": "Casa", "pickupLat": -23.51,
                "pickupLng": -46.61, "dropoffName": "Trabalho", "dropoffLat": -23.59, "dropoffLng": -46.69,
                "priceShare": 6.25}
        body.update(fields)
        return self.request("POST", "/bookings", body, token=token or self.token(passenger))

    def insert_booking(self, status="REQUESTED", ride=None, passenger=None):
        bid = str(uuid.uuid4())
        self.sql('INSERT INTO "Booking" (id, "rideId", "passengerId", "pickupName", "pickupLat", "pickupLng", '
                 '"dropoffName", "dropoffLat", "dropoffLng", "priceShare", status) '
                 "VALUES (%s, %s, %s, 'P', -23.5, -46.6, 'D', -23.6, -46.7, 5, %s::\"BookingStatus\")",
                 (bid, ride or self.ride, passenger or self.passenger, status))
        return bid

    def respond(self, booking, status="ACCEPTED", token=None):
        return self.request("POST", "/bookings/respond", {"bookingId": booking, "status": status},
                            token=token or self.token(self.driver, role="DRIVER"))

    def notes_of(self, user):
        return self.sql('SELECT title, message FROM "Notification" WHERE "userId" = %s ORDER BY "createdAt"',
                        (user,))

    def forget_user(self, user):
        """Removes a user row that other rows still name (as if it could not be read)."""
        self.sql("SET session_replication_role = replica; DELETE FROM \"User\" WHERE id = %s; "
                 "SET session_replication_role = DEFAULT", (user,))

    def assert_user_map(self, user, uid):
        self.assertEqual(user["id"], uid)
        self.assertNotIn("password", user)


class BookingLifecycleTest(BookingRows, ServiceTestCase):
    def listen(self, user, role="PASSENGER"):
        listener = Listener("http://127.0.0.1:%d" % self.service.port, user, self.token(user, role=role))
        self.addCleanup(listener.sio.disconnect)
        return listener

    def test_request_list_accept_and_read_with_pushes(self):
        driver_room = self.listen(self.driver, "DRIVER")
        passenger_room = self.listen(self.passenger)

        r = self.book()
        self.assertEqual(r.status, 201, r.text)
        booking = r.json()
        self.assertEqual({k: booking[k] for k in ("rideId", "passengerId", "pickupName", "pickupLat", "dropoffName",
                                                   "dropoffLng", "priceShare", "status")},
                         {"rideId": self.ride, "passengerId": self.passenger, "pickupName": "Casa",
                          "pickupLat": -23.51, "dropoffName": "Trabalho", "dropoffLng": -46.69,
                          "priceShare": 6.25, "status": "REQUESTED"})
        self.assertEqual(booking["ride"]["id"], self.ride)
        self.assert_user_map(booking["ride"]["driver"], self.driver)
        self.assert_user_map(booking["passenger"], self.passenger)

        requested = driver_room.wait(1)
        self.assertEqual([(n["title"], n["message"], n["userId"]) for n in requested],
                         [("Nova Solicitacao!", "O passageiro Ana solicitou um par.", self.driver)])
        self.assertEqual(self.notes_of(self.driver), [("Nova Solicitacao!", "O passageiro Ana solicitou um par.")])

        r = self.request("GET", "/bookings/pending?driverId=" + self.driver, token=self.token(self.driver, "DRIVER"))
        self.assertEqual(r.status, 200, r.text)
        pending, = r.json()
        self.assertEqual(pending["id"], booking["id"])
        self.assert_user_map(pending["passenger"], self.passenger)
        self.assertEqual(pending["ride"]["id"], self.ride)
        self.assertNotIn("driver", pending["ride"])

        r = self.respond(booking["id"], "ACCEPTED")
        self.assertEqual(r.status, 200, r.text)
        answered = r.json()
        self.assertEqual(answered["status"], "ACCEPTED")
        self.assertGreaterEqual(answered["updatedAt"], booking["updatedAt"])
        self.assert_user_map(answered["ride"]["driver"], self.driver)
        self.assert_user_map(answered["passenger"], self.passenger)
        self.assertEqual([(n["title"], n["message"]) for n in passenger_room.wait(1)],
                         [("Solicitacao respondida!", "O condutor Bruno ACEITOU")])

        r = self.request("GET", "/bookings/pending?driverId=" + self.driver, token=self.token(self.driver, "DRIVER"))
        self.assertEqual((r.status, r.json()), (200, []))

        r = self.request("GET", "/bookings/status?bookingId=" + booking["id"], token=self.token(self.passenger))
        self.assertEqual(r.status, 200, r.text)
        status = r.json()
        self.assertEqual(status["status"], "ACCEPTED")
        self.assert_user_map(status["ride"]["driver"], self.driver)
        self.assertNotIn("passenger", status)
        # The ride itself is never touched by bookings.
        self.assertEqual(self.sql('SELECT "availableSeats", status FROM "Ride" WHERE id = %s', (self.ride,)),
                         [(3, "OPEN")])

    def test_requested_text_by_passenger_name(self):
        cases = [("Ana", "O passageiro Ana solicitou um par."),
                 ("", "O passageiro Passageiro solicitou um par."),
                 (None, "O passageiro Passageiro solicitou um par.")]
        for name, message in cases:
            with self.subTest(name=name):
                driver = self.make_driver(name="Dono")
                self.ride = self.add_ride(driver, -23.5, -46.6, -23.6, -46.7)
                passenger = self.make_user(name=name)
                self.assertEqual(self.book(passenger).status, 201)
                self.assertEqual(self.notes_of(driver), [("Nova Solicitacao!", message)])

    def test_requested_text_when_the_passenger_row_is_missing(self):
        ghost = str(uuid.uuid4())
        self.sql('ALTER TABLE "Booking" DISABLE TRIGGER ALL')
        try:
            r = self.book(ghost)
        finally:
            self.sql('ALTER TABLE "Booking" ENABLE TRIGGER ALL')
        self.assertEqual(r.status, 201, r.text)
        self.assertNotIn("passenger", r.json())
        self.assertEqual(self.notes_of(self.driver),
                         [("Nova Solicitacao!", "O passageiro Passageiro solicitou um par.")])

    def test_answered_text_by_driver_name_and_status(self):
        cases = [("Bruno", "ACCEPTED", "O condutor Bruno ACEITOU"),
                 ("Bruno", "REJECTED", "O condutor Bruno REJEITOU"),
                 ("Bruno", "CANCELLED", "O condutor Bruno REJEITOU"),
                 ("", "ACCEPTED", "O condutor  ACEITOU"),
                 (None, "ACCEPTED", "O condutor ACEITOU"),
                 ("missing", "ACCEPTED", "O condutor ACEITOU")]
        admin = self.admin_token()
        for name, status, message in cases:
            with self.subTest(name=name, status=status):
                driver = self.make_driver(name=name)
                passenger = self.make_user()
                booking = self.insert_booking(ride=self.add_ride(driver, -23.5, -46.6, -23.6, -46.7),
                                              passenger=passenger)
                if name == "missing":
                    self.forget_user(driver)
                r = self.respond(booking, status, token=admin)
                self.assertEqual(r.status, 200, r.text)
                self.assertEqual("driver" in r.json()["ride"], name != "missing")
                self.assertEqual(self.notes_of(passenger), [("Solicitacao respondida!", message)])

    def test_respond_refusals_and_repeats(self):
        booking = self.insert_booking()
        for body in ({"bookingId": booking, "status": "TALVEZ"}, {"bookingId": str(uuid.uuid4()), "status": "ACCEPTED"},
                     {}):
            r = self.request("POST", "/bookings/respond", body, token=self.admin_token())
            self.assertEqual((r.status, r.json()), (404, {"message": "", "statusCode": 404}), body)
        self.assertEqual(self.sql('SELECT status FROM "Booking" WHERE id = %s', (booking,)), [("REQUESTED",)])
        self.assertEqual(self.notes_of(self.passenger), [])

        for status in ("ACCEPTED", "ACCEPTED", "REQUESTED"):
            self.assertEqual(self.respond(booking, status).status, 200)
        self.assertEqual([m for _, m in self.notes_of(self.passenger)],
                         ["O condutor Bruno ACEITOU", "O condutor Bruno ACEITOU", "O condutor Bruno REJEITOU"])

    def test_create_is_open_to_any_ride_and_refuses_unknown_rows(self):
        closed = self.add_ride(self.driver, -23.5, -46.6, -23.6, -46.7, status="COMPLETED", seats=0)
        r = self.book(rideId=closed)
        self.assertEqual((r.status, r.json()["status"]), (201, "REQUESTED"))
        self.assertEqual(self.sql('SELECT "availableSeats", status FROM "Ride" WHERE id = %s', (closed,)),
                         [(0, "COMPLETED")])

        before = self.sql('SELECT count(*) FROM "Notification"')
        r = self.book(rideId=str(uuid.uuid4()))
        self.assertEqual(r.status, 500)
        self.assertTrue(r.json()["message"].startswith("Erro: ERROR: "), r.text)
        self.assertIn("(SQLSTATE 23503)", r.json()["message"])
        self.assertEqual(self.sql('SELECT count(*) FROM "Notification"'), before)

        self.assertEqual(self.book(pickupLat="-23.5").status, 400)

    def test_pending_lists_requested_bookings_of_that_driver_only(self):
        mine = self.insert_booking("REQUESTED")
        self.insert_booking("ACCEPTED")
        other_driver = self.make_driver()
        self.insert_booking("REQUESTED", ride=self.add_ride(other_driver, -23.5, -46.6, -23.6, -46.7))
        r = self.request("GET", "/bookings/pending?driverId=" + self.driver, token=self.token(self.driver, "DRIVER"))
        self.assertEqual([b["id"] for b in r.json()], [mine])

    def test_status_of_an_unknown_booking(self):
        for query in ("?bookingId=" + str(uuid.uuid4()), ""):
            r = self.request("GET", "/bookings/status" + query, token=self.admin_token())
            self.assertEqual((r.status, r.json()), (404, {"message": "", "statusCode": 404}))


class BookingAccessTest(BookingRows, ServiceTestCase):
    """Who may call each booking route: no token, another user, each party, an administrator."""

    WHO = ["nobody", "outsider", "passenger", "driver", "admin"]

    def token_of(self, who):
        return {"nobody": None, "outsider": self.token(self.outsider), "passenger": self.token(self.passenger),
                "driver": self.token(self.driver, role="DRIVER"), "admin": self.admin_token()}[who]

    def check(self, call, expected):
        for who, status in zip(self.WHO, expected):
            with self.subTest(who=who):
                r = call(self.token_of(who))
                self.assertEqual(r.status, status, r.text)
                if status == 401:
                    self.assertEqual(r.json()["message"], "Token invalido ou ausente.")
                if status == 403:
                    self.assertEqual(r.json()["message"], "Acesso negado.")

    def test_create(self):
        self.check(lambda t: self.request("POST", "/bookings", {"rideId": self.ride, "passengerId": self.passenger},
                                          token=t), [401, 403, 201, 403, 201])

    def test_pending(self):
        self.check(lambda t: self.request("GET", "/bookings/pending?driverId=" + self.driver, token=t),
                   [401, 403, 403, 200, 200])

    def test_status(self):
        booking = self.insert_booking()
        self.check(lambda t: self.request("GET", "/bookings/status?bookingId=" + booking, token=t),
                   [401, 403, 200, 200, 200])

    def test_respond(self):
        booking = self.insert_booking()
        self.check(lambda t: self.respond(booking, "REJECTED", token=t) if t else
                   self.request("POST", "/bookings/respond", {"bookingId": booking, "status": "REJECTED"}),
                   [401, 403, 403, 200, 200])
        # Refused callers changed nothing: only the driver's and the admin's answers were stored.
        self.assertEqual(len(self.notes_of(self.passenger)), 2)


if __name__ == "__main__":
    unittest.main()
