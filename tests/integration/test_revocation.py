"""Suspension, deletion and the loss of the ADMIN role reach tokens already
issued, on the process that made the change and on another one.

Process A refreshes its rights snapshot only after its own moderation routes
(its periodic refresh is set to ten minutes), so what A refuses right after
such a route shows the refresh those routes make at once. The tokens under
test were issued a minute before, as their iat says (a snapshot judges the
tokens known to exist before it was taken: by their iat, or by the time the
process first verified them). Process B shares the
database and refreshes every 200 ms: it sees A's changes and changes written
straight into the database within a bounded wait (polled, never timed).
"""

import os
import threading
import time
import unittest
import uuid

import jwt
import socketio

from admin_fixtures import AdminRows
from harness import (TEST_JWT_SECRET, ServiceTestCase, create_database, database_url, drop_database,
                     start_service)

NO_TOKEN = "Token invalido ou ausente."
PARTNER_LOGIN = "Necessário login"
WAIT = 10.0


def message(r):
    try:
        return r.json().get("message")
    except (ValueError, AttributeError):
        return None


class ChatClient:
    """A /chat connection that records notifications, messages and the
    server's closing of the namespace. by_auth sends the credentials in the
    connect's auth object instead of the query."""

    def __init__(self, port, user_id, token, by_auth=False):
        self.cond = threading.Condition()
        self.notes, self.messages, self.closed = [], [], False
        self.sio = socketio.Client(reconnection=False)
        self.sio.on("notification", lambda p: self._add(self.notes, p), namespace="/chat")
        self.sio.on("new:message", lambda p: self._add(self.messages, p), namespace="/chat")
        self.sio.on("disconnect", self._closed, namespace="/chat")
        credentials = {"userId": user_id, "token": token}
        query = "" if by_auth else "?userId=%s&token=%s" % (user_id, token)
        self.sio.connect("http://127.0.0.1:%d/%s" % (port, query), auth=credentials if by_auth else None,
                         namespaces=["/chat"], transports=["websocket"], socketio_path="socket.io",
                         wait_timeout=5)

    def _add(self, into, payload):
        with self.cond:
            into.append(payload)
            self.cond.notify_all()

    def _closed(self, *args):
        with self.cond:
            self.closed = True
            self.cond.notify_all()

    def wait(self, pred):
        with self.cond:
            return self.cond.wait_for(pred, timeout=WAIT)

    def emit(self, event, payload):
        self.sio.emit(event, payload, namespace="/chat")

    def close(self):
        try:
            self.sio.disconnect()
        except Exception:
            pass


