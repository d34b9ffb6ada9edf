"""Booking lifecycle over HTTP: requests, answers, the notifications they send
(stored and pushed to the realtime user room), enrichment and access."""

import re
import threading
import time
import unittest
import uuid

import socketio

from harness import ServiceTestCase
from matching_fixtures import RideRows


# The members of an embedded user: what anyone dealing with the user sees,
# what the two sides of a booking see while they ride together, and what an
# administrator sees (never the password).
PUBLIC = {"id", "name", "avatar"}
VIEWS = {
    "public": PUBLIC,
    "contact": PUBLIC | {"phone"},
    "full": PUBLIC | {"email", "phone", "role", "verified", "cnhVerified", "suspended", "createdAt", "updatedAt"},
}
NOT_AN_ANSWER = "status deve ser ACCEPTED ou REJECTED."
RIDE_FULL = "Nao ha lugar livre nesta corrida: os aceites ja ocupam todos os lugares."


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

    def assert_user_map(self, user, uid, view="public"):
        """A user embedded in a reply: its id, and the members its view allows."""
        self.assertEqual(user["id"], uid)
        self.assertEqual(set(user), VIEWS[view])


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
        self.assert_user_map(booking["ride"]["driver"], self.driver, "public")
        self.assert_user_map(booking["passenger"], self.passenger, "public")

        requested = driver_room.wait(1)
        self.assertEqual([(n["title"], n["message"], n["userId"]) for n in requested],
                         [("Nova Solicitacao!", "O passageiro Ana solicitou um par.", self.driver)])
        self.assertEqual(self.notes_of(self.driver), [("Nova Solicitacao!", "O passageiro Ana solicitou um par.")])

        r = self.request("GET", "/bookings/pending?driverId=" + self.driver, token=self.token(self.driver, "DRIVER"))
        self.assertEqual(r.status, 200, r.text)
        pending, = r.json()
        self.assertEqual(pending["id"], booking["id"])
        self.assert_user_map(pending["passenger"], self.passenger, "public")
        self.assertEqual(pending["ride"]["id"], self.ride)
        self.assertNotIn("driver", pending["ride"])

        r = self.respond(booking["id"], "ACCEPTED")
        self.assertEqual(r.status, 200, r.text)
        answered = r.json()
        self.assertEqual(answered["status"], "ACCEPTED")
        self.assertGreaterEqual(answered["updatedAt"], booking["updatedAt"])
        # Accepted on an open ride: the two sides may now phone each other.
        self.assert_user_map(answered["ride"]["driver"], self.driver, "contact")
        self.assert_user_map(answered["passenger"], self.passenger, "contact")
        self.assertEqual([(n["title"], n["message"]) for n in passenger_room.wait(1)],
                         [("Solicitacao respondida!", "O condutor Bruno ACEITOU")])

        r = self.request("GET", "/bookings/pending?driverId=" + self.driver, token=self.token(self.driver, "DRIVER"))
        self.assertEqual((r.status, r.json()), (200, []))

        r = self.request("GET", "/bookings/status?bookingId=" + booking["id"], token=self.token(self.passenger))
        self.assertEqual(r.status, 200, r.text)
        status = r.json()
        self.assertEqual(status["status"], "ACCEPTED")
        self.assert_user_map(status["ride"]["driver"], self.driver, "contact")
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
        cases = [({"bookingId": booking, "status": "TALVEZ"}, 400, NOT_AN_ANSWER),
                 ({"bookingId": booking, "status": "REQUESTED"}, 400, NOT_AN_ANSWER),
                 ({"bookingId": booking, "status": "CANCELLED"}, 400, NOT_AN_ANSWER),
                 ({"bookingId": booking, "status": "accepted"}, 400, NOT_AN_ANSWER),
                 ({"bookingId": booking}, 400, NOT_AN_ANSWER),
                 ({"bookingId": str(uuid.uuid4()), "status": "ACCEPTED"}, 404, ""),
                 ({"status": "REJECTED"}, 404, "")]
        for body, status, message in cases:
            with self.subTest(body=body):
                r = self.request("POST", "/bookings/respond", body, token=self.admin_token())
                self.assertEqual((r.status, r.json()), (status, {"message": message, "statusCode": status}))
        self.assertEqual(self.sql('SELECT status FROM "Booking" WHERE id = %s', (booking,)), [("REQUESTED",)])
        self.assertEqual(self.notes_of(self.passenger), [])

        for status in ("ACCEPTED", "ACCEPTED", "REJECTED"):
            self.assertEqual(self.respond(booking, status).status, 200)
        self.assertEqual([m for _, m in self.notes_of(self.passenger)],
                         ["O condutor Bruno ACEITOU", "O condutor Bruno ACEITOU", "O condutor Bruno REJEITOU"])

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
        # A ride of its own per call: a passenger holds one live request per ride.
        self.check(lambda t: self.request("POST", "/bookings", {
            "rideId": self.add_ride(self.driver, -23.5, -46.6, -23.6, -46.7), "passengerId": self.passenger},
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


def concurrently(calls):
    """Runs the calls at once (each on its own thread, released together) and
    returns their results in order."""
    start = threading.Barrier(len(calls))
    results = [None] * len(calls)

    def run(i):
        start.wait()
        results[i] = calls[i]()

    threads = [threading.Thread(target=run, args=(i,)) for i in range(len(calls))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return results


class BookingRulesTest(BookingRows, ServiceTestCase):
    """Who may ask for a seat on which ride, and how many seats can be given."""

    def bookings_of(self, ride):
        return self.sql('SELECT count(*) FROM "Booking" WHERE "rideId" = %s', (ride,))[0][0]

    def test_create_refusals(self):
        def on(status="OPEN", seats=1):
            return lambda: self.add_ride(self.driver, -23.5, -46.6, -23.6, -46.7, status=status, seats=seats)

        def held(status):
            def ride():
                rid = on()()
                self.insert_booking(status, ride=rid)
                return rid
            return ride

        not_open = "A corrida nao esta aberta para reservas (status atual: %s)."
        cases = [  # (case, ride maker, body changes, passenger, status, message)
            ("unknown ride", lambda: str(uuid.uuid4()), {}, None, 404, "Corrida nao encontrada."),
            ("in progress", on("IN_PROGRESS"), {}, None, 409, not_open % "IN_PROGRESS"),
            ("completed", on("COMPLETED"), {}, None, 409, not_open % "COMPLETED"),
            ("cancelled", on("CANCELLED"), {}, None, 409, not_open % "CANCELLED"),
            ("own ride", on(), {}, "driver", 409, "O condutor nao pode reservar a propria corrida."),
            ("requested before", held("REQUESTED"), {}, None, 409,
             "Voce ja tem uma solicitacao ativa nesta corrida."),
            ("accepted before", held("ACCEPTED"), {}, None, 409, "Voce ja tem uma solicitacao ativa nesta corrida."),
            ("negative share", on(), {"priceShare": -50}, None, 400,
             "priceShare deve ser um numero finito maior ou igual a 0."),
            ("pickup latitude", on(), {"pickupLat": 90.5}, None, 400, "pickupLat deve ser um numero entre -90 e 90."),
            ("pickup longitude", on(), {"pickupLng": -180.01}, None, 400,
             "pickupLng deve ser um numero entre -180 e 180."),
            ("drop-off latitude", on(), {"dropoffLat": -91}, None, 400,
             "dropoffLat deve ser um numero entre -90 e 90."),
            ("drop-off longitude", on(), {"dropoffLng": 1000}, None, 400,
             "dropoffLng deve ser um numero entre -180 e 180."),
        ]
        for case, ride_of, changes, who, status, message in cases:
            with self.subTest(case=case):
                ride = ride_of()
                before = self.bookings_of(ride)
                passenger = self.driver if who == "driver" else self.passenger
                r = self.book(passenger, rideId=ride, **changes)
                self.assertEqual((r.status, r.json()), (status, {"message": message, "statusCode": status}))
                self.assertEqual(self.bookings_of(ride), before)
        self.assertEqual(self.notes_of(self.driver), [])

    def test_create_accepts_edges_and_asks_again_after_an_answer(self):
        cases = [  # (case, booking already held, body changes)
            ("free share, corner coordinates", None,
             {"priceShare": 0, "pickupLat": -90, "pickupLng": 180, "dropoffLat": 90, "dropoffLng": -180}),
            ("rejected before", "REJECTED", {}),
            ("cancelled before", "CANCELLED", {}),
            ("no seat left: the request waits for the driver", None, {}),
        ]
        for case, held, changes in cases:
            with self.subTest(case=case):
                ride = self.add_ride(self.driver, -23.5, -46.6, -23.6, -46.7,
                                     seats=0 if case.startswith("no seat") else 1)
                if held:
                    self.insert_booking(held, ride=ride)
                r = self.book(rideId=ride, **changes)
                self.assertEqual((r.status, r.json()["status"]), (201, "REQUESTED"), r.text)

    def test_an_infinite_share_is_refused(self):
        body = ('{"rideId": "%s", "passengerId": "%s", "priceShare": 1e999}' % (self.ride, self.passenger))
        r = self.request("POST", "/bookings", body, headers={"Content-Type": "application/json"},
                         token=self.token(self.passenger))
        self.assertEqual(r.status, 400, r.text)
        self.assertEqual(self.bookings_of(self.ride), 0)

    def test_acceptances_stop_at_the_ride_capacity(self):
        self.sql('UPDATE "Ride" SET "availableSeats" = 2 WHERE id = %s', (self.ride,))
        first, second, third = (self.insert_booking(passenger=self.make_user()) for _ in range(3))
        steps = [  # (booking, answer, status, stored status afterwards)
            (first, "ACCEPTED", 200, "ACCEPTED"),
            (second, "ACCEPTED", 200, "ACCEPTED"),
            (third, "ACCEPTED", 409, "REQUESTED"),
            (first, "ACCEPTED", 200, "ACCEPTED"),  # answering again keeps its own seat
            (third, "REJECTED", 200, "REJECTED"),
            (second, "REJECTED", 200, "REJECTED"),  # a seat comes free
            (third, "ACCEPTED", 200, "ACCEPTED"),
            (second, "ACCEPTED", 409, "REJECTED"),
        ]
        for n, (booking, answer, status, stored) in enumerate(steps):
            with self.subTest(step=n):
                notes = self.sql('SELECT count(*) FROM "Notification"')[0][0]
                r = self.respond(booking, answer)
                self.assertEqual(r.status, status, r.text)
                if status == 409:
                    self.assertEqual(r.json(), {"message": RIDE_FULL, "statusCode": 409})
                    self.assertEqual(self.sql('SELECT count(*) FROM "Notification"')[0][0], notes)
                self.assertEqual(self.sql('SELECT status FROM "Booking" WHERE id = %s', (booking,)), [(stored,)])
        self.assertEqual(self.sql('SELECT "availableSeats" FROM "Ride" WHERE id = %s', (self.ride,)), [(2,)])

        full = self.add_ride(self.driver, -23.5, -46.6, -23.6, -46.7, seats=0)
        r = self.respond(self.insert_booking(ride=full), "ACCEPTED")
        self.assertEqual((r.status, r.json()["message"]), (409, RIDE_FULL))

    def test_concurrent_acceptances_of_the_last_seat(self):
        for round_ in range(3):
            with self.subTest(round=round_):
                ride = self.add_ride(self.driver, -23.5, -46.6, -23.6, -46.7, seats=1)
                bookings = [self.insert_booking(ride=ride, passenger=self.make_user()) for _ in range(6)]
                replies = concurrently([lambda b=b: self.respond(b, "ACCEPTED") for b in bookings])
                self.assertEqual(sorted(r.status for r in replies), [200] + [409] * 5)
                self.assertEqual(self.sql('SELECT count(*) FROM "Booking" WHERE "rideId" = %s '
                                          "AND status = 'ACCEPTED'", (ride,)), [(1,)])

    def test_concurrent_requests_of_one_passenger(self):
        for round_ in range(3):
            with self.subTest(round=round_):
                ride = self.add_ride(self.driver, -23.5, -46.6, -23.6, -46.7, seats=3)
                replies = concurrently([lambda: self.book(rideId=ride) for _ in range(6)])
                self.assertEqual(sorted(r.status for r in replies), [201] + [409] * 5)
                self.assertEqual(self.bookings_of(ride), 1)


class EmbeddedUsersTest(BookingRows, ServiceTestCase):
    """What each caller sees of the users a booking reply embeds."""

    def setUp(self):
        super().setUp()
        self.sql('UPDATE "User" SET phone = %s WHERE id IN (%s, %s)',
                 ("+55 11 90000-0000", self.driver, self.passenger))

    def token_of(self, who):
        return {"passenger": self.token(self.passenger), "driver": self.token(self.driver, role="DRIVER"),
                "admin": self.admin_token()}[who]

    def fresh(self, booking_status, ride_status="OPEN"):
        self.ride = self.add_ride(self.driver, -23.5, -46.6, -23.6, -46.7, status=ride_status, seats=3)
        return self.insert_booking(booking_status)

    def test_views_by_route_caller_and_state(self):
        def create(who):
            self.fresh("REJECTED")
            return self.book(token=self.token_of(who)).json()

        def pending(who):
            self.fresh("REQUESTED")
            return self.request("GET", "/bookings/pending?driverId=" + self.driver, token=self.token_of(who)).json()[0]

        def status(booking_status, ride_status):
            def call(who):
                booking = self.fresh(booking_status, ride_status)
                return self.request("GET", "/bookings/status?bookingId=" + booking, token=self.token_of(who)).json()
            return call

        def respond(answer):
            def call(who):
                return self.respond(self.fresh("REQUESTED"), answer, token=self.token_of(who)).json()
            return call

        cases = [  # (route, call, caller, view of the driver, view of the passenger; None: not embedded)
            ("create", create, "passenger", "public", "public"),
            ("create", create, "admin", "full", "full"),
            ("pending", pending, "driver", None, "public"),
            ("pending", pending, "admin", None, "full"),
            ("status requested", status("REQUESTED", "OPEN"), "passenger", "public", None),
            ("status accepted, open", status("ACCEPTED", "OPEN"), "passenger", "contact", None),
            ("status accepted, under way", status("ACCEPTED", "IN_PROGRESS"), "driver", "contact", None),
            ("status accepted, completed", status("ACCEPTED", "COMPLETED"), "passenger", "public", None),
            ("status rejected", status("REJECTED", "OPEN"), "driver", "public", None),
            ("status accepted, completed", status("ACCEPTED", "COMPLETED"), "admin", "full", None),
            ("respond accepted", respond("ACCEPTED"), "driver", "contact", "contact"),
            ("respond rejected", respond("REJECTED"), "driver", "public", "public"),
            ("respond rejected", respond("REJECTED"), "admin", "full", "full"),
        ]
        for route, call, who, driver_view, passenger_view in cases:
            with self.subTest(route=route, caller=who):
                booking = call(who)
                if driver_view:
                    self.assert_user_map(booking["ride"]["driver"], self.driver, driver_view)
                else:
                    self.assertNotIn("driver", booking["ride"])
                if passenger_view:
                    self.assert_user_map(booking["passenger"], self.passenger, passenger_view)
                else:
                    self.assertNotIn("passenger", booking)


class PendingPagesTest(BookingRows, ServiceTestCase):
    """The pending list in pages, and the statements it costs."""

    service_env = {"DB_LOG_STATEMENTS": "1"}
    BAD_LIMIT = "limit deve ser um numero inteiro entre 1 e 100."
    BAD_BEFORE = "before deve ser o updatedAt e o id da ultima solicitacao recebida, separados por virgula."

    def pending(self, query=""):
        return self.request("GET", "/bookings/pending?driverId=%s%s" % (self.driver, query),
                            token=self.token(self.driver, role="DRIVER"))

    def requests(self, count, ride=None):
        """count requests of new passengers; their updatedAt come in threes."""
        ids = [self.insert_booking(ride=ride, passenger=self.make_user()) for _ in range(count)]
        for n, bid in enumerate(ids):
            self.sql('UPDATE "Booking" SET "updatedAt" = %s::timestamptz + %s * interval \'1 second\' '
                     "+ interval '123456 microseconds' WHERE id = %s", ("2026-03-01T10:00:00Z", n // 3, bid))
        return ids

    def walk(self, limit):
        pages, before = [], None
        while True:
            query = "&limit=%d" % limit + ("&before=%s,%s" % before if before else "")
            r = self.pending(query)
            self.assertEqual(r.status, 200, r.text)
            page = r.json()
            if not page:
                return pages
            self.assertLessEqual(len(page), limit)
            pages.append(page)
            before = (page[-1]["updatedAt"], page[-1]["id"])

    def test_pages_cover_the_list_once_in_order(self):
        self.requests(8)
        whole = self.pending().json()
        self.assertEqual(len(whole), 8)
        order = [(b["updatedAt"], b["id"]) for b in whole]
        self.assertEqual(order, sorted(order, reverse=True))
        for limit in (1, 2, 3, 8, 100):
            with self.subTest(limit=limit):
                pages = self.walk(limit)
                self.assertEqual([b for page in pages for b in page], whole)
                self.assertEqual(len(pages), -(-8 // limit))
        # A cursor stays where it was when its request is answered meanwhile.
        first = self.pending("&limit=3").json()
        self.respond(first[-1]["id"], "ACCEPTED")
        rest = self.pending("&limit=100&before=%s,%s" % (first[-1]["updatedAt"], first[-1]["id"])).json()
        self.assertEqual(rest, whole[3:])

    def test_invalid_parameters(self):
        cases = [("limit=0", self.BAD_LIMIT), ("limit=101", self.BAD_LIMIT), ("limit=-1", self.BAD_LIMIT),
                 ("limit=2.5", self.BAD_LIMIT), ("limit=dez", self.BAD_LIMIT), ("limit=1e2", self.BAD_LIMIT),
                 ("before=ontem", self.BAD_BEFORE), ("before=2026-03-01T10:00:00.000Z", self.BAD_BEFORE),
                 ("before=2026-03-01T10:00:00.000Z,", self.BAD_BEFORE), ("before=,abc", self.BAD_BEFORE),
                 ("before=2026-13-01T10:00:00.000Z,abc", self.BAD_BEFORE)]
        for query, message in cases:
            with self.subTest(query=query):
                r = self.pending("&" + query)
                self.assertEqual((r.status, r.json()), (400, {"message": message, "statusCode": 400}))

    def statements_for(self, count):
        driver = self.driver = self.make_driver()
        ride = self.add_ride(driver, -23.5, -46.6, -23.6, -46.7, seats=3)
        self.requests(count, ride=ride)
        mark = len(self.service.stderr())
        self.assertEqual(len(self.pending().json()), count)
        time.sleep(0.1)
        # Statements on bookings and rides: the background rights refresh reads users only.
        return len(re.findall(r'statement on primary: .*"(Booking|Ride)"', self.service.stderr()[mark:]))

    def test_a_fixed_number_of_statements_whatever_the_length(self):
        one = self.statements_for(1)
        self.assertEqual(one, 1)
        self.assertEqual(self.statements_for(40), one)


if __name__ == "__main__":
    unittest.main()
