"""Ride matching over HTTP: configuration, publication, search, price and statistics."""

import json
import re
import threading
import unittest
import uuid

from harness import ServiceTestCase
from matching_fixtures import RideRows, haversine, north_at

SEEDED = {"pickupWeight": 30, "dropoffWeight": 20, "deviationWeight": 30, "priceWeight": 10,
          "ratingWeight": 5, "flexibilityWeight": 5, "minMatchScore": 30, "maxDeviationMeters": 500,
          "flexibilityMinutes": 30, "enableTimeMatching": False, "departureWindow": 30}
RFC3339 = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d*[1-9])?Z$")


class MatchingConfigTest(ServiceTestCase):
    def setUp(self):
        self.sql('DELETE FROM "MatchingConfig"')

    def post(self, body, token="admin"):
        if token == "admin":
            token = self.admin_token()
        return self.request("POST", "/matching/config", body, token=token)

    def test_first_read_seeds_one_row_with_the_defaults(self):
        r = self.request("GET", "/matching/config")
        self.assertEqual(r.status, 200)
        body = r.json()
        self.assertEqual(list(body), list(SEEDED) + ["updatedAt"])  # record order
        self.assertEqual({k: body[k] for k in SEEDED}, SEEDED)
        self.assertRegex(body["updatedAt"], RFC3339)
        self.assertIn(b'"pickupWeight":30,', r.body)  # plain numbers, not 30.0
        self.assertEqual(self.sql('SELECT count(*) FROM "MatchingConfig"'), [(1,)])

    def test_racing_first_reads_leave_a_single_row(self):
        for _ in range(3):
            self.sql('DELETE FROM "MatchingConfig"')
            statuses = []
            threads = [threading.Thread(target=lambda: statuses.append(
                self.request("GET", "/matching/config").status)) for _ in range(12)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            self.assertEqual(statuses, [200] * 12)
            self.assertEqual(self.sql('SELECT count(*) FROM "MatchingConfig"'), [(1,)])

    def test_update_in_fixed_key_order_ignoring_other_keys(self):
        self.request("GET", "/matching/config")
        self.sql('UPDATE "MatchingConfig" SET "updatedAt" = NULL')
        r = self.post({"departureWindow": 45, "pickupWeight": 35, "foo": 1, "id": 7,
                       "flexibilityMinutes": 12.9, "minMatchScore": "40"})
        self.assertEqual(r.status, 200, r.text)
        body = r.json()
        self.assertEqual((body["pickupWeight"], body["departureWindow"], body["flexibilityMinutes"],
                          body["minMatchScore"], body["dropoffWeight"]), (35, 45, 12, 40, 20))
        self.assertRegex(body["updatedAt"], RFC3339)
        self.assertEqual(self.sql('SELECT count(*), min(id) FROM "MatchingConfig"')[0][0], 1)

    def test_empty_body_changes_nothing(self):
        before = self.request("GET", "/matching/config").json()
        r = self.post({})
        self.assertEqual(r.status, 200)
        self.assertEqual(r.json(), before)

    def test_values_the_column_refuses(self):
        self.request("GET", "/matching/config")
        for body in ({"pickupWeight": True}, {"enableTimeMatching": 1}, {"minMatchScore": "abc"},
                     {"departureWindow": None}, {"flexibilityMinutes": 1e20}):
            r = self.post(body)
            self.assertEqual(r.status, 500, body)
            self.assertTrue(r.json()["message"].startswith("Erro ao atualizar: ERROR: "), r.text)
        self.assertEqual({k: v for k, v in self.request("GET", "/matching/config").json().items()
                          if k in SEEDED}, SEEDED)

    def test_only_administrators_may_update(self):
        user = self.make_user()
        cases = [(None, 401), ("garbage", 401), (self.token(user), 403),
                 (self.token(user, role="DRIVER"), 403)]
        for token, status in cases:
            r = self.post({"pickupWeight": 99}, token=token)
            self.assertEqual(r.status, status, token)
            if status == 401:
                self.assertEqual(r.json(), {"message": "Token invalido ou ausente.", "statusCode": 401})
        # Nothing was read or written: the table is still empty.
        self.assertEqual(self.sql('SELECT count(*) FROM "MatchingConfig"'), [(0,)])

    def test_body_that_is_not_an_object(self):
        for body in (b"x", b"[1]", b""):
            r = self.request("POST", "/matching/config", body, token=self.admin_token())
            self.assertEqual(r.status, 400)
            self.assertTrue(r.json()["message"].startswith("JSON invalido: "))


class PublishRideTest(ServiceTestCase):
    def publish(self, driver, token=None, **fields):
        body = {"driverId": driver, "originName": "Paulista", "originLat": "-23.56",
                "originLng": "-46.65", "destName": "Pinheiros", "destLat": "-23.567",
                "destLng": "-46.69", "price": "12.50"}
        body.update(fields)
        return self.request("POST", "/matching/publish", body,
                            token=token or self.token(driver, role="DRIVER"))

    def test_first_publication_creates_a_verified_scooter(self):
        driver = self.make_user(role="DRIVER")
        r = self.publish(driver)
        self.assertEqual(r.status, 201, r.text)
        ride = r.json()
        (vid, model, plate, vtype, capacity, verified), = self.sql(
            'SELECT id, model, plate, type, capacity, verified FROM "Vehicle" WHERE "driverId" = %s',
            (driver,))
        self.assertEqual((model, vtype, capacity, verified), ("Scooter Velmio", "SCOOTER", 1, True))
        self.assertRegex(plate, r"^CLP-[1-9]\d{3}$")
        self.assertEqual(ride["vehicleId"], vid)
        self.assertEqual((ride["status"], ride["availableSeats"], ride["price"], ride["originLat"]),
                         ("OPEN", 1, 12.5, -23.56))
        self.assertEqual(ride["startTime"], ride["createdAt"])
        self.assertEqual(ride["startTime"], ride["updatedAt"])
        self.assertRegex(ride["startTime"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")

        again = self.publish(driver).json()
        self.assertNotEqual(again["id"], ride["id"])
        self.assertEqual(again["vehicleId"], vid)
        self.assertEqual(self.sql('SELECT count(*) FROM "Vehicle" WHERE "driverId" = %s', (driver,)), [(1,)])

    def test_texts_that_are_not_a_place_or_a_price_are_refused(self):
        driver = self.make_user(role="DRIVER")
        coordinate = "deve ser uma %s em graus decimais com ponto"
        cases = [
            ({"originLat": "-23,5614"}, "originLat", coordinate % "latitude"),
            ({"originLat": "1000"}, "originLat", "entre -90 e 90"),
            ({"originLat": "-90.0001"}, "originLat", "entre -90 e 90"),
            ({"originLat": ""}, "originLat", coordinate % "latitude"),
            ({"originLat": " -23.5"}, "originLat", coordinate % "latitude"),
            ({"originLng": "180.5"}, "originLng", "entre -180 e 180"),
            ({"originLng": "abc"}, "originLng", coordinate % "longitude"),
            ({"destLat": "NaN"}, "destLat", coordinate % "latitude"),
            ({"destLat": "91"}, "destLat", "entre -90 e 90"),
            ({"destLng": "Infinity"}, "destLng", coordinate % "longitude"),
            ({"destLng": "-181"}, "destLng", "entre -180 e 180"),
            ({"price": "12,50"}, "price", "com ponto decimal (ex.: 12.50), zero ou mais"),
            ({"price": ""}, "price", "com ponto decimal"),
            ({"price": "-0.01"}, "price", "zero ou mais"),
            ({"price": "1e400"}, "price", "com ponto decimal"),
            ({"originName": ""}, "originName", "deve trazer o nome do local"),
            ({"destName": "   "}, "destName", "deve trazer o nome do local"),
            # The first refused member in body order is the one named.
            ({"originLat": "x", "price": "y"}, "originLat", "latitude"),
        ]
        for fields, key, expected in cases:
            with self.subTest(fields=fields):
                r = self.publish(driver, **fields)
                self.assertEqual(r.status, 400, r.text)
                message = r.json()["message"]
                self.assertTrue(message.startswith(key + " deve "), message)
                self.assertIn(expected, message)
        self.assertEqual(self.sql('SELECT count(*) FROM "Ride" WHERE "driverId" = %s', (driver,)), [(0,)])
        self.assertEqual(self.sql('SELECT count(*) FROM "Vehicle" WHERE "driverId" = %s', (driver,)), [(0,)])

    def test_values_at_the_edges_are_stored_as_sent(self):
        driver = self.make_user(role="DRIVER")
        cases = [({"price": "0"}, "price", 0), ({"price": "1e2"}, "price", 100), ({"price": "12.50"}, "price", 12.5),
                 ({"originLat": "-90"}, "originLat", -90), ({"originLat": "90"}, "originLat", 90),
                 ({"destLng": "-180"}, "destLng", -180), ({"destLng": "180.0"}, "destLng", 180),
                 ({"originLng": "-4.665e1"}, "originLng", -46.65)]
        for fields, key, want in cases:
            r = self.publish(driver, **fields)
            self.assertEqual(r.status, 201, (fields, r.text))
            self.assertEqual(r.json()[key], want, fields)

    def test_json_number_is_refused(self):
        driver = self.make_user(role="DRIVER")
        r = self.publish(driver, originLat=-23.5)
        self.assertEqual(r.status, 400)
        self.assertTrue(r.json()["message"].startswith("JSON invalido: "))
        self.assertEqual(self.sql('SELECT count(*) FROM "Ride" WHERE "driverId" = %s', (driver,)), [(0,)])
        self.assertEqual(self.sql('SELECT count(*) FROM "Vehicle" WHERE "driverId" = %s', (driver,)), [(0,)])

    def test_gate(self):
        driver = self.make_user(role="DRIVER")
        other = self.make_user(role="DRIVER")
        self.assertEqual(self.request("POST", "/matching/publish", {"driverId": driver}).status, 401)
        self.assertEqual(self.publish(driver, token=self.token(other, role="DRIVER")).status, 403)
        self.assertEqual(self.sql('SELECT count(*) FROM "Ride" WHERE "driverId" = %s', (driver,)), [(0,)])

    def test_unknown_driver_by_an_administrator(self):
        ghost = str(uuid.uuid4())
        r = self.publish(ghost, token=self.admin_token())
        self.assertEqual(r.status, 404, r.text)
        self.assertEqual(r.json(), {"message": "Usuario nao encontrado.", "statusCode": 404})
        self.assertEqual(self.sql('SELECT count(*) FROM "Vehicle" WHERE "driverId" = %s', (ghost,)), [(0,)])

    def open_rides(self, driver):
        return self.sql('SELECT count(*) FROM "Ride" WHERE "driverId" = %s AND status = \'OPEN\'', (driver,))[0][0]

    def test_at_most_twenty_open_rides_per_driver(self):
        driver = self.make_user(role="DRIVER")
        for i in range(20):
            self.assertEqual(self.publish(driver).status, 201, i)
        r = self.publish(driver)
        self.assertEqual(r.status, 429, r.text)
        self.assertIn("Limite de 20 corridas abertas por motorista", r.json()["message"])
        self.assertEqual(self.open_rides(driver), 20)
        # A ride that is no longer OPEN frees its place; other drivers have their own.
        self.sql('UPDATE "Ride" SET status = \'COMPLETED\' WHERE id = (SELECT id FROM "Ride" '
                 'WHERE "driverId" = %s LIMIT 1)', (driver,))
        self.assertEqual(self.publish(driver).status, 201)
        self.assertEqual(self.publish(driver).status, 429)
        other = self.make_user(role="DRIVER")
        self.assertEqual(self.publish(other).status, 201)


class OpenRideLimitTest(ServiceTestCase):
    service_env = {"MAX_OPEN_RIDES_PER_DRIVER": "3"}
    publish = PublishRideTest.publish

    def test_a_burst_cannot_pass_the_limit(self):
        driver = self.make_user(role="DRIVER")
        replies = []
        start = threading.Barrier(12)

        def worker():
            start.wait()
            replies.append(self.publish(driver).status)

        threads = [threading.Thread(target=worker) for _ in range(12)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(sorted(replies), [201] * 3 + [429] * 9)
        self.assertEqual(self.sql('SELECT count(*) FROM "Ride" WHERE "driverId" = %s', (driver,)), [(3,)])
        # One default vehicle, however many publications raced for it.
        self.assertEqual(self.sql('SELECT count(*) FROM "Vehicle" WHERE "driverId" = %s', (driver,)), [(1,)])


class MatchSearchTest(RideRows, ServiceTestCase):
    """Each test searches in a region of its own, far from the others."""

    region = 0

    def base(self):
        type(self).region += 1
        return -5.0 - 0.5 * self.region, -60.0

    def test_scores_and_the_3000_m_limit_inclusive(self):
        plat, plng = self.base()
        dlat, dlng = plat, plng + 0.3
        driver = self.make_driver(name="Ana")
        perfect = self.add_ride(driver, plat, plng, dlat, dlng)
        mid = self.add_ride(driver, north_at(plat, plng, 1500), plng, north_at(dlat, dlng, 1500), dlng)
        edge = self.add_ride(driver, north_at(plat, plng, 3000), plng, north_at(dlat, dlng, 3000), dlng)
        self.add_ride(driver, north_at(plat, plng, 3000, inclusive=False), plng, dlat, dlng)
        self.add_ride(driver, plat, plng, north_at(dlat, dlng, 3000, inclusive=False), dlng)
        got = self.search(plat, plng, dlat, dlng)
        self.assertEqual([(m["rideId"], m["score"], m["timeMatchScore"], m["pickupDistanceMeters"],
                           m["dropoffDistanceMeters"]) for m in got],
                         [(perfect, 99, 99, 0, 0), (mid, 90, 90, 1500, 1500), (edge, 80, 80, 3000, 3000)])
        first = got[0]
        self.assertEqual(list(first), ["rideId", "driverId", "driverName", "driverAvatar", "vehicleModel",
                                       "vehiclePlate", "originName", "destName", "price", "startTime",
                                       "score", "pickupDistanceMeters", "dropoffDistanceMeters",
                                       "driverRating", "timeMatchScore", "suggestedMeetingPoint"])
        self.assertEqual((first["driverName"], first["driverAvatar"], first["vehicleModel"],
                          first["vehiclePlate"], first["price"], first["suggestedMeetingPoint"]),
                         ("Ana", "", "Xiaomi Scooter Pro 4", "", 10, None))
        self.assertEqual(first["driverRating"], {"avg": 5, "count": 0})

    def test_which_rides_are_candidates(self):
        plat, plng = self.base()
        driver = self.make_driver()
        wanted = [self.add_ride(driver, plat, plng, plat, plng + 0.3, start="now() + interval '1 day'"),
                  self.add_ride(driver, plat, plng, plat, plng + 0.3, seats=0),
                  self.add_ride(driver, plat, plng, plat, plng + 0.3, start="now() - interval '29 days'")]
        self.add_ride(driver, plat, plng, plat, plng + 0.3, status="IN_PROGRESS")
        self.add_ride(driver, plat, plng, plat, plng + 0.3, start="now() - interval '31 days'")
        got = self.search(plat, plng, plat, plng + 0.3)
        self.assertEqual(sorted(m["rideId"] for m in got), sorted(wanted))

    def test_vehicles_ratings_and_avatar(self):
        plat, plng = self.base()
        two = self.make_driver(name="Bia", avatar="bia.png")
        self.add_vehicle(two, plate="AAA-1111")
        self.add_vehicle(two, plate="BBB-2222")
        self.add_vehicle(two, verified=False, plate="CCC-3333")
        for s in (4, 5):
            self.add_rating(two, s)
        three = self.make_driver()
        for s in (4, 4, 5):
            self.add_rating(three, s)
        r2 = self.add_ride(two, plat, plng, plat, plng + 0.3)
        r3 = self.add_ride(three, plat, plng, plat, plng + 0.3)
        got = self.search(plat, plng, plat, plng + 0.3)
        listed = sorted((m["rideId"], m["vehiclePlate"]) for m in got if m["rideId"] == r2)
        self.assertEqual(listed, sorted([(r2, "AAA-1111"), (r2, "BBB-2222")]))
        by_ride = {m["rideId"]: m for m in got}
        self.assertEqual(by_ride[r2]["driverRating"], {"avg": 4.5, "count": 2})
        self.assertEqual(by_ride[r2]["driverAvatar"], "bia.png")
        self.assertEqual(by_ride[r3]["driverRating"], {"avg": 4.3, "count": 3})
        self.assertEqual(by_ride[r3]["vehicleModel"], "Xiaomi Scooter Pro 4")

    def test_meeting_point_from_300_m_within_1200_m(self):
        # Pickup A: an active point 1200 m away (and an inactive one nearer).
        plat, plng = self.base()
        driver = self.make_driver()
        point = self.add_energy_point(north_at(plat, plng, 1200), plng, name="Perto")
        self.add_energy_point(north_at(plat, plng, 100), plng, name="Desligado", active=False)
        near = self.add_ride(driver, north_at(plat, plng, 299), plng, plat, plng + 0.3)
        far = self.add_ride(driver, north_at(plat, plng, 300, inclusive=False), plng, plat, plng + 0.3)
        got = {m["rideId"]: m for m in self.search(plat, plng, plat, plng + 0.3)}
        self.assertIsNone(got[near]["suggestedMeetingPoint"])
        mp = got[far]["suggestedMeetingPoint"]
        self.assertEqual(got[far]["pickupDistanceMeters"], 300)
        self.assertEqual(list(mp), ["address", "distanceMeters", "id", "lat", "lng", "name", "type"])
        self.assertEqual((mp["id"], mp["name"], mp["distanceMeters"], mp["lng"], mp["type"]),
                         (point, "Perto", 1200, plng, "Recarga VelmioRede"))

        # Pickup B: the nearest active point is 1201 m away.
        blat, blng = self.base()
        self.add_energy_point(north_at(blat, blng, 1200, inclusive=False) + 1e-5, blng)
        ride = self.add_ride(driver, north_at(blat, blng, 2000), blng, blat, blng + 0.3)
        got = self.search(blat, blng, blat, blng + 0.3)
        self.assertEqual([m["rideId"] for m in got], [ride])
        self.assertIsNone(got[0]["suggestedMeetingPoint"])

        # Pickup C: two points at the same distance; the first stored one wins.
        clat, clng = self.base()
        first = self.add_energy_point(north_at(clat, clng, 500), clng, name="Primeiro")
        self.add_energy_point(2 * clat - north_at(clat, clng, 500), clng, name="Segundo")
        self.add_ride(driver, north_at(clat, clng, 800), clng, clat, clng + 0.3)
        got = self.search(clat, clng, clat, clng + 0.3)
        self.assertEqual(got[0]["suggestedMeetingPoint"]["id"], first)

    def test_order_is_the_exchange_order(self):
        plat, plng = self.base()
        dlat, dlng = plat, plng + 0.3
        driver = self.make_driver()
        # Scores 80, 99, 80, 90 in storage order: the exchange gives b, d, c, a.
        a = self.add_ride(driver, north_at(plat, plng, 3000), plng, north_at(dlat, dlng, 3000), dlng, name="a")
        b = self.add_ride(driver, plat, plng, dlat, dlng, name="b")
        c = self.add_ride(driver, north_at(plat, plng, 2999.5), plng, north_at(dlat, dlng, 2999.5), dlng, name="c")
        d = self.add_ride(driver, north_at(plat, plng, 1500), plng, north_at(dlat, dlng, 1500), dlng, name="d")
        got = self.search(plat, plng, dlat, dlng)
        self.assertEqual([(m["rideId"], m["score"]) for m in got], [(b, 99), (d, 90), (c, 80), (a, 80)])

    def test_parameters_that_do_not_convert_count_as_zero(self):
        driver = self.make_driver()
        at_zero = self.add_ride(driver, 0.001, 0.001, 0.0, 0.0)
        for query in ("", "?pickupLat=abc&pickupLng=NaN&dropoffLat=Inf&dropoffLng=1e999"):
            r = self.request("GET", "/matching" + query)
            self.assertEqual(r.status, 200)
            self.assertEqual([m["rideId"] for m in r.json()], [at_zero])
        self.sql('DELETE FROM "Ride" WHERE id = %s', (at_zero,))

    def test_log_lines(self):
        plat, plng = self.base()
        self.search(plat, plng, plat, plng + 0.3)
        self.service.wait_for_output(r"MATCH DEBUG: threshold=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d) "
                                     r"rows_scanned=\d+ raw_matches=\d+", stream="stderr")


class PriceTest(RideRows, ServiceTestCase):
    def price(self, query=""):
        r = self.request("GET", "/matching/calculate-price" + query)
        self.assertEqual(r.status, 200)
        return r.json()

    def test_figures(self):
        plain = self.make_driver()
        self.add_vehicle(plain, autonomy=40, chargeCost=6)
        no_range = self.make_driver()
        self.add_vehicle(no_range, autonomy=0, chargeCost=8)
        no_cost = self.make_driver()
        self.add_vehicle(no_cost, autonomy=40, chargeCost=None)
        cases = [
            ("", {"distanceKm": 3, "pricePerKm": 0.1, "suggestedPrice": 0.3}),
            ("?distanceMeters=12345&driverId=" + plain,
             {"distanceKm": 12.35, "pricePerKm": 0.15, "suggestedPrice": 1.85}),
            ("?driverId=" + no_range, {"distanceKm": 3, "pricePerKm": 0.16, "suggestedPrice": 0.48}),
            ("?distanceMeters=1000&driverId=" + no_cost,
             {"distanceKm": 1, "pricePerKm": 0.1, "suggestedPrice": 0.1}),
            ("?distanceMeters=-1000", {"distanceKm": -1, "pricePerKm": 0.1, "suggestedPrice": -0.1}),
            ("?distanceMeters=NaN", {"distanceKm": 3, "pricePerKm": 0.1, "suggestedPrice": 0.3}),
            ("?distanceMeters=1e400", {"distanceKm": 3, "pricePerKm": 0.1, "suggestedPrice": 0.3}),
            ("?distanceMeters=abc&driverId=nobody", {"distanceKm": 3, "pricePerKm": 0.1, "suggestedPrice": 0.3}),
        ]
        for query, want in cases:
            self.assertEqual(self.price(query), want, query)

    def test_overflowing_figures_stay_valid_json(self):
        driver = self.make_driver()
        self.add_vehicle(driver, autonomy=1e-300, chargeCost=1e300)
        self.assertEqual(self.price("?driverId=" + driver),
                         {"distanceKm": 3, "pricePerKm": None, "suggestedPrice": None})


class StatsTest(RideRows, ServiceTestCase):
    def stats(self):
        r = self.request("GET", "/matching/stats")
        self.assertEqual(r.status, 200)
        return r.json()

    def test_counts(self):
        zero = {"condutoresAtivos": 0, "kmCompartilhados": 0, "ongoingTrajetos": 0, "pessoasPar": 0,
                "usuariosOnline": 0}
        self.assertEqual(self.stats(), zero)
        self.assertEqual(self.request("GET", "/matching/stats").body,
                         b'{"condutoresAtivos":0,"kmCompartilhados":0,"ongoingTrajetos":0,'
                         b'"pessoasPar":0,"usuariosOnline":0}\n')
        d1 = self.make_driver()
        d2 = self.make_driver()
        self.make_user(suspended=True)
        self.add_vehicle(d1)
        self.add_vehicle(d2, verified=False)
        self.add_ride(d1, 0, 0, 1, 1)
        self.add_ride(d1, 0, 0, 1, 1, status="IN_PROGRESS")
        self.add_ride(d2, 0, 0, 1, 1, status="COMPLETED")
        self.assertEqual(self.stats(), {"condutoresAtivos": 1, "kmCompartilhados": 6.9, "ongoingTrajetos": 1,
                                        "pessoasPar": 1, "usuariosOnline": 2})
        for _ in range(7):
            self.add_ride(d2, 0, 0, 1, 1, status="COMPLETED")
        self.assertEqual(self.stats()["kmCompartilhados"], 23)


# The same suites on the tables alone: our indexes may change how fast a
# statement runs, never whether it runs or what it returns.
class MatchingConfigOnTablesAloneTest(MatchingConfigTest):
    bare = True


class PublishRideOnTablesAloneTest(PublishRideTest):
    bare = True


class MatchSearchOnTablesAloneTest(MatchSearchTest):
    bare = True


class PriceOnTablesAloneTest(PriceTest):
    bare = True


class StatsOnTablesAloneTest(StatsTest):
    bare = True


if __name__ == "__main__":
    unittest.main()
