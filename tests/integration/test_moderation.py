"""Moderation of users, drivers, vehicles and rides by administrators, and the
access gate of every administration route."""

import threading
import unittest
import uuid

import bcrypt
import socketio

from admin_fixtures import AdminRows
from harness import ServiceTestCase, start_service

NO_TOKEN = "Token invalido ou ausente."
DOCS_TITLE = "Documentos Pendentes"
DOCS_MESSAGE = ("O administrador solicitou novos documentos. "
                "Por favor, envie sua documentação atualizada.")

ADMIN_ROUTES = [
    ("GET", "/admin/drivers"), ("POST", "/admin/approve-cnh"), ("POST", "/admin/reject-cnh"),
    ("POST", "/admin/request-docs"), ("POST", "/admin/verify-user"), ("POST", "/admin/suspend-user"),
    ("POST", "/admin/verify-vehicle"), ("POST", "/admin/delete-ride"), ("POST", "/admin/users/create"),
    ("POST", "/admin/users/update"), ("POST", "/admin/users/delete"),
    ("POST", "/admin/rides/update-status"), ("GET", "/admin/dashboard"), ("GET", "/admin/settings"),
    ("POST", "/admin/settings/update"),
]


class AdminGatesTest(AdminRows, ServiceTestCase):
    def test_every_route_admits_administrators_only(self):
        driver = self.make_user(role="DRIVER")
        callers = [("no token", None, 401, NO_TOKEN),
                   ("bad token", "not-a-token", 401, NO_TOKEN),
                   ("driver", self.token(driver, role="DRIVER"), 403, "Acesso negado."),
                   ("partner", self.token(driver, role="PARTNER"), 403, "Acesso negado.")]
        for method, path in ADMIN_ROUTES:
            body = {} if method == "POST" else None
            for who, token, status, message in callers:
                with self.subTest(path=path, caller=who):
                    r = self.request(method, path, body, token=token)
                    self.assertEqual((r.status, r.json()), (status, {"message": message, "statusCode": status}))
            with self.subTest(path=path, caller="admin"):
                r = self.request(method, path, body, token=self.admin_token())
                self.assertNotIn(r.status, (401, 403), r.text)
        # A refused request changes nothing, even with a valid body.
        self.request("POST", "/admin/suspend-user", {"userId": driver, "suspended": True},
                     token=self.token(driver, role="DRIVER"))
        self.assertEqual(self.sql('SELECT suspended FROM "User" WHERE id = %s', (driver,)), [(False,)])