class RevocationTest(AdminRows, ServiceTestCase):
    service_env = {"RIGHTS_REFRESH_MS": "600000"}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        try:
            cls.other = start_service({"DATABASE_URL": database_url(cls.dbname), "RIGHTS_REFRESH_MS": "200"})
        except Exception:
            super().tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        try:
            cls.other.stop()
        finally:
            super().tearDownClass()

    def processes(self):
        return {"A": self.service, "B": self.other}

    def user(self, role="PASSENGER", **cols):
        """A user and the token it already holds: issued a minute ago, before
        any refresh that follows. A new administrator is made known to A (an
        own route refreshes it) and to B before it is returned."""
        uid = self.make_user(role=role, **cols)
        now = int(time.time())
        token = self.token(uid, role=role, exp=now + 7 * 24 * 3600 - 60, iat=now - 60)
        if role == "ADMIN":
            self.assertEqual(self.post("/admin/suspend-user", {"userId": uid, "suspended": False}).status, 200)
            self.assertEqual(self.eventually(uid, token, True, self.admitted(True)), self.admitted(True))
        return uid, token

    # What a token may do ---------------------------------------------------

    def calls(self, uid, token, admin):
        """(what, status, message) of a self route, a signed-in partner route
        and, for an ADMIN token, an admin route, on each process."""
        out = []
        for name, service in self.processes().items():
            r = service.request("GET", "/notifications?userId=" + uid, token=token)
            out.append((name + " self", r.status, message(r) if r.status == 401 else None))
            r = service.request("GET", "/partners/dashboard", token=token)
            out.append((name + " partner", r.status if r.status == 401 else "past", message(r) if r.status == 401 else None))
            if admin:
                r = service.request("GET", "/admin/languages", token=token)
                out.append((name + " admin", r.status, message(r) if r.status == 401 else None))
        return out

    def refused(self, admin):
        rows = []
        for name in self.processes():
            rows.append((name + " self", 401, NO_TOKEN))
            rows.append((name + " partner", 401, PARTNER_LOGIN))
            if admin:
                rows.append((name + " admin", 401, NO_TOKEN))
        return rows

    def admitted(self, admin):
        rows = []
        for name in self.processes():
            rows.append((name + " self", 200, None))
            rows.append((name + " partner", "past", None))
            if admin:
                rows.append((name + " admin", 200, None))
        return rows

    def on_a(self, rows):
        return [row for row in rows if row[0].startswith("A ")]

    def eventually(self, uid, token, admin, expected):
        """The calls once they answer as expected, within WAIT seconds."""
        deadline = time.monotonic() + WAIT
        while True:
            got = self.calls(uid, token, admin)
            if got == expected or time.monotonic() > deadline:
                return got
            time.sleep(0.1)

    # Moderation through the routes ------------------------------------------

    def test_suspend_and_lift(self):
        uid, token = self.user(email="suspensa@rev.test")
        self.assertEqual(self.calls(uid, token, False), self.admitted(False))

        r = self.post("/admin/suspend-user", {"userId": uid, "suspended": True})
        self.assertEqual(r.status, 200, r.text)
        # A refreshed at once; B within its bound.
        self.assertEqual(self.on_a(self.calls(uid, token, False)), self.on_a(self.refused(False)))
        self.assertEqual(self.eventually(uid, token, False, self.refused(False)), self.refused(False))
        # Logging in again meets the suspension.
        r = self.request("POST", "/auth/login", {"email": "suspensa@rev.test", "password": "senha123"})
        self.assertEqual((r.status, message(r)), (401, "Conta suspensa."))

        r = self.post("/admin/suspend-user", {"userId": uid, "suspended": False})
        self.assertEqual(r.status, 200, r.text)
        self.assertEqual(self.on_a(self.calls(uid, token, False)), self.on_a(self.admitted(False)))
        self.assertEqual(self.eventually(uid, token, False, self.admitted(False)), self.admitted(False))

    def test_suspension_through_user_update(self):
        uid, token = self.user()
        r = self.post("/admin/users/update", {"id": uid, "suspended": True})
        self.assertEqual(r.status, 200, r.text)
        self.assertEqual(self.on_a(self.calls(uid, token, False)), self.on_a(self.refused(False)))

    def test_demoted_administrator(self):
        uid, token = self.user(role="ADMIN", email="rebaixado@rev.test")
        self.assertEqual(self.calls(uid, token, True), self.admitted(True))

        r = self.post("/admin/users/update", {"id": uid, "role": "PASSENGER"})
        self.assertEqual(r.status, 200, r.text)
        self.assertEqual(self.on_a(self.calls(uid, token, True)), self.on_a(self.refused(True)))
        self.assertEqual(self.eventually(uid, token, True, self.refused(True)), self.refused(True))
        # A new login carries the current role: signed in, no longer an administrator.
        r = self.request("POST", "/auth/login", {"email": "rebaixado@rev.test", "password": "senha123"})
        self.assertEqual(r.status, 200, r.text)
        fresh = r.json()["access_token"]
        for service in self.processes().values():
            self.assertEqual(service.request("GET", "/admin/languages", token=fresh).status, 403)
            self.assertEqual(service.request("GET", "/notifications?userId=" + uid, token=fresh).status, 200)

    def test_deleted_user(self):
        # Used on B only before the deletion: A looks the deleted id up all the same.
        uid, token = self.user()
        self.assertEqual(self.other.request("GET", "/notifications?userId=" + uid, token=token).status, 200)
        r = self.post("/admin/users/delete", {"id": uid})
        self.assertEqual(r.status, 200, r.text)
        self.assertEqual(self.on_a(self.calls(uid, token, False)), self.on_a(self.refused(False)))
        self.assertEqual(self.eventually(uid, token, False, self.refused(False)), self.refused(False))

    # Changes written straight into the database ------------------------------

    def test_database_changes_reach_the_refreshing_process(self):
        cases = [
            ("suspended", 'UPDATE "User" SET suspended = true WHERE id = %s', "PASSENGER"),
            ("demoted", 'UPDATE "User" SET role = \'DRIVER\' WHERE id = %s', "ADMIN"),
            ("deleted", 'DELETE FROM "User" WHERE id = %s', "PASSENGER"),
        ]
        for name, statement, role in cases:
            with self.subTest(change=name):
                uid, token = self.user(role=role)
                admin = role == "ADMIN"
                self.assertEqual(self.calls(uid, token, admin), self.admitted(admin))
                self.sql(statement, (uid,))
                got = self.eventually(uid, token, admin, self.refused(admin))
                self.assertEqual([row for row in got if row[0].startswith("B ")],
                                 [row for row in self.refused(admin) if row[0].startswith("B ")])

    def test_rights_granted_later_keep_working(self):
        # A passenger who became a driver, and a partner who became an
        # administrator, keep their tokens: only withdrawals count.
        uid, token = self.user()
        self.sql('UPDATE "User" SET role = \'DRIVER\' WHERE id = %s', (uid,))
        # Once B has seen a later change, it has seen this one too.
        marker, marker_token = self.user()
        self.sql('UPDATE "User" SET suspended = true WHERE id = %s', (marker,))
        deadline = time.monotonic() + WAIT
        while self.other.request("GET", "/notifications?userId=" + marker, token=marker_token).status != 401:
            self.assertLess(time.monotonic(), deadline, "B never saw the suspension")
            time.sleep(0.1)
        r = self.other.request("GET", "/notifications?userId=" + uid, token=token)
        self.assertEqual(r.status, 200, r.text)

    # Refused on positive evidence only ----------------------------------------

    TOKEN_FORMS = [("1 h", 3600, False), ("7 days", 7 * 24 * 3600, False), ("no exp", None, False),
                   ("1 h with iat", 3600, True)]

    def admin_token_of(self, uid, lifetime, with_iat):
        now = int(time.time())
        claims = {"sub": uid, "email": "u@x", "role": "ADMIN"}
        if lifetime is not None:
            claims["exp"] = now + lifetime
        if with_iat:
            claims["iat"] = now
        return jwt.encode(claims, TEST_JWT_SECRET, algorithm="HS256")

    def admin_status(self, service, token):
        return service.request("GET", "/admin/languages", token=token).status

    def test_current_administrators_the_snapshot_does_not_list_yet(self):
        # Made ADMIN straight in the database: A (refreshing every ten
        # minutes) does not list them, yet a token of any lifetime, from any
        # issuer, is admitted at once, and stays admitted once looked up.
        for name, lifetime, with_iat in self.TOKEN_FORMS:
            with self.subTest(token=name):
                uid = self.make_user(role="PASSENGER")
                self.sql('UPDATE "User" SET role = \'ADMIN\' WHERE id = %s', (uid,))
                token = self.admin_token_of(uid, lifetime, with_iat)
                self.assertEqual([self.admin_status(s, token) for s in (self.service, self.other)], [200, 200])
                time.sleep(0.3)
                self.assertEqual([self.admin_status(s, token) for s in (self.service, self.other)], [200, 200])

    def test_claims_the_database_denies_are_refused_once_looked_up(self):
        # An ADMIN token for a passenger: no evidence at first sight, so it
        # is looked up at once, and refused from then on, by A too.
        for name, lifetime, with_iat in self.TOKEN_FORMS:
            with self.subTest(token=name):
                uid = self.make_user(role="PASSENGER")
                token = self.admin_token_of(uid, lifetime, with_iat)
                deadline = time.monotonic() + WAIT
                while self.admin_status(self.service, token) != 401:
                    self.assertLess(time.monotonic(), deadline, "A never refused the token")
                    time.sleep(0.05)
                self.assertEqual([self.admin_status(s, token) for s in (self.service, self.service)], [401, 401])

    def test_own_tokens_in_use_before_a_suspension(self):
        # The service's own tokens carry no iat: one this process verified
        # before the suspension is known to be older than it.
        uid = self.make_user(email="em-uso@rev.test")
        r = self.request("POST", "/auth/login", {"email": "em-uso@rev.test", "password": "senha123"})
        token = r.json()["access_token"]
        self.assertEqual(self.service.request("GET", "/notifications?userId=" + uid, token=token).status, 200)
        self.assertEqual(self.post("/admin/suspend-user", {"userId": uid, "suspended": True}).status, 200)
        r = self.service.request("GET", "/notifications?userId=" + uid, token=token)
        self.assertEqual((r.status, message(r)), (401, NO_TOKEN))

    # The realtime channel ----------------------------------------------------

    def chat(self, service, uid, token, by_auth=False):
        client = ChatClient(service.port, uid, token, by_auth)
        self.addCleanup(client.close)
        return client

    def notify(self, service, uid, title):
        """A notification created on service: without Redis, only that
        process's connections hear it."""
        r = service.request("POST", "/notifications/create", {"userId": uid, "title": title, "message": "m"},
                            token=self.admin_token())
        self.assertEqual(r.status, 201, r.text)

    def delete_with_notifications(self, uid):
        # The notifications received refer to the user and would block it.
        self.sql('DELETE FROM "Notification" WHERE "userId" = %s', (uid,))
        return self.post("/admin/users/delete", {"id": uid})

    def test_realtime_connections_of_revoked_users_are_closed(self):
        changes = [
            ("suspend", "PASSENGER", lambda uid: self.post("/admin/suspend-user", {"userId": uid, "suspended": True})),
            ("demote", "ADMIN", lambda uid: self.post("/admin/users/update", {"id": uid, "role": "PASSENGER"})),
            ("delete", "PASSENGER", self.delete_with_notifications),
            ("database", "PASSENGER", lambda uid: self.sql('UPDATE "User" SET suspended = true WHERE id = %s', (uid,))),
        ]
        for name, role, change in changes:
            with self.subTest(change=name):
                uid, token = self.user(role=role)
                on_a = self.chat(self.service, uid, token)
                on_b = self.chat(self.other, uid, token)
                self.notify(self.service, uid, "antes")
                self.notify(self.other, uid, "antes")
                for client in (on_a, on_b):
                    self.assertTrue(client.wait(lambda c=client: any(n.get("title") == "antes" for n in c.notes)))
                r = change(uid)
                if hasattr(r, "status"):
                    self.assertEqual(r.status, 200, r.text)
                # The database change is seen by B alone (A waits for its own routes).
                watched = (on_b,) if name == "database" else (on_a, on_b)
                for client in watched:
                    self.assertTrue(client.wait(lambda c=client: c.closed), "%s: connection left open" % name)
                # A new connection with the old token proves nothing any more.
                if name != "delete":
                    late = self.chat(self.other, uid, token)
                    self.notify(self.other, uid, "depois")
                    witness_id, witness_token = self.user()
                    witness = self.chat(self.other, witness_id, witness_token)
                    self.notify(self.other, witness_id, "testemunha")
                    self.assertTrue(witness.wait(lambda: any(n.get("title") == "testemunha" for n in witness.notes)))
                    self.assertEqual([n.get("title") for n in late.notes], [])

    def test_booking_chat_refuses_a_suspended_sender(self):
        driver, driver_token = self.user(role="DRIVER")
        rider, rider_token = self.user()
        ride = self.add_ride(driver, -23.5, -46.6, -23.6, -46.7)
        booking = self.add_booking(ride, rider, status="ACCEPTED")
        # The rider connects on B (credentials in the connect's auth object),
        # then is suspended straight in the database.
        rider_chat = self.chat(self.other, rider, rider_token, by_auth=True)
        self.sql('UPDATE "User" SET suspended = true WHERE id = %s', (rider,))
        self.assertTrue(rider_chat.wait(lambda: rider_chat.closed))
        # A connection made with the old token afterwards, either way, can neither join nor send.
        late = [self.chat(self.other, rider, rider_token, by_auth=by_auth) for by_auth in (False, True)]
        for client in late:
            client.emit("join:booking", {"bookingId": booking})
            client.emit("send:message", {"bookingId": booking, "senderId": rider, "text": "ainda aqui"})
        # The driver's own message, sent after, is the last thing the room carries.
        driver_chat = self.chat(self.other, driver, driver_token)
        driver_chat.emit("join:booking", {"bookingId": booking})
        deadline = time.monotonic() + WAIT
        while not driver_chat.messages:
            driver_chat.emit("send:message", {"bookingId": booking, "senderId": driver, "text": "motorista"})
            driver_chat.wait(lambda: bool(driver_chat.messages))
            self.assertLess(time.monotonic(), deadline)
        self.assertEqual(self.sql('SELECT count(*) FROM "ChatMessage" WHERE "senderId" = %s', (rider,)), [(0,)])
        self.assertEqual([m.get("text") for client in late for m in client.messages], [])


