"""GET /admin/dashboard: the headline counts, the match rate and every table
the panel edits, each row with the rows it refers to."""

import unittest

from admin_fixtures import AdminRows
from harness import ServiceTestCase

KEYS = {"totalUsers", "totalDrivers", "totalVehicles", "totalRides", "totalBookings", "acceptedBookings",
        "matchRate", "users", "vehicles", "rides", "countries", "states", "cities", "energyPoints",
        "languages", "settings"}


class DashboardCase(AdminRows, ServiceTestCase):
    def board(self):
        r = self.get("/admin/dashboard")
        self.assertEqual(r.status, 200, r.text)
        return r.json()


class DashboardEdgesTest(DashboardCase):
    def test_match_rate_rounds_to_the_nearest_whole_percent(self):
        driver = self.make_driver()
        passenger = self.make_user()
        ride = self.add_ride(driver, -23.5, -46.6, -23.6, -46.7)
        for accepted, total, rate in [(0, 0, 0), (0, 2, 0), (1, 3, 33), (2, 3, 67), (3, 8, 38), (1, 2, 50),
                                      (3, 3, 100)]:
            with self.subTest(accepted=accepted, total=total):
                self.sql('DELETE FROM "Booking"')
                for i in range(total):
                    self.add_booking(ride, passenger, "ACCEPTED" if i < accepted else "REJECTED")
                board = self.board()
                self.assertEqual((board["acceptedBookings"], board["totalBookings"], board["matchRate"]),
                                 (accepted, total, rate))

    def test_missing_related_rows_only_leave_their_key_out(self):
        self.without_references(
            'INSERT INTO "Vehicle" (id, "driverId", model, plate) VALUES (\'lost-v\', \'gone\', \'M\', \'P\');'
            'INSERT INTO "Ride" (id, "driverId", "vehicleId", "originName", "originLat", "originLng", "destName",'
            ' "destLat", "destLng", status, "startTime", "availableSeats", price)'
            " VALUES ('lost-r', 'gone', 'gone-v', 'A', 0, 0, 'B', 0, 0, 'OPEN', now(), 1, 1);"
            'INSERT INTO "State" (id, name, code, "countryId") VALUES (\'lost-s\', \'S\', \'S\', \'gone\');'
            'INSERT INTO "City" (id, name, "stateId") VALUES (\'lost-c1\', \'C1\', \'gone\'),'
            " ('lost-c2', 'C2', 'lost-s')")
        board = self.board()
        vehicle = next(v for v in board["vehicles"] if v["id"] == "lost-v")
        ride = next(r for r in board["rides"] if r["id"] == "lost-r")
        state = next(s for s in board["states"] if s["id"] == "lost-s")
        cities = {c["id"]: c for c in board["cities"]}
        self.assertNotIn("driver", vehicle)
        self.assertEqual(({"driver", "vehicle"} & set(ride), ride["bookings"]), (set(), []))
        self.assertNotIn("country", state)
        self.assertNotIn("state", cities["lost-c1"])
        self.assertEqual(cities["lost-c2"]["state"]["id"], "lost-s")
        self.assertNotIn("country", cities["lost-c2"]["state"])


class DashboardContentTest(DashboardCase):
    def ids_in_table_order(self, table):
        return [row[0] for row in self.sql('SELECT id FROM "%s"' % table)]

    def test_counts_lists_and_related_rows(self):
        drivers = [self.make_driver(name="Motorista %d" % i) for i in range(2)]
        passenger = self.make_user()
        vehicle = self.add_vehicle(drivers[0])
        booked = self.add_ride(drivers[0], -23.5, -46.6, -23.6, -46.7)
        self.sql('UPDATE "Ride" SET "vehicleId" = %s WHERE id = %s', (vehicle, booked))
        empty = self.add_ride(drivers[1], -23.5, -46.6, -23.6, -46.7)
        bookings = [self.add_booking(booked, passenger, s) for s in ("ACCEPTED", "REQUESTED")]
        country = self.add_country()
        state = self.add_state(country)
        city = self.add_city(state)
        self.sql('INSERT INTO "EnergyPoint" (id, name, lat, lng, "isActive") VALUES '
                 "('ep1', 'Ativo', 1, 2, true), ('ep2', 'Inativo', 3, 4, false)")
        self.sql("INSERT INTO \"Language\" (id, code, name) VALUES ('pt', 'pt-BR', 'Português')")

        board = self.board()
        self.assertEqual(set(board), KEYS)
        self.assertEqual([board[k] for k in ("totalUsers", "totalDrivers", "totalVehicles", "totalRides",
                                             "totalBookings", "acceptedBookings", "matchRate")],
                         [4, 2, 1, 2, 2, 1, 50])  # the administrator, two drivers and a passenger

        # Whole tables in the database's order; no password anywhere.
        for key, table in [("users", "User"), ("vehicles", "Vehicle"), ("rides", "Ride"),
                           ("countries", "Country"), ("states", "State"), ("cities", "City"),
                           ("energyPoints", "EnergyPoint"), ("languages", "Language")]:
            with self.subTest(key=key):
                self.assertEqual([row["id"] for row in board[key]], self.ids_in_table_order(table))
        self.assertNotIn('"password"', self.get("/admin/dashboard").text)

        by_id = {r["id"]: r for r in board["rides"]}
        self.assertEqual((by_id[booked]["driver"]["id"], by_id[booked]["driver"]["name"]),
                         (drivers[0], "Motorista 0"))
        self.assertEqual(by_id[booked]["vehicle"]["id"], vehicle)
        self.assertEqual(sorted(b["id"] for b in by_id[booked]["bookings"]), sorted(bookings))
        self.assertEqual((by_id[empty]["driver"]["id"], by_id[empty]["bookings"]), (drivers[1], []))
        self.assertNotIn("vehicle", by_id[empty])
        self.assertEqual(board["vehicles"][0]["driver"]["id"], drivers[0])

        self.assertEqual(board["states"][0]["country"]["id"], country)
        self.assertEqual(board["cities"][0]["state"]["id"], state)
        self.assertEqual(board["cities"][0]["state"]["country"], board["countries"][0])
        self.assertEqual(board["cities"][0]["name"], "Campinas")
        self.assertEqual(sorted(s["key"] for s in board["settings"]), ["base_fare", "price_multiplier"])


if __name__ == "__main__":
    unittest.main()