class ModerationTest(AdminRows, ServiceTestCase):
    def user_flags(self, uid):
        return self.sql('SELECT verified, "cnhVerified", suspended FROM "User" WHERE id = %s', (uid,))[0]

    def test_user_flags_write_the_sent_value_and_an_absent_flag_writes_false(self):
        uid = self.make_user(role="DRIVER", verified=True, cnhVerified=True, suspended=True)
        self.sql('UPDATE "User" SET "updatedAt" = now() - interval \'1 day\' WHERE id = %s', (uid,))
        # (path, body, flags afterwards as verified, cnhVerified, suspended)
        steps = [
            ("/admin/verify-user", {}, (False, False, True)),
            ("/admin/suspend-user", {}, (False, False, False)),
            ("/admin/approve-cnh", {}, (False, True, False)),
            ("/admin/verify-user", {"verified": True}, (True, True, False)),
            ("/admin/reject-cnh", {"verified": True}, (True, False, False)),
            ("/admin/suspend-user", {"suspended": True}, (True, False, True)),
            ("/admin/verify-user", {"verified": False}, (False, False, True)),
        ]
        before = self.sql('SELECT "updatedAt" FROM "User" WHERE id = %s', (uid,))[0][0]
        for path, extra, flags in steps:
            with self.subTest(path=path, body=extra):
                r = self.post(path, dict(extra, userId=uid))
                self.assertEqual(r.status, 200, r.text)
                row = r.json()
                self.assertNotIn("password", row)
                self.assertEqual((row["id"], row["verified"], row["cnhVerified"], row["suspended"]), (uid,) + flags)
                self.assertEqual(self.user_flags(uid), flags)
        after = self.sql('SELECT "updatedAt" FROM "User" WHERE id = %s', (uid,))[0][0]
        self.assertGreater(after, before)

    def test_vehicle_verification(self):
        vid = self.add_vehicle(self.make_driver(), verified=False)
        for body, verified in [({"verified": True}, True), ({}, False)]:
            r = self.post("/admin/verify-vehicle", dict(body, vehicleId=vid))
            self.assertEqual(r.status, 200, r.text)
            self.assertEqual((r.json()["id"], r.json()["verified"], r.json()["model"]), (vid, verified, "Patinete X"))
            self.assertEqual(self.sql('SELECT verified FROM "Vehicle" WHERE id = %s', (vid,)), [(verified,)])

    def test_ride_status_change_and_deletion(self):
        ride = self.add_ride(self.make_driver(), -23.5, -46.6, -23.6, -46.7)
        r = self.post("/admin/rides/update-status", {"rideId": ride, "status": "COMPLETED"})
        self.assertEqual((r.status, r.json()["status"], r.json()["id"]), (200, "COMPLETED", ride))
        r = self.post("/admin/rides/update-status", {"rideId": ride, "status": "OPEN"})
        self.assertEqual((r.status, r.json()["status"]), (200, "OPEN"))

        r = self.post("/admin/delete-ride", {"rideId": ride})
        self.assertEqual((r.status, r.json()["id"], r.json()["originName"]), (200, ride, "Origem"))
        self.assertEqual(self.sql('SELECT count(*) FROM "Ride" WHERE id = %s', (ride,)), [(0,)])

    def test_user_deletion_answers_the_deleted_row_without_password(self):
        uid = self.make_user(name="Some Logo")
        r = self.post("/admin/users/delete", {"id": uid})
        self.assertEqual(r.status, 200, r.text)
        self.assertEqual((r.json()["id"], r.json()["name"]), (uid, "Some Logo"))
        self.assertNotIn("password", r.json())
        self.assertEqual(self.sql('SELECT count(*) FROM "User" WHERE id = %s', (uid,)), [(0,)])

    def test_failures_per_route(self):
        driver = self.make_driver()
        passenger = self.make_user()
        ride = self.add_ride(driver, -23.5, -46.6, -23.6, -46.7)
        self.add_booking(ride, passenger)
        unknown = str(uuid.uuid4())
        not_found = (404, {"message": "", "statusCode": 404})
        cases = [
            ("/admin/approve-cnh", {"userId": unknown}),
            ("/admin/approve-cnh", {}),
            ("/admin/reject-cnh", {"userId": unknown}),
            ("/admin/verify-user", {"userId": unknown, "verified": True}),
            ("/admin/suspend-user", {"userId": unknown, "suspended": True}),
            ("/admin/verify-vehicle", {"vehicleId": unknown, "verified": True}),
            ("/admin/delete-ride", {"rideId": unknown}),
            # refused by the database: bookings still refer to the ride, rides to the driver
            ("/admin/delete-ride", {"rideId": ride}),
            ("/admin/users/delete", {"id": driver}),
            ("/admin/users/delete", {"id": unknown}),
            ("/admin/users/delete", {}),
            ("/admin/rides/update-status", {"rideId": ride, "status": "FLYING"}),
            ("/admin/rides/update-status", {"rideId": unknown, "status": "OPEN"}),
        ]
        for path, body in cases:
            with self.subTest(path=path, body=body):
                r = self.post(path, body)
                self.assertEqual((r.status, r.json()), not_found)
        self.assertEqual(self.sql('SELECT status FROM "Ride" WHERE id = %s', (ride,)), [("OPEN",)])
        self.assertEqual(self.sql('SELECT count(*) FROM "User" WHERE id = %s', (driver,)), [(1,)])

    def test_bodies_of_the_wrong_type_are_refused_by_the_decoder(self):
        for path, body in [("/admin/approve-cnh", {"userId": 5}), ("/admin/verify-user", {"verified": "yes"}),
                           ("/admin/rides/update-status", {"status": 1}), ("/admin/users/create", {"role": []}),
                           ("/admin/users/update", "[1]"), ("/admin/request-docs", "{")]:
            with self.subTest(path=path, body=body):
                r = self.post(path, body)
                self.assertEqual(r.status, 400)
                self.assertTrue(r.json()["message"].startswith("JSON invalido: "), r.text)

    def test_driver_list_newest_first_with_vehicles(self):
        old = self.make_user(role="DRIVER", createdAt="2020-01-01T00:00:00Z")
        new = self.make_user(role="DRIVER", createdAt="2024-01-01T00:00:00Z")
        self.make_user(role="PASSENGER")
        v1 = self.add_vehicle(old, plate="AAA-0001")
        v2 = self.add_vehicle(old, plate="AAA-0002")
        r = self.get("/admin/drivers")
        self.assertEqual(r.status, 200, r.text)
        drivers = [d for d in r.json() if d["id"] in (old, new)]
        self.assertEqual([d["id"] for d in drivers], [new, old])
        self.assertEqual(drivers[0]["vehicles"], [])
        self.assertEqual(sorted(v["id"] for v in drivers[1]["vehicles"]), sorted([v1, v2]))
        self.assertTrue(all(d["role"] == "DRIVER" and "password" not in d for d in r.json()))
        created = [d["createdAt"] for d in r.json()]
        self.assertEqual(created, sorted(created, reverse=True))

    def test_request_docs_stores_and_pushes_the_notification(self):
        uid = self.make_user()
        got = threading.Event()
        received = []
        sio = socketio.Client(reconnection=False)

        def on_note(note):
            received.append(note)
            got.set()
        sio.on("notification", on_note, namespace="/chat")
        sio.connect("http://127.0.0.1:%d/?userId=%s&token=%s" % (self.service.port, uid, self.token(uid)),
                    namespaces=["/chat"], transports=["websocket"], socketio_path="socket.io", wait_timeout=5)
        self.addCleanup(sio.disconnect)

        r = self.post("/admin/request-docs", {"userId": uid})
        self.assertEqual((r.status, r.json()), (201, {"ok": True}))
        self.assertTrue(got.wait(10), "no notification pushed")
        self.assertEqual(received[0], {"userId": uid, "title": DOCS_TITLE, "message": DOCS_MESSAGE})
        self.assertEqual(self.sql('SELECT title, message, read FROM "Notification" WHERE "userId" = %s', (uid,)),
                         [(DOCS_TITLE, DOCS_MESSAGE, False)])

        r = self.post("/admin/request-docs", {"userId": str(uuid.uuid4())})
        self.assertEqual(r.json(), {"message": "Usuario nao encontrado.", "statusCode": 404})


