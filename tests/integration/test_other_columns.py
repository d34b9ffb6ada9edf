"""Replies on a database whose tables hold more (and fewer) columns than ours.

Another tool may add columns to any table, and the columns of Charger and
RechargeSession beyond those the service needs are not ours to fix. The
tables here get the changes of harness.OTHER_COLUMNS_SQL: a column
`legacyRef` on every table, `createdAt` wherever ours has none, and none of
the columns only our schema has. Every reply is still checked against
api/openapi.yaml, with rows open to further keys; the routes that send
whole rows pass the new columns on.
"""

import uuid

from harness import ServiceTestCase

EXTRA = "legacyRef"


class OtherColumnsTest(ServiceTestCase):
    other_columns = True

    def ok(self, method, path, body=None, token=None, status=(200, 201)):
        r = self.request(method, path, body, token=token)
        self.assertIn(r.status, status, "%s %s: %r" % (method, path, r))
        return r.json()

    def register(self, name):
        session = self.ok("POST", "/auth/register", {"name": name, "email": "%s@%s.test" % (name, uuid.uuid4().hex[:8]),
                                                     "password": "senha-forte-1"})
        return session["user"]["id"], session["access_token"]

    def assert_other_columns(self, row, where):
        self.assertEqual(row.get(EXTRA), "importado", "%s: %r" % (where, row))

    def test_routes_pass_other_columns_on(self):
        admin = self.admin_token()
        driver, driver_token = self.register("Carlos")
        passenger, passenger_token = self.register("Ana")

        # The life of a ride.
        vehicle = self.ok("POST", "/vehicles/register", {"driverId": driver, "model": "Patinete X", "plate": "ABC1D23"},
                          driver_token)
        self.assert_other_columns(vehicle, "vehicle")
        self.ok("GET", "/vehicles/driver?driverId=" + driver)
        ride = self.ok("POST", "/matching/publish",
                       {"driverId": driver, "originName": "Paulista", "originLat": "-23.5614", "originLng": "-46.6559",
                        "destName": "Pinheiros", "destLat": "-23.5670", "destLng": "-46.6920", "price": "12.5"},
                       driver_token)
        self.assert_other_columns(ride, "ride")
        self.ok("GET", "/matching?pickupLat=-23.5614&pickupLng=-46.6559&dropoffLat=-23.5670&dropoffLng=-46.6920")
        booking = self.ok("POST", "/bookings",
                          {"rideId": ride["id"], "passengerId": passenger, "pickupName": "Paulista",
                           "pickupLat": -23.5614, "pickupLng": -46.6559, "dropoffName": "Pinheiros",
                           "dropoffLat": -23.5670, "dropoffLng": -46.6920, "priceShare": 12.5}, passenger_token)
        self.assert_other_columns(booking, "booking")
        self.assertIn("createdAt", booking)
        self.ok("GET", "/bookings/status?bookingId=" + booking["id"], token=passenger_token)
        pending = self.ok("GET", "/bookings/pending?driverId=" + driver, token=driver_token)
        self.assert_other_columns(pending[0], "pending booking")
        answered = self.ok("POST", "/bookings/respond", {"bookingId": booking["id"], "status": "ACCEPTED"}, driver_token)
        self.assertEqual(answered["status"], "ACCEPTED")
        self.ok("POST", "/chat/send", {"bookingId": booking["id"], "senderId": passenger, "text": "Oi"},
                passenger_token)
        messages = self.ok("GET", "/chat/messages?bookingId=" + booking["id"], token=driver_token)
        self.assert_other_columns(messages[0], "chat message")
        notes = self.ok("GET", "/notifications?userId=" + passenger, token=passenger_token)
        self.assert_other_columns(notes[0], "notification")
        self.ok("POST", "/positions/update", {"userId": driver, "lat": -23.56, "lng": -46.65}, driver_token)
        self.ok("GET", "/positions?userId=" + driver, token=passenger_token)
        self.ok("POST", "/notifications/sos", {"userId": passenger, "message": "Ajuda"}, passenger_token)
        self.ok("GET", "/wallet", token=passenger_token)
        self.ok("POST", "/wallet/update-pix", {"pixKey": "ana@pix.test", "pixName": "Ana"}, passenger_token)

        # Administration.
        txn = self.ok("POST", "/admin/transactions/create",
                      {"payerId": passenger, "receiverId": driver, "amount": 12.5, "method": "PIX"}, admin)
        self.ok("GET", "/admin/transactions", token=admin)
        self.ok("POST", "/admin/transactions/refund", {"transactionId": txn["id"]}, admin, status=(200, 201, 400, 404))
        country = self.ok("POST", "/admin/countries/create", {"name": "Brasil", "code": "BR"}, admin)
        state = self.ok("POST", "/admin/states/create", {"name": "São Paulo", "code": "SP", "countryId": country["id"]},
                        admin)
        self.ok("POST", "/admin/cities/create", {"name": "Campinas", "stateId": state["id"]}, admin)
        language = self.ok("POST", "/admin/languages/create", {"code": "pt-BR", "name": "Português"}, admin)
        self.ok("POST", "/notifications/templates/create",
                {"key": "boas-vindas", "title": "Oi", "body": "Bem-vindo", "languageId": language["id"]}, admin)
        self.ok("GET", "/notifications/templates", token=admin)
        self.ok("POST", "/admin/energy-points/create", {"name": "Ponto", "lat": "-23.56", "lng": "-46.65"}, admin)
        self.ok("GET", "/energy-points")
        self.ok("POST", "/admin/commission-rules/create", {"name": "Padrao", "percentage": "15"}, admin)
        self.ok("GET", "/admin/commission-rules", token=admin)
        self.ok("POST", "/admin/settings/update", {"key": "base_fare", "value": "5"}, admin)
        self.ok("GET", "/admin/settings", token=admin)
        for path in ("/admin/countries", "/admin/states", "/admin/cities", "/admin/languages", "/admin/drivers",
                     "/admin/finance"):
            self.ok("GET", path, token=admin)
        dashboard = self.ok("GET", "/admin/dashboard", token=admin)
        self.assert_other_columns(dashboard["rides"][0]["bookings"][0], "dashboard booking")

        # An energy partner, its point, a charger and a session written by
        # the charging network (without the columns only our schema has).
        partner, partner_token = self.register("Posto")
        profile = self.ok("POST", "/partners/apply",
                          {"companyName": "Posto Verde Ltda", "cnpj": "12.345.678/0001-90", "type": "ENERGY_RECHARGE"},
                          partner_token)
        pending = self.ok("GET", "/admin/partners/pending", token=admin)
        self.assert_other_columns(pending[0], "pending partner")
        self.ok("POST", "/admin/partners/approve", {"profileId": profile["id"], "verified": True}, admin)
        point = self.ok("POST", "/partners/points/create",
                        {"name": "Ponto Paulista", "latitude": "-23.56", "longitude": "-46.65", "address": "Av. Paulista"},
                        partner_token)
        charger = str(uuid.uuid4())
        self.sql('INSERT INTO "Charger" (id, "pointId", status) VALUES (%s, %s, %s)',
                 (charger, point["id"], "AVAILABLE"))
        self.sql('INSERT INTO "RechargeSession" ("chargerId", "kwhDelivered", "totalCost") VALUES (%s, 10.5, 21)',
                 (charger,))
        self.ok("POST", "/partners/chargers/toggle", {"chargerId": charger, "status": "OCCUPIED"}, partner_token)
        board = self.ok("GET", "/partners/dashboard", token=partner_token)
        session = board["profile"]["points"][0]["chargers"][0]["sessions"][0]
        self.assertNotIn("startedAt", session)
        self.assert_other_columns(session, "recharge session")


if __name__ == "__main__":
    import unittest
    unittest.main()
