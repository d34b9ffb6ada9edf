"""The energy-partner programme over HTTP: applications and their approval
(with the pushed notification), partner points with their public twin,
charger status and the partner dashboard, and who may call each route."""

import threading
import unittest
import uuid

import socketio

from harness import ServiceTestCase

NEED_LOGIN = {"message": "Necessário login", "statusCode": 401}


class PartnerRows:
    """Partner fixtures written straight into the database; each test starts
    without partner rows, energy points or notifications."""

    def setUp(self):
        super().setUp()
        for table in ("RechargeSession", "Charger", "PartnerPoint", "PartnerProfile", "EnergyPoint", "Notification"):
            self.sql('DELETE FROM "%s"' % table)

    def make_partner(self, trade_name="Posto Verde", verified=False, cnpj=None):
        user = self.make_user(role="PARTNER")
        profile = str(uuid.uuid4())
        self.sql('INSERT INTO "PartnerProfile" (id, "userId", "companyName", "tradeName", cnpj, type, verified)'
                 " VALUES (%s, %s, 'Verde Energia Ltda', %s, %s, 'ENERGY_RECHARGE', %s)",
                 (profile, user, trade_name, cnpj or uuid.uuid4().hex[:14], verified))
        return user, profile

    def make_point(self, profile, name="Ponto"):
        point = str(uuid.uuid4())
        self.sql('INSERT INTO "PartnerPoint" (id, "partnerProfileId", name, latitude, longitude)'
                 " VALUES (%s, %s, %s, -23.5, -46.6)", (point, profile, name))
        return point

    def make_charger(self, point, status="AVAILABLE"):
        charger = str(uuid.uuid4())
        self.sql('INSERT INTO "Charger" (id, "pointId", status, "updatedAt")'
                 " VALUES (%s, %s, %s, now() - interval '1 hour')", (charger, point, status))
        return charger

    def make_session(self, charger, kwh, cost):
        session = str(uuid.uuid4())
        self.sql('INSERT INTO "RechargeSession" (id, "chargerId", "kwhDelivered", "totalCost")'
                 " VALUES (%s, %s, %s, %s)", (session, charger, kwh, cost))
        return session

    def role(self, user):
        return self.sql('SELECT role FROM "User" WHERE id = %s', (user,))[0][0]

    def as_user(self, user, role="PARTNER"):
        return self.token(user, role=role)