class UserAccountsTest(AdminRows, ServiceTestCase):
    def stored(self, uid, *cols):
        return self.sql('SELECT %s FROM "User" WHERE id = %%s' % ", ".join('"%s"' % c for c in cols), (uid,))[0]

    def assert_bcrypt_of(self, stored_hash, password):
        self.assertRegex(stored_hash, r"^\$2[aby]\$10\$")
        self.assertTrue(bcrypt.checkpw(password.encode(), stored_hash.encode()))

    def test_create_defaults_to_passenger_and_stores_a_hash(self):
        r = self.post("/admin/users/create", {"name": "Carla", "email": "carla@x.br", "password": "segredo1"})
        self.assertEqual(r.status, 201, r.text)
        user = r.json()
        self.assertNotIn("password", user)
        self.assertEqual((user["name"], user["email"], user["role"], user["phone"], user["verified"],
                          user["suspended"], user["cnhVerified"]),
                         ("Carla", "carla@x.br", "PASSENGER", "", False, False, False))
        self.assert_bcrypt_of(self.stored(user["id"], "password")[0], "segredo1")

        r = self.post("/admin/users/create", {"name": "Davi", "email": "davi@x.br", "password": "p",
                                              "phone": "11999", "role": "DRIVER"})
        self.assertEqual((r.status, r.json()["role"], r.json()["phone"]), (201, "DRIVER", "11999"))

    def test_create_failures(self):
        self.post("/admin/users/create", {"email": "dup@x.br", "password": "a"})
        for body, message in [({"email": "long@x.br", "password": "x" * 73}, "Erro"),
                              ({"email": "dup@x.br", "password": "a"}, None),
                              ({"email": "king@x.br", "password": "a", "role": "KING"}, None)]:
            with self.subTest(body=body["email"]):
                r = self.post("/admin/users/create", body)
                self.assertEqual(r.status, 500)
                if message is None:
                    self.assertTrue(r.json()["message"].startswith("Erro: "), r.text)
                else:
                    self.assertEqual(r.json()["message"], message)
        self.assertEqual(self.sql('SELECT count(*) FROM "User" WHERE email IN (\'long@x.br\', \'king@x.br\')'),
                         [(0,)])

    def test_update_with_role_changes_columns_and_role(self):
        uid = self.make_user(name="Antes")
        r = self.post("/admin/users/update", {"id": uid, "role": "DRIVER", "name": "Depois", "phone": "123"})
        self.assertEqual(r.status, 200, r.text)
        self.assertEqual((r.json()["role"], r.json()["name"], r.json()["phone"]), ("DRIVER", "Depois", "123"))
        self.assertNotIn("password", r.json())
        self.assertEqual(self.stored(uid, "role", "name"), ("DRIVER", "Depois"))
        # A role alone.
        r = self.post("/admin/users/update", {"id": uid, "role": "PARTNER"})
        self.assertEqual((r.status, r.json()["role"], r.json()["name"]), (200, "PARTNER", "Depois"))

    def test_a_refused_role_writes_nothing(self):
        uid = self.make_user(name="Antes")
        self.sql('UPDATE "User" SET "updatedAt" = now() - interval \'1 day\' WHERE id = %s', (uid,))
        before = self.stored(uid, "name", "role", "updatedAt", "password")
        r = self.post("/admin/users/update", {"id": uid, "role": "KING", "name": "Depois", "password": "nova"})
        self.assertEqual(r.status, 500)
        self.assertTrue(r.json()["message"].startswith("Erro: "), r.text)
        self.assertIn("UserRole", r.json()["message"])
        self.assertEqual(self.stored(uid, "name", "role", "updatedAt", "password"), before)

    def test_update_password_stores_its_hash(self):
        uid = self.make_user()
        r = self.post("/admin/users/update", {"id": uid, "password": "trocada"})
        self.assertEqual(r.status, 200, r.text)
        self.assertNotIn("password", r.json())
        self.assert_bcrypt_of(self.stored(uid, "password")[0], "trocada")
        # A password that is not a text is dropped, not written.
        before = self.stored(uid, "password")
        r = self.post("/admin/users/update", {"id": uid, "password": 12345, "name": "Outro"})
        self.assertEqual((r.status, r.json()["name"]), (200, "Outro"))
        self.assertEqual(self.stored(uid, "password"), before)

        r = self.post("/admin/users/update", {"id": uid, "password": "y" * 73})
        self.assertEqual((r.status, r.json()["message"]), (500, "Erro"))
        self.assertEqual(self.stored(uid, "password"), before)

    def test_update_failures(self):
        unknown = str(uuid.uuid4())
        uid = self.make_user()
        missing = "Erro: registro %s nao encontrado" % unknown
        cases = [({"name": "x"}, 400, "id necessario"),
                 ({"id": "", "name": "x"}, 400, "id necessario"),
                 ({"id": 7, "name": "x"}, 400, "id necessario"),
                 ({"id": unknown, "name": "x"}, 500, missing),
                 ({"id": unknown, "role": "DRIVER"}, 500, missing),
                 ({"id": unknown, "role": "DRIVER", "name": "x"}, 500, missing)]
        for body, status, message in cases:
            with self.subTest(body=body):
                r = self.post("/admin/users/update", body)
                self.assertEqual((r.status, r.json()["message"]), (status, message))
        # A column that does not exist, and an empty role written as a plain column.
        for body in [{"id": uid, "shoeSize": 42}, {"id": uid, "role": ""}]:
            with self.subTest(body=body):
                r = self.post("/admin/users/update", body)
                self.assertEqual(r.status, 500)
                self.assertTrue(r.json()["message"].startswith("Erro: "), r.text)
        self.assertEqual(self.stored(uid, "role"), ("PASSENGER",))


