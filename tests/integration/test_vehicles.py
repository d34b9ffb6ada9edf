"""Driver vehicles over HTTP: reading and (re-)registration with the role change."""

import unittest
import uuid

from harness import ServiceTestCase
from matching_fixtures import RideRows


class VehiclesTest(RideRows, ServiceTestCase):
    def register(self, driver, token=None, **fields):
        body = {"driverId": driver, "model": "Patinete Z", "plate": "XYZ-0001"}
        body.update(fields)
        return self.request("POST", "/vehicles/register", body, token=token or self.token(driver))

    def role(self, user):
        return self.sql('SELECT role FROM "User" WHERE id = %s', (user,))[0][0]

    def test_first_registration_then_a_rewrite(self):
        user = self.make_user(role="PASSENGER")
        r = self.register(user, autonomy=0, chargeCost=0)
        self.assertEqual(r.status, 201, r.text)
        first = r.json()
        self.assertEqual((first["driverId"], first["model"], first["plate"], first["autonomy"],
                          first["chargeCost"], first["verified"], first["type"], first["capacity"]),
                         (user, "Patinete Z", "XYZ-0001", 50, 5, False, "SCOOTER", 1))
        self.assertEqual(self.role(user), "DRIVER")

        self.sql('UPDATE "Vehicle" SET verified = true, "updatedAt" = now() - interval \'1 hour\' '
                 'WHERE id = %s', (first["id"],))
        r = self.register(user, plate="NEW-9999", autonomy=-3, chargeCost=7.25)
        self.assertEqual(r.status, 200, r.text)
        second = r.json()
        self.assertEqual((second["id"], second["plate"], second["autonomy"], second["chargeCost"],
                          second["verified"]), (first["id"], "NEW-9999", -3, 7.25, False))
        self.assertGreater(second["updatedAt"], first["updatedAt"])
        self.assertEqual(self.sql('SELECT count(*) FROM "Vehicle" WHERE "driverId" = %s', (user,)), [(1,)])

        got = self.request("GET", "/vehicles/driver?driverId=" + user)
        self.assertEqual(got.status, 200)
        self.assertEqual(got.json(), second)

    def test_published_scooter_is_rewritten_and_loses_verification(self):
        driver = self.make_user(role="DRIVER")
        r = self.request("POST", "/matching/publish",
                         {"driverId": driver, "originName": "A", "originLat": "-23.5", "originLng": "-46.6",
                          "destName": "B", "destLat": "-23.52", "destLng": "-46.62", "price": "8"},
                         token=self.token(driver))
        self.assertEqual(r.status, 201, r.text)
        r = self.register(driver, model="Meu Patinete", plate="MEU-1234", autonomy=30, chargeCost=4)
        self.assertEqual(r.status, 200, r.text)
        v = r.json()
        self.assertEqual((v["type"], v["capacity"], v["verified"], v["model"]), ("SCOOTER", 1, False, "Meu Patinete"))
        match, = self.search(-23.5, -46.6, -23.52, -46.62)
        self.assertEqual((match["vehicleModel"], match["vehiclePlate"]), ("Xiaomi Scooter Pro 4", ""))

    def test_an_administrator_registering_becomes_a_driver(self):
        admin = self.make_user(role="ADMIN")
        r = self.register(admin, token=self.token(admin, role="ADMIN"))
        self.assertEqual(r.status, 201, r.text)
        self.assertEqual(self.role(admin), "DRIVER")

    def test_refusals_store_nothing(self):
        user = self.make_user()
        other = self.make_user()
        cases = [({"autonomy": "40"}, None, 400), ({}, "none", 401), ({}, self.token(other), 403)]
        for fields, token, status in cases:
            if token == "none":
                r = self.request("POST", "/vehicles/register", {"driverId": user})
            else:
                r = self.register(user, token=token, **fields)
            self.assertEqual(r.status, status, fields)
        self.assertEqual(self.sql('SELECT count(*) FROM "Vehicle" WHERE "driverId" = %s', (user,)), [(0,)])
        self.assertEqual(self.role(user), "PASSENGER")

    def test_unknown_driver_registered_by_an_administrator(self):
        ghost = str(uuid.uuid4())
        r = self.register(ghost, token=self.admin_token())
        self.assertEqual(r.json(), {"message": "Usuario nao encontrado.", "statusCode": 404})
        self.assertEqual(self.sql('SELECT count(*) FROM "Vehicle" WHERE "driverId" = %s', (ghost,)), [(0,)])

    def test_get_without_a_vehicle_is_null(self):
        for query in ("?driverId=" + str(uuid.uuid4()), ""):
            r = self.request("GET", "/vehicles/driver" + query)
            self.assertEqual((r.status, r.body), (200, b"null\n"))


if __name__ == "__main__":
    unittest.main()