class ApplicationTest(PartnerRows, ServiceTestCase):
    def apply(self, user, role="PASSENGER", **body):
        return self.request("POST", "/partners/apply", body, token=self.token(user, role=role))

    def test_refusals_write_nothing(self):
        user = self.make_user()
        cases = [
            ("no token", None, {"companyName": "X", "cnpj": "1"}, 401, "Necessário login"),
            ("no token, unreadable body", None, "{nao json", 401, "Necessário login"),
            ("token under another key", self.token(user, key="outra-chave"), {"companyName": "X", "cnpj": "1"},
             401, "Necessário login"),
            ("no company name", self.token(user), {"cnpj": "1"}, 400, "Razão Social e CNPJ são obrigatórios."),
            ("no cnpj", self.token(user), {"companyName": "X", "cnpj": ""}, 400,
             "Razão Social e CNPJ são obrigatórios."),
        ]
        for name, token, body, status, message in cases:
            with self.subTest(name):
                r = self.request("POST", "/partners/apply", body, token=token)
                self.assertEqual((r.status, r.json()), (status, {"message": message, "statusCode": status}))
        r = self.request("POST", "/partners/apply", {"companyName": 7, "cnpj": "1"}, token=self.token(user))
        self.assertEqual(r.status, 400)
        self.assertEqual(self.role(user), "PASSENGER")
        self.assertEqual(self.sql('SELECT count(*) FROM "PartnerProfile"'), [(0,)])

    def test_first_application_defaults_and_role(self):
        user = self.make_user()
        r = self.apply(user, companyName="Verde Energia Ltda", cnpj="12.345.678/0001-90")
        self.assertEqual(r.status, 201, r.text)
        p = r.json()
        self.assertEqual((p["userId"], p["companyName"], p["tradeName"], p["cnpj"], p["phone"], p["type"],
                          p["verified"]),
                         (user, "Verde Energia Ltda", "", "12.345.678/0001-90", "", "ENERGY_RECHARGE", False))
        self.assertEqual(len(p["id"]), 36)
        self.assertRegex(p["updatedAt"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")
        self.assertEqual(self.role(user), "PARTNER")
        # The comparison is exact: the same digits without punctuation are another CNPJ.
        other = self.make_user()
        self.assertEqual(self.apply(other, companyName="Outra", cnpj="12345678000190").status, 201)

    def test_cnpj_held_by_any_profile_is_refused(self):
        first, second = self.make_user(), self.make_user()
        self.assertEqual(self.apply(first, companyName="A", cnpj="11.111.111/0001-11").status, 201)
        for user in (second, first):
            with self.subTest(user=user):
                r = self.apply(user, role="PARTNER" if user == first else "PASSENGER",
                               companyName="B", cnpj="11.111.111/0001-11")
                self.assertEqual((r.status, r.json()["message"]), (400, "Este CNPJ já está cadastrado."))
        self.assertEqual(self.role(second), "PASSENGER")
        self.assertEqual(self.sql('SELECT "companyName" FROM "PartnerProfile"'), [("A",)])

    def test_reapplication_rewrites_the_profile_and_clears_approval(self):
        user = self.make_user()
        first = self.apply(user, companyName="A", tradeName="T", cnpj="22", phone="11 9999").json()
        self.sql('UPDATE "PartnerProfile" SET verified = true, "updatedAt" = now() - interval \'1 hour\'')
        r = self.apply(user, role="PARTNER", companyName="B", cnpj="23", type="PARKING")
        self.assertEqual(r.status, 201, r.text)
        second = r.json()
        self.assertEqual((second["id"], second["companyName"], second["tradeName"], second["cnpj"], second["phone"],
                          second["type"], second["verified"]), (first["id"], "B", "", "23", "", "PARKING", False))
        self.assertGreater(second["updatedAt"], first["updatedAt"])
        self.assertEqual(self.sql('SELECT count(*) FROM "PartnerProfile"'), [(1,)])

    def test_administrator_applicant_and_refused_type(self):
        admin = self.make_user(role="ADMIN")
        self.assertEqual(self.apply(admin, role="ADMIN", companyName="A", cnpj="31").status, 201)
        self.assertEqual(self.role(admin), "PARTNER")
        # The role change and the profile are written together: a refused
        # profile leaves the applicant's role as it was (an administrator too).
        for role in ("PASSENGER", "ADMIN"):
            user = self.make_user(role=role)
            r = self.apply(user, role=role, companyName="A", cnpj="32", type="PADARIA")
            self.assertEqual((r.status, r.json()), (500, {"message": "Falha ao aplicar parceiro", "statusCode": 500}))
            self.assertEqual(self.role(user), role)
        self.assertEqual(self.sql('SELECT count(*) FROM "PartnerProfile" WHERE "userId" = %s', (user,)), [(0,)])


class ApprovalTest(PartnerRows, ServiceTestCase):
    def approve(self, body):
        return self.request("POST", "/admin/partners/approve", body, token=self.admin_token())

    def notifications(self, user):
        return self.sql('SELECT title, message FROM "Notification" WHERE "userId" = %s ORDER BY "createdAt"',
                        (user,))

    def test_pending_list_has_each_unverified_profile_with_its_user(self):
        waiting, profile = self.make_partner()
        self.make_partner(verified=True)
        r = self.request("GET", "/admin/partners/pending", token=self.admin_token())
        self.assertEqual(r.status, 200, r.text)
        listed, = r.json()
        self.assertEqual((listed["id"], listed["verified"]), (profile, False))
        self.assertEqual(listed["user"]["id"], waiting)
        self.assertNotIn("password", listed["user"])
        self.assertEqual(listed["user"]["role"], "PARTNER")

        self.sql('UPDATE "PartnerProfile" SET verified = true')
        self.assertEqual(self.request("GET", "/admin/partners/pending", token=self.admin_token()).json(), [])

    def test_profile_whose_user_is_gone_is_listed_without_one(self):
        # Only possible where the reference is not enforced; this class's own database.
        self.sql('ALTER TABLE "PartnerProfile" DROP CONSTRAINT IF EXISTS "PartnerProfile_userId_fkey"')
        self.sql('INSERT INTO "PartnerProfile" (id, "userId", cnpj, type) VALUES (%s, %s, %s, %s)',
                 ("orfao", "ninguem", "99", "ENERGY_RECHARGE"))
        _, kept = self.make_partner()
        r = self.request("GET", "/admin/partners/pending", token=self.admin_token())
        self.assertEqual(r.status, 200, r.text)
        listed = {p["id"]: p for p in r.json()}
        self.assertEqual(set(listed), {"orfao", kept})
        self.assertNotIn("user", listed["orfao"])
        self.assertIn("user", listed[kept])

    def test_refusals(self):
        cases = [
            ("no profile id", {"verified": True}, 400, "profileId necessário."),
            ("unknown profile", {"profileId": str(uuid.uuid4()), "verified": True}, 404, ""),
        ]
        for name, body, status, message in cases:
            with self.subTest(name):
                r = self.approve(body)
                self.assertEqual((r.status, r.json()), (status, {"message": message, "statusCode": status}))
        self.assertEqual(self.approve({"profileId": "x", "verified": "sim"}).status, 400)
        self.assertEqual(self.sql('SELECT count(*) FROM "Notification"'), [(0,)])

    def test_approval_and_deactivation_are_stored_and_pushed(self):
        partner, profile = self.make_partner()
        received, arrived = [], threading.Event()
        sio = socketio.Client(reconnection=False)

        def on_notification(payload):
            received.append(payload)
            if len(received) == 2:
                arrived.set()

        sio.on("notification", on_notification, namespace="/chat")
        sio.connect("http://127.0.0.1:%d/?userId=%s&token=%s" % (self.service.port, partner,
                                                                   self.as_user(partner)),
                    namespaces=["/chat"], transports=["websocket"], socketio_path="socket.io", wait_timeout=5)
        self.addCleanup(sio.disconnect)

        r = self.approve({"profileId": profile, "verified": True})
        self.assertEqual(r.status, 200, r.text)
        self.assertEqual((r.json()["id"], r.json()["verified"]), (profile, True))
        # profileId alone deactivates.
        r = self.approve({"profileId": profile})
        self.assertEqual((r.status, r.json()["verified"]), (200, False))
        self.assertEqual(self.role(partner), "PARTNER")

        approved = ("Parceiro Aprovado!", "Sua proposta de parceiro comercial foi aprovada com sucesso! "
                                          "Bem-vindo ao ecossistema VelmioRede.")
        deactivated = ("Perfil de Parceiro Desativado",
                       "Seu perfil de parceiro foi desativado temporariamente pela moderação.")
        self.assertEqual(self.notifications(partner), [approved, deactivated])
        self.assertTrue(arrived.wait(10), received)
        self.assertEqual([(n["title"], n["message"]) for n in received], [approved, deactivated])
        self.assertEqual(received[0]["userId"], partner)
        self.assertFalse(received[0]["read"])


class PointsTest(PartnerRows, ServiceTestCase):
    BODY = {"name": "Posto Centro", "latitude": "-23.55", "longitude": "-46.63", "address": "Rua A, 1"}

    def create(self, user, **changes):
        body = dict(self.BODY)
        body.update(changes)
        return self.request("POST", "/partners/points/create", body, token=self.as_user(user))

    def test_point_and_its_public_energy_point(self):
        user, profile = self.make_partner(trade_name="Posto Verde")
        r = self.create(user)
        self.assertEqual(r.status, 201, r.text)
        p = r.json()
        self.assertEqual((p["partnerProfileId"], p["name"], p["latitude"], p["longitude"], p["address"], p["city"],
                          p["state"], p["openingHours"]),
                         (profile, "Posto Centro", -23.55, -46.63, "Rua A, 1", "", "", {"Segunda-Sexta": "08:00 - 18:00"}))
        twin = self.sql('SELECT name, description, lat, lng, "isActive", address, type FROM "EnergyPoint"')
        self.assertEqual(twin, [("Posto Centro", "Carregador Parceiro - Posto Verde", -23.55, -46.63, True, "Rua A, 1",
                                 "Recarga VelmioRede")])
        listed = self.request("GET", "/energy-points").json()
        self.assertEqual([e["name"] for e in listed], ["Posto Centro"])

    def test_opening_hours_coordinates_and_trade_name(self):
        user, _ = self.make_partner(trade_name="")
        cases = [
            ("null hours", {"openingHours": None}, "openingHours", {"Segunda-Sexta": "08:00 - 18:00"}),
            ("text hours", {"openingHours": "24h"}, "openingHours", "24h"),
            ("list hours", {"openingHours": ["seg", "ter"]}, "openingHours", ["seg", "ter"]),
            ("number hours", {"openingHours": 8}, "openingHours", 8),
            ("object hours", {"openingHours": {"Sábado": "09:00 - 13:00"}}, "openingHours",
             {"Sábado": "09:00 - 13:00"}),
            ("latitude not a number", {"latitude": "abc"}, "latitude", 0),
            ("decimal comma", {"latitude": "-23,5"}, "latitude", 0),
            ("city and state", {"city": "São Paulo", "state": "SP"}, "city", "São Paulo"),
        ]
        for name, changes, key, expected in cases:
            with self.subTest(name):
                r = self.create(user, **changes)
                self.assertEqual(r.status, 201, r.text)
                self.assertEqual(r.json()[key], expected)
        self.assertEqual(self.sql('SELECT DISTINCT description FROM "EnergyPoint"'), [("Carregador Parceiro - ",)])

    def test_refusals(self):
        user, _ = self.make_partner()
        stranger = self.make_user()
        missing = {"message": "Campos obrigatórios ausentes.", "statusCode": 400}
        cases = [(user, {key: ""}, 400, missing) for key in ("name", "latitude", "longitude", "address")]
        cases.append((stranger, {}, 404, {"message": "Perfil de parceiro não encontrado.", "statusCode": 404}))
        for caller, changes, status, body in cases:
            with self.subTest(changes=changes, caller=caller):
                r = self.create(caller, **changes)
                self.assertEqual((r.status, r.json()), (status, body))
        self.assertEqual(self.create(user, latitude=-23.5).status, 400)
        self.assertEqual(self.sql('SELECT (SELECT count(*) FROM "PartnerPoint"), (SELECT count(*) FROM "EnergyPoint")'),
                         [(0, 0)])


class ChargerTest(PartnerRows, ServiceTestCase):
    def setUp(self):
        super().setUp()
        self.owner, profile = self.make_partner()
        self.charger = self.make_charger(self.make_point(profile))

    def toggle(self, token, charger=None, status="OCCUPIED"):
        body = {"chargerId": self.charger if charger is None else charger, "status": status}
        return self.request("POST", "/partners/chargers/toggle", body, token=token)

    def stored(self):
        return self.sql('SELECT status, "updatedAt" > now() - interval \'1 minute\' FROM "Charger" WHERE id = %s',
                        (self.charger,))[0]

    def test_owner_and_administrator_switch_the_status(self):
        r = self.toggle(self.as_user(self.owner))
        self.assertEqual(r.status, 200, r.text)
        self.assertEqual((r.json()["id"], r.json()["status"]), (self.charger, "OCCUPIED"))
        self.assertEqual(self.stored(), ("OCCUPIED", True))
        r = self.toggle(self.admin_token(), status="MAINTENANCE")
        self.assertEqual((r.status, r.json()["status"]), (200, "MAINTENANCE"))

    def test_refusals_leave_the_charger_unchanged(self):
        other, _ = self.make_partner()
        owner = self.as_user(self.owner)
        cases = [
            ("another partner", self.as_user(other), {}, 403, "Acesso negado."),
            ("a passenger", self.token(self.make_user()), {}, 403, "Acesso negado."),
            ("status outside the enum", owner, {"status": "QUEBRADO"}, 404, ""),
            ("unknown charger", owner, {"charger": str(uuid.uuid4())}, 404, ""),
            ("no status", owner, {"status": ""}, 400, "Campos obrigatórios ausentes."),
            ("no charger", owner, {"charger": ""}, 400, "Campos obrigatórios ausentes."),
            ("no token", None, {}, 401, "Necessário login"),
        ]
        for name, token, changes, status, message in cases:
            with self.subTest(name):
                r = self.toggle(token, **changes)
                self.assertEqual((r.status, r.json()), (status, {"message": message, "statusCode": status}))
        self.assertEqual(self.stored(), ("AVAILABLE", False))


class DashboardTest(PartnerRows, ServiceTestCase):
    def dashboard(self, user):
        return self.request("GET", "/partners/dashboard", token=self.as_user(user))

    def test_nesting_counts_and_rounded_figures(self):
        user, profile = self.make_partner()
        first, second = self.make_point(profile, "Primeiro"), self.make_point(profile, "Segundo")
        available, occupied = self.make_charger(first, "AVAILABLE"), self.make_charger(first, "OCCUPIED")
        offline = self.make_charger(second, "OFFLINE")
        sessions = [self.make_session(available, 1.005, 0.1), self.make_session(available, 2, 0.025),
                    self.make_session(occupied, None, None)]
        # Someone else's rows stay out.
        _, foreign = self.make_partner()
        self.make_session(self.make_charger(self.make_point(foreign)), 50, 99)

        r = self.dashboard(user)
        self.assertEqual(r.status, 200, r.text)
        body = r.json()
        self.assertEqual(sorted(body), ["metrics", "profile"])
        self.assertEqual(body["metrics"], {
            "totalPoints": 2, "totalChargers": 3, "availableChargers": 1, "occupiedChargers": 1,
            "totalSessions": 3, "totalKwh": 3.01, "grossEarnings": 0.13, "netEarnings": 0.11,
            "commissionPaid": 0.02})
        p = body["profile"]
        self.assertEqual((p["id"], p["userId"]), (profile, user))
        # Each charger under its own point, each session under its own charger, rows whole.
        tree = {pt["id"]: {c["id"]: sorted(s["id"] for s in c["sessions"]) for c in pt["chargers"]}
                for pt in p["points"]}
        self.assertEqual(tree, {first: {available: sorted(sessions[:2]), occupied: [sessions[2]]},
                                second: {offline: []}})
        a_session = next(s for pt in p["points"] for c in pt["chargers"] for s in c["sessions"])
        self.assertEqual(sorted(a_session), ["chargerId", "endedAt", "id", "kwhDelivered", "startedAt", "totalCost"])

    def test_shares_of_the_unrounded_sum(self):
        user, profile = self.make_partner()
        charger = self.make_charger(self.make_point(profile))
        for cost in (2.5, 5):
            self.make_session(charger, 1, cost)
        m = self.dashboard(user).json()["metrics"]
        self.assertEqual((m["grossEarnings"], m["netEarnings"], m["commissionPaid"]), (7.5, 6.38, 1.13))

    def test_partner_without_points_and_user_without_profile(self):
        user, _ = self.make_partner()
        r = self.dashboard(user)
        self.assertEqual(r.status, 200, r.text)
        self.assertEqual(r.json()["profile"]["points"], [])
        self.assertEqual(set(r.json()["metrics"].values()), {0})
        r = self.dashboard(self.make_user())
        self.assertEqual((r.status, r.json()),
                         (404, {"message": "Perfil de parceiro não encontrado.", "statusCode": 404}))


class DashboardTextTest(PartnerRows, ServiceTestCase):
    """The whole dashboard reply, byte for byte, on a fixture of fixed rows:
    key order, nesting order, number, time and JSON column texts, NULLs and
    escapes."""

    FIXTURE = [
        """INSERT INTO "PartnerProfile" (id, "userId", "companyName", "tradeName", cnpj, phone, type,
             verified, "updatedAt")
           VALUES ('pr-1', %(user)s, 'Zé "Aspas" \\ Ltda', E'Tab\\there\\u0001', '12345678000199', '',
             'ENERGY_RECHARGE', true, '2024-02-29 23:59:59.5+00')""",
        """INSERT INTO "PartnerPoint" (id, "partnerProfileId", name, latitude, longitude, address, city, state,
             "openingHours") VALUES
           ('pt-b', 'pr-1', 'Ponto ☀ 🚗', -23.55052, 1e-7, 'Rua <b>&amp;</b>', 'São Paulo', 'SP',
            '{"seg": "08:00-18:00", "b": [1, 2.5, null, true], "a": {"z": 1, "é": "ç"}}'),
           ('pt-a', 'pr-1', 'Vazio', 0, -0.0, '', '', '', NULL),
           ('pt-c', 'pr-1', 'Terceiro', 90, -180, '', '', '', 'null')""",
        """INSERT INTO "Charger" (id, "pointId", status, "powerKw", "updatedAt") VALUES
           ('c-2', 'pt-b', 'OCCUPIED', 22.5, '2024-01-01 00:00:00+00'),
           ('c-1', 'pt-b', 'AVAILABLE', NULL, '2023-12-31 21:00:00.123456-03'),
           ('c-3', 'pt-c', 'OFFLINE', 150, '2025-06-30 12:34:56.7+02')""",
        """INSERT INTO "RechargeSession" (id, "chargerId", "kwhDelivered", "totalCost", "startedAt", "endedAt") VALUES
           ('s-3', 'c-1', 0.30000000000000004, 1e-7, '2024-03-01 10:00:00+00', NULL),
           ('s-1', 'c-2', 123456789.125, 0.125, '2024-03-01 10:00:00.001+00', '2024-03-01 11:00:00+00'),
           ('s-2', 'c-1', NULL, NULL, '2024-03-02 10:00:00+00', '2024-03-02 10:30:00.999999+00'),
           ('s-4', 'c-3', 'NaN', 'Infinity', '2024-03-03 10:00:00+00', NULL)""",
    ]

    EXPECTED = (
        r'{"metrics":{"availableChargers":1,"commissionPaid":0.02,"grossEarnings":0.13,"netEarnings":0.11'
        r',"occupiedChargers":1,"totalChargers":3,"totalKwh":123456789.43,"totalPoints":3'
        r',"totalSessions":4},"profile":{"cnpj":"12345678000199","companyName":"Zé \"Aspas\" \\ Ltda"'
        r',"id":"pr-1","phone":"","points":[{"address":"Rua \u003cb\u003e\u0026amp;\u003c/b\u003e"'
        r',"chargers":[{"id":"c-2","pointId":"pt-b","powerKw":22.5,"sessions":[{"chargerId":"c-2"'
        r',"endedAt":"2024-03-01T11:00:00.000Z","id":"s-1","kwhDelivered":123456789.125'
        r',"startedAt":"2024-03-01T10:00:00.001Z","totalCost":0.125}],"status":"OCCUPIED"'
        r',"updatedAt":"2024-01-01T00:00:00.000Z"},{"id":"c-1","pointId":"pt-b","powerKw":null'
        r',"sessions":[{"chargerId":"c-1","endedAt":null,"id":"s-3","kwhDelivered":0.30000000000000004'
        r',"startedAt":"2024-03-01T10:00:00.000Z","totalCost":1e-7},{"chargerId":"c-1"'
        r',"endedAt":"2024-03-02T10:30:00.999Z","id":"s-2","kwhDelivered":null'
        r',"startedAt":"2024-03-02T10:00:00.000Z","totalCost":null}],"status":"AVAILABLE"'
        r',"updatedAt":"2024-01-01T00:00:00.123Z"}],"city":"São Paulo","id":"pt-b","latitude":-23.55052'
        r',"longitude":1e-7,"name":"Ponto ☀ 🚗","openingHours":{"a":{"z":1,"é":"ç"},"b":[1,2.5,null,true]'
        r',"seg":"08:00-18:00"},"partnerProfileId":"pr-1","state":"SP"},{"address":"","chargers":[]'
        r',"city":"","id":"pt-a","latitude":0,"longitude":0,"name":"Vazio","openingHours":null'
        r',"partnerProfileId":"pr-1","state":""},{"address":"","chargers":[{"id":"c-3","pointId":"pt-c"'
        r',"powerKw":150,"sessions":[{"chargerId":"c-3","endedAt":null,"id":"s-4","kwhDelivered":"NaN"'
        r',"startedAt":"2024-03-03T10:00:00.000Z","totalCost":"Infinity"}],"status":"OFFLINE"'
        r',"updatedAt":"2025-06-30T10:34:56.700Z"}],"city":"","id":"pt-c","latitude":90,"longitude":-180'
        r',"name":"Terceiro","openingHours":null,"partnerProfileId":"pr-1","state":""}]'
        r',"tradeName":"Tab\there\u0001","type":"ENERGY_RECHARGE","updatedAt":"2024-02-29T23:59:59.500Z"'
        r',"userId":"{user}","verified":true}}'
        "\n")

    def test_whole_reply(self):
        user = self.make_user(role="PARTNER")
        for statement in self.FIXTURE:
            self.sql(statement, {"user": user})
        r = self.request("GET", "/partners/dashboard", token=self.token(user, role="PARTNER"))
        self.assertEqual(r.status, 200, r.body)
        self.assertEqual(r.header("Content-Type"), "application/json")
        self.assertEqual(r.body.decode("utf-8"), self.EXPECTED.replace("{user}", user))


class GatesTest(PartnerRows, ServiceTestCase):
    """Every route, called by nobody, by a signed-in user of another role, by
    the owning partner and by an administrator. Bodies stop at validation, so
    a pass through the gate shows as the route's own 400."""

    def test_each_route_and_caller(self):
        owner, profile = self.make_partner()
        charger = self.make_charger(self.make_point(profile))
        passenger = self.make_user()
        tokens = {"none": None, "passenger": self.token(passenger), "owner": self.as_user(owner),
                  "admin": self.admin_token()}
        fields_missing = (400, "Campos obrigatórios ausentes.")
        no_token = (401, "Token invalido ou ausente.")
        denied = (403, "Acesso negado.")
        no_profile = (404, "Perfil de parceiro não encontrado.")
        routes = [
            ("POST", "/partners/apply", {"cnpj": "1"},
             {"passenger": (400, "Razão Social e CNPJ são obrigatórios."),
              "owner": (400, "Razão Social e CNPJ são obrigatórios."),
              "admin": (400, "Razão Social e CNPJ são obrigatórios.")}),
            ("POST", "/partners/points/create", {"name": "x"},
             {"passenger": fields_missing, "owner": fields_missing, "admin": fields_missing}),
            ("POST", "/partners/chargers/toggle", {"chargerId": charger, "status": "AVAILABLE"},
             {"passenger": denied, "owner": (200, None), "admin": (200, None)}),
            ("GET", "/partners/dashboard", None,
             {"passenger": no_profile, "owner": (200, None), "admin": no_profile}),
            ("GET", "/admin/partners/pending", None,
             {"none": no_token, "passenger": denied, "owner": denied, "admin": (200, None)}),
            ("POST", "/admin/partners/approve", {},
             {"none": no_token, "passenger": denied, "owner": denied, "admin": (400, "profileId necessário.")}),
        ]
        for method, path, body, expected in routes:
            for caller, token in tokens.items():
                status, message = expected.get(caller, (401, "Necessário login"))
                with self.subTest(route=path, caller=caller):
                    r = self.request(method, path, body, token=token)
                    self.assertEqual(r.status, status, r.text)
                    if message is not None:
                        self.assertEqual(r.json(), {"message": message, "statusCode": status})
        self.assertEqual(self.role(passenger), "PASSENGER")


if __name__ == "__main__":
    unittest.main()