class UnreachableDatabaseTest(unittest.TestCase):
    """With no database behind it, every route answers that the database is
    unavailable: 503 with Retry-After and the service's own text, whatever
    its handler makes of a failed statement (a 500 with the database's words,
    a 404 for a row it could not look up, a 200 with figures left empty)."""

    @classmethod
    def setUpClass(cls):
        cls.service = start_service({"DATABASE_URL": "postgresql://u:p@127.0.0.1:1/none?connect_timeout=1"})

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()

    def test_failure_reply_per_route(self):
        from harness import sign_token
        token = sign_token(str(uuid.uuid4()), role="ADMIN")
        cases = [
            ("GET", "/admin/drivers", None),
            ("POST", "/admin/approve-cnh", {"userId": "u"}),
            ("POST", "/admin/verify-vehicle", {"vehicleId": "v", "verified": True}),
            ("POST", "/admin/delete-ride", {"rideId": "r"}),
            ("POST", "/admin/users/delete", {"id": "u"}),
            ("POST", "/admin/rides/update-status", {"rideId": "r", "status": "OPEN"}),
            ("POST", "/admin/request-docs", {"userId": "u"}),
            ("POST", "/admin/users/create", {"email": "a@b", "password": "x"}),
            ("POST", "/admin/users/update", {"id": "u", "name": "n"}),
            ("POST", "/admin/users/update", {"id": "u", "role": "DRIVER"}),
            ("GET", "/admin/settings", None),
            ("POST", "/admin/settings/update", {"key": "k", "value": "v"}),
        ]
        for method, path, body in cases:
            with self.subTest(path=path, body=body):
                r = self.service.request(method, path, body, token=token)
                self.assertEqual((r.status, r.json()["message"], r.header("Retry-After")),
                                 (503, "Servico temporariamente indisponivel, tente novamente.", "1"), r.text)
        # The dashboard, which answers 200 with null counts for its failed
        # reads, is no exception: its figures would be false.
        r = self.service.request("GET", "/admin/dashboard", token=token)
        self.assertEqual(r.status, 503, r.text)


if __name__ == "__main__":
    unittest.main()
