"""Trips started and completed by their driver, ride share links with and
without a configured site, and each user's one live position."""

import re
import threading
import time
import unittest
import uuid

from harness import ServiceTestCase, database_url, start_service
from matching_fixtures import RideRows

SHARE_BASE = "https://velmio.example"
NOT_FOUND = {"message": "", "statusCode": 404}


class TripRows(RideRows):
    def setUp(self):
        self.driver = self.make_driver(name="Bruno")
        self.passenger = self.make_user(name="Ana")
        self.outsider = self.make_user()
        self.ride = self.add_ride(self.driver, -23.5, -46.6, -23.6, -46.7, name="Centro", start="now()", price=18.5)
        self.sql('UPDATE "Ride" SET "destName" = %s WHERE id = %s', ("Aeroporto", self.ride))

    def token_of(self, who):
        return {"nobody": None, "outsider": self.token(self.outsider), "passenger": self.token(self.passenger),
                "driver": self.token(self.driver, role="DRIVER"), "admin": self.admin_token()}[who]

    def book(self, status, passenger=None, ride=None):
        self.sql('INSERT INTO "Booking" (id, "rideId", "passengerId", "pickupName", "pickupLat", "pickupLng", '
                 '"dropoffName", "dropoffLat", "dropoffLng", "priceShare", status) '
                 "VALUES (%s, %s, %s, 'P', 0, 0, 'D', 0, 0, 5, %s::\"BookingStatus\")",
                 (str(uuid.uuid4()), ride or self.ride, passenger or self.passenger, status))

    def ride_state(self):
        return self.sql('SELECT status FROM "Ride" WHERE id = %s', (self.ride,))[0][0]