class RedisNudgeTest(ServiceTestCase):
    """Two processes sharing Redis (scripts/cluster.sh), each refreshing on its
    own only every ten minutes: a change made through one process reaches
    the other through the Redis nudge alone."""

    @classmethod
    def setUpClass(cls):
        unittest.TestCase.setUpClass()
        import cluster_fixture
        cls.dbname = "it_revocation_redis_%s" % uuid.uuid4().hex[:10]
        create_database(cls.dbname)
        cls._db = None
        cls._admin_id = None
        saved = os.environ.get("RIGHTS_REFRESH_MS")
        os.environ["RIGHTS_REFRESH_MS"] = "600000"
        try:
            cls.cluster = cluster_fixture.Cluster(cls.dbname)
        except Exception:
            drop_database(cls.dbname)
            raise
        finally:
            if saved is None:
                del os.environ["RIGHTS_REFRESH_MS"]
            else:
                os.environ["RIGHTS_REFRESH_MS"] = saved

    @classmethod
    def tearDownClass(cls):
        cls.cluster.stop()
        if cls._db is not None:
            cls._db.close()
        drop_database(cls.dbname)

    def status_on(self, node, uid, token):
        status, body = self.cluster.request(node, "GET", "/notifications?userId=" + uid, token=token)
        return status, (body or {}).get("message") if status == 401 else None

    def test_changes_through_one_process_reach_the_other(self):
        admin = self.make_user(role="ADMIN")
        admin_token = self.token(admin, role="ADMIN")
        for name, role, change in [
            ("suspend", "PASSENGER", lambda uid: ("/admin/suspend-user", {"userId": uid, "suspended": True})),
            ("demote", "ADMIN", lambda uid: ("/admin/users/update", {"id": uid, "role": "DRIVER"})),
            ("delete", "PASSENGER", lambda uid: ("/admin/users/delete", {"id": uid})),
        ]:
            with self.subTest(change=name):
                uid = self.make_user(role=role)
                now = int(time.time())
                token = self.token(uid, role=role, exp=now + 7 * 24 * 3600 - 60, iat=now - 60)
                if role == "ADMIN":
                    # Both processes learn the new administrator from a nudge too.
                    status, _ = self.cluster.request(1, "POST", "/admin/suspend-user",
                                                     {"userId": uid, "suspended": False}, token=admin_token)
                    self.assertEqual(status, 200)
                    self.assertEqual(self.eventually_on(2, uid, token, (200, None)), (200, None))
                path, body = change(uid)
                status, _ = self.cluster.request(1, "POST", path, body, token=admin_token)
                self.assertEqual(status, 200)
                self.assertEqual(self.status_on(1, uid, token), (401, NO_TOKEN))
                self.assertEqual(self.eventually_on(2, uid, token, (401, NO_TOKEN)), (401, NO_TOKEN))

    def eventually_on(self, node, uid, token, expected):
        deadline = time.monotonic() + WAIT
        while True:
            got = self.status_on(node, uid, token)
            if got == expected or time.monotonic() > deadline:
                return got
            time.sleep(0.05)


if __name__ == "__main__":
    unittest.main()