class TripsTest(TripRows, ServiceTestCase):
    service_env = {"SHARE_BASE_URL": SHARE_BASE}

    def move(self, path, ride=None, who="driver"):
        return self.request("POST", path, {"rideId": ride or self.ride}, token=self.token_of(who))

    def set_state(self, state):
        self.sql('UPDATE "Ride" SET status = %s::"RideStatus" WHERE id = %s', (state, self.ride))

    def test_trips_move_forward_only(self):
        self.book("ACCEPTED")
        start, complete = "/rides/start-trip", "/rides/complete-trip"
        cases = [  # (path, state before, status, state after)
            (start, "OPEN", 200, "IN_PROGRESS"),
            (start, "IN_PROGRESS", 409, "IN_PROGRESS"),
            (start, "COMPLETED", 409, "COMPLETED"),
            (start, "CANCELLED", 409, "CANCELLED"),
            (complete, "IN_PROGRESS", 200, "COMPLETED"),
            (complete, "OPEN", 409, "OPEN"),
            (complete, "COMPLETED", 409, "COMPLETED"),
            (complete, "CANCELLED", 409, "CANCELLED"),
        ]
        for path, before, status, after in cases:
            with self.subTest(path=path, before=before):
                self.set_state(before)
                stamp = self.sql('SELECT "updatedAt" FROM "Ride" WHERE id = %s', (self.ride,))[0][0]
                r = self.move(path)
                self.assertEqual(r.status, status, r.text)
                if status == 200:
                    ride = r.json()
                    self.assertEqual((ride["id"], ride["status"], ride["driverId"]), (self.ride, after, self.driver))
                else:
                    wanted = "OPEN" if path == start else "IN_PROGRESS"
                    verb = "iniciada" if path == start else "concluida"
                    self.assertEqual(r.json()["message"],
                                     "So uma corrida %s pode ser %s; status atual: %s." % (wanted, verb, before))
                    self.assertEqual(self.sql('SELECT "updatedAt" FROM "Ride" WHERE id = %s', (self.ride,))[0][0],
                                     stamp)
                self.assertEqual(self.ride_state(), after)
        self.assertEqual(self.sql('SELECT status FROM "Booking" WHERE "rideId" = %s', (self.ride,)), [("ACCEPTED",)])

    def test_two_calls_at_once_move_the_ride_once(self):
        for path, before in (("/rides/start-trip", "OPEN"), ("/rides/complete-trip", "IN_PROGRESS")):
            with self.subTest(path=path):
                self.set_state(before)
                start = threading.Barrier(6)
                statuses = []

                def call():
                    start.wait()
                    statuses.append(self.move(path).status)

                threads = [threading.Thread(target=call) for _ in range(6)]
                for t in threads:
                    t.start()
                for t in threads:
                    t.join()
                self.assertEqual(sorted(statuses), [200] + [409] * 5)

    def test_unknown_ride_or_empty_body_is_not_found(self):
        for path in ("/rides/start-trip", "/rides/complete-trip"):
            for body in ({"rideId": str(uuid.uuid4())}, {}):
                r = self.request("POST", path, body, token=self.admin_token())
                self.assertEqual((r.status, r.json()), (404, NOT_FOUND), (path, body))
            self.assertEqual(self.request("POST", path, "{", token=self.admin_token()).status, 400)

    def test_access_to_start_and_complete(self):
        expected = {"nobody": 401, "outsider": 403, "passenger": 403, "driver": 200, "admin": 200}
        self.book("ACCEPTED")
        for path, before in (("/rides/start-trip", "OPEN"), ("/rides/complete-trip", "IN_PROGRESS")):
            for who, status in expected.items():
                with self.subTest(path=path, who=who):
                    self.set_state(before)
                    r = self.move(path, who=who)
                    self.assertEqual(r.status, status, r.text)
                    if status >= 400:
                        self.assertEqual(r.json()["message"],
                                         "Token invalido ou ausente." if status == 401 else "Acesso negado.")
                        self.assertEqual(self.ride_state(), before)

    def test_share_with_a_site(self):
        r = self.request("POST", "/rides/share", {"rideId": self.ride})
        self.assertEqual(r.status, 200, r.text)
        share = r.json()
        url = SHARE_BASE + "/ride/" + self.ride
        self.assertEqual(share["shareUrl"], url)
        self.assertEqual(share["shareText"], "Estou viajando com VELMIO! De Centro para Aeroporto. Acompanhe: " + url)
        ride = share["ride"]
        self.assertEqual((ride["origin"], ride["destination"], ride["driverName"], ride["price"]),
                         ("Centro", "Aeroporto", "Bruno", 18.5))
        self.assertRegex(ride["startTime"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")
        self.assertIsNone(self.service.wait_for_output("SHARE_BASE_URL", stream="stderr", timeout=0))

    def test_share_without_driver_name_or_driver_row(self):
        for name in (None, "missing"):
            with self.subTest(name=name):
                driver = self.make_driver(name=name)
                ride = self.add_ride(driver, -23.5, -46.6, -23.6, -46.7)
                if name == "missing":
                    self.sql("SET session_replication_role = replica; DELETE FROM \"User\" WHERE id = %s; "
                             "SET session_replication_role = DEFAULT", (driver,))
                r = self.request("POST", "/rides/share", {"rideId": ride})
                self.assertEqual((r.status, r.json()["ride"]["driverName"]), (200, ""))

    def test_share_of_an_unknown_ride(self):
        for body in ({"rideId": str(uuid.uuid4())}, {}):
            r = self.request("POST", "/rides/share", body)
            self.assertEqual((r.status, r.json()), (404, NOT_FOUND))


class ShareWithoutSiteTest(TripRows, ServiceTestCase):
    service_env = {"SHARE_BASE_URL": ""}

    def test_text_without_a_link_and_a_start_up_line(self):
        r = self.request("POST", "/rides/share", {"rideId": self.ride})
        self.assertEqual(r.status, 200, r.text)
        share = r.json()
        self.assertEqual((share["shareUrl"], share["shareText"]),
                         ("", "Estou viajando com VELMIO! De Centro para Aeroporto."))
        self.assertEqual(share["ride"]["driverName"], "Bruno")
        self.assertIsNotNone(self.service.wait_for_output(r"SHARE_BASE_URL is not set", stream="stderr"))

    def test_a_second_service_with_a_site_links_the_same_ride(self):
        svc = start_service({"DATABASE_URL": database_url(self.dbname), "SHARE_BASE_URL": SHARE_BASE})
        try:
            share = svc.request("POST", "/rides/share", {"rideId": self.ride}).json()
        finally:
            svc.stop()
        self.assertEqual(share["shareUrl"], SHARE_BASE + "/ride/" + self.ride)


class PositionsTest(TripRows, ServiceTestCase):
    def update(self, user, lat, lng, token=None):
        return self.request("POST", "/positions/update", {"userId": user, "lat": lat, "lng": lng},
                            token=token or self.token(user))

    def read(self, user, who):
        return self.request("GET", "/positions?userId=" + user, token=self.token_of(who))

    def test_second_update_keeps_the_first_id(self):
        r = self.update(self.passenger, -23.5, -46.6)
        self.assertEqual(r.status, 200, r.text)
        first = r.json()
        self.assertEqual((first["userId"], first["lat"], first["lng"]), (self.passenger, -23.5, -46.6))
        time.sleep(0.01)
        second = self.update(self.passenger, -23.51, -46.61).json()
        self.assertEqual((second["id"], second["lat"], second["lng"]), (first["id"], -23.51, -46.61))
        self.assertGreater(second["updatedAt"], first["updatedAt"])
        self.assertEqual(self.sql('SELECT id, lat, lng FROM "UserPosition" WHERE "userId" = %s', (self.passenger,)),
                         [(first["id"], -23.51, -46.61)])
        self.assertEqual(self.read(self.passenger, "passenger").json(), second)

    def test_update_refusals(self):
        ghost = str(uuid.uuid4())
        r = self.update(ghost, 1, 2, token=self.admin_token())
        self.assertEqual(r.json(), {"message": "Usuario nao encontrado.", "statusCode": 404})
        cases = [({"userId": self.passenger, "lat": "-23.5"}, self.token(self.passenger), 400),
                 ({"userId": self.passenger, "lat": 1}, None, 401),
                 ({"userId": self.passenger, "lat": 1}, self.token(self.outsider), 403)]
        for body, token, status in cases:
            self.assertEqual(self.request("POST", "/positions/update", body, token=token).status, status, body)
        self.assertEqual(self.sql('SELECT count(*) FROM "UserPosition" WHERE "userId" IN (%s, %s)',
                                  (self.passenger, ghost)), [(0,)])

    def test_read_without_a_position_is_null(self):
        r = self.read(self.outsider, "outsider")
        self.assertEqual((r.status, r.body), (200, b"null\n"))

    def test_who_may_read_a_position(self):
        self.update(self.driver, -23.5, -46.6, token=self.token(self.driver, "DRIVER"))
        self.update(self.passenger, -23.4, -46.5)
        cases = [  # (booking between them, ride state, whose position, reader, status)
            (None, "OPEN", "driver", "nobody", 401),
            (None, "OPEN", "driver", "driver", 200),
            (None, "COMPLETED", "driver", "driver", 200),
            (None, "OPEN", "driver", "admin", 200),
            ("ACCEPTED", "COMPLETED", "driver", "admin", 200),
            (None, "OPEN", "driver", "outsider", 403),
            ("REQUESTED", "OPEN", "driver", "passenger", 403),
            ("REQUESTED", "OPEN", "passenger", "driver", 403),
            ("ACCEPTED", "OPEN", "driver", "passenger", 200),
            ("ACCEPTED", "OPEN", "passenger", "driver", 200),
            ("ACCEPTED", "IN_PROGRESS", "driver", "passenger", 200),
            ("ACCEPTED", "IN_PROGRESS", "passenger", "driver", 200),
            ("ACCEPTED", "OPEN", "driver", "outsider", 403),
            # After the trip the two are strangers again.
            ("ACCEPTED", "COMPLETED", "driver", "passenger", 403),
            ("ACCEPTED", "COMPLETED", "passenger", "driver", 403),
            ("ACCEPTED", "CANCELLED", "driver", "passenger", 403),
            ("REJECTED", "IN_PROGRESS", "driver", "passenger", 403),
        ]
        for booking, state, whose, reader, status in cases:
            with self.subTest(booking=booking, state=state, whose=whose, reader=reader):
                self.sql('DELETE FROM "Booking"')
                self.sql('UPDATE "Ride" SET status = %s::"RideStatus" WHERE id = %s', (state, self.ride))
                if booking:
                    self.book(booking)
                r = self.read(getattr(self, whose), reader)
                self.assertEqual(r.status, status, r.text)
                if status == 200:
                    self.assertEqual(r.json()["userId"], getattr(self, whose))
                elif status == 403:
                    self.assertEqual(r.json()["message"], "Acesso negado.")


if __name__ == "__main__":
    unittest.main()
