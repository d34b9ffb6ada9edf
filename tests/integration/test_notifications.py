"""Stored notifications and templates over HTTP, with their realtime pushes."""

import unittest
import uuid

from harness import ServiceTestCase
from realtime_listener import Listener

ISO = r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$"
NOTIFICATION_KEYS = ["createdAt", "id", "message", "read", "title", "userId"]


class NotificationsTest(ServiceTestCase):
    def setUp(self):
        self.sql('DELETE FROM "Notification"')
        self.user = self.make_user()
        self.other = self.make_user()

    def listen(self, user):
        listener = Listener(self.service.port, user, self.token(user))
        self.addCleanup(listener.close)
        return listener

    def create(self, body, token=None):
        return self.request("POST", "/notifications/create", body, token=token or self.admin_token())

    def pushed_before_marker(self, listener, user):
        """The pushes a user received before a marker notification created now."""
        marker = "marcador-" + uuid.uuid4().hex
        self.assertEqual(self.create({"userId": user, "title": marker}).status, 201)
        return listener.notes_until(marker)[:-1]

    def stored(self, user):
        return self.sql('SELECT title, message, read FROM "Notification" WHERE "userId" = %s ORDER BY title',
                        (user,))

    def test_created_notification_is_replied_pushed_and_listed_alike(self):
        listener = self.listen(self.user)
        r = self.create({"userId": self.user, "title": "Reserva", "message": "Nova reserva"})
        self.assertEqual(r.status, 201, r.text)
        created = r.json()
        self.assertEqual(sorted(created), NOTIFICATION_KEYS)
        self.assertEqual((created["userId"], created["title"], created["message"], created["read"]),
                         (self.user, "Reserva", "Nova reserva", False))
        self.assertRegex(created["createdAt"], ISO)
        self.assertEqual(listener.notes_until("Reserva"), [created])

        listed = self.request("GET", "/notifications?userId=" + self.user, token=self.token(self.user))
        self.assertEqual(listed.status, 200)
        self.assertEqual(listed.json(), [created])

    def test_a_user_that_does_not_exist_is_named_in_our_words(self):
        missing = str(uuid.uuid4())
        admin = self.admin_token()
        cases = [("/notifications/create", {"userId": missing, "title": "x", "message": "y"}),
                 ("/notifications/send-email", {"to": "alguem@exemplo.com", "subject": "s"}),
                 ("/admin/request-docs", {"userId": missing}),
                 ("/notifications/sos", {"userId": missing, "message": "socorro"})]
        for path, body in cases:
            with self.subTest(path=path):
                r = self.request("POST", path, body, token=admin)
                self.assertEqual(r.json(), {"message": "Usuario nao encontrado.", "statusCode": 404})
        self.assertEqual(self.sql('SELECT count(*) FROM "Notification"'), [(0,)])
        self.assertEqual(self.sql('SELECT count(*) FROM "SafetyAlert"'), [(0,)])
        # The database's own words stay in the log.
        self.assertIn('violates foreign key constraint "SafetyAlert_userId_fkey"', self.service.stderr())

    def test_list_is_newest_first_and_scoped_to_the_user(self):
        for title, age in [("meio", "2 hours"), ("novo", "1 minute"), ("velho", "3 days")]:
            self.sql('INSERT INTO "Notification" (id, "userId", title, message, "createdAt") '
                     "VALUES (%s, %s, %s, '', now() - %s::interval)", (str(uuid.uuid4()), self.user, title, age))
        self.sql('INSERT INTO "Notification" (id, "userId", title, message) VALUES (%s, %s, %s, %s)',
                 (str(uuid.uuid4()), self.other, "alheio", ""))
        r = self.request("GET", "/notifications?userId=" + self.user, token=self.token(self.user))
        self.assertEqual([n["title"] for n in r.json()], ["novo", "meio", "velho"])

    def add(self, title, at, user=None):
        nid = str(uuid.uuid4())
        self.sql('INSERT INTO "Notification" (id, "userId", title, message, "createdAt") '
                 "VALUES (%s, %s, %s, '', timestamp '2026-06-01 12:00:00' + %s::interval)",
                 (nid, user or self.user, title, at))
        return nid

    def listed(self, query):
        r = self.request("GET", "/notifications?userId=" + self.user + query, token=self.token(self.user))
        self.assertEqual(r.status, 200, r.text)
        return r.json()

    def test_pages_walk_the_list_newest_first_without_gaps_on_equal_times(self):
        for i, at in enumerate(["0 s", "1 s", "1 s", "1 s", "2 s", "3 s", "3 s"]):
            self.add("n%d" % i, at)
        self.add("alheia", "2 s", user=self.other)
        whole = self.listed("")
        self.assertEqual(len(whole), 7)
        for limit in (1, 2, 3, 7, 100):
            with self.subTest(limit=limit):
                pages, query = [], "&limit=%d" % limit
                while True:
                    page = self.listed(query)
                    self.assertLessEqual(len(page), limit)
                    if not page:
                        break
                    pages.extend(page)
                    query = "&limit=%d&before=%s" % (limit, page[-1]["id"])
                self.assertEqual(pages, whole)
        # A cursor alone: everything after it.
        self.assertEqual(self.listed("&before=" + whole[2]["id"]), whole[3:])

    def test_page_parameters_that_are_refused(self):
        mine = self.add("minha", "0 s")
        theirs = self.add("alheia", "0 s", user=self.other)
        limit = "limit deve ser um numero inteiro de 1 a 100."
        cases = [("limit=0", limit), ("limit=-1", limit), ("limit=101", limit), ("limit=abc", limit),
                 ("limit=1.5", limit), ("limit=", limit), ("limit=+2", limit), ("limit=%202", limit),
                 ("before=", "before deve ser o id do ultimo elemento ja recebido."),
                 ("before=" + str(uuid.uuid4()), "before deve ser o id de uma notificacao deste usuario."),
                 ("before=" + theirs, "before deve ser o id de uma notificacao deste usuario.")]
        for query, message in cases:
            with self.subTest(query=query):
                r = self.request("GET", "/notifications?userId=%s&%s" % (self.user, query),
                                 token=self.token(self.user))
                self.assertEqual(r.json(), {"message": message, "statusCode": 400})
        self.assertEqual([n["id"] for n in self.listed("&limit=1&before=" + mine)], [])

    def test_list_access(self):
        path = "/notifications?userId=" + self.user
        cases = [
            ("no userId needs no token", "/notifications", None, 200),
            ("no token", path, None, 401),
            ("bad token", path, "nao-e-um-token", 401),
            ("another user", path, self.token(self.other), 403),
            ("the user", path, self.token(self.user), 200),
            ("admin", path, self.admin_token(), 200),
        ]
        for name, target, token, status in cases:
            with self.subTest(name):
                r = self.request("GET", target, token=token)
                self.assertEqual(r.status, status, r.text)
                if status == 401:
                    self.assertEqual(r.json(), {"message": "Token invalido ou ausente.", "statusCode": 401})
                if status == 403:
                    self.assertEqual(r.json(), {"message": "Acesso negado.", "statusCode": 403})
        self.assertEqual(self.request("GET", "/notifications").json(), [])

    def test_mark_read_access_and_result(self):
        nid = self.create({"userId": self.user, "title": "t", "message": "m"}).json()["id"]
        cases = [
            ("no token", nid, None, 401),
            ("bad token", nid, "x.y.z", 401),
            ("another user", nid, self.token(self.other), 403),
            ("unknown id, any signed-in user", str(uuid.uuid4()), self.token(self.other), 404),
            ("unknown id, admin", str(uuid.uuid4()), self.admin_token(), 404),
            ("owner", nid, self.token(self.user), 200),
            ("admin", nid, self.admin_token(), 200),
        ]
        for name, target, token, status in cases:
            with self.subTest(name):
                if status != 200:
                    self.sql('UPDATE "Notification" SET read = false')
                r = self.request("POST", "/notifications/read", {"id": target}, token=token)
                self.assertEqual(r.status, status, r.text)
                if status == 200:
                    self.assertEqual((r.json()["id"], r.json()["read"]), (nid, True))
                else:
                    self.assertEqual(self.sql('SELECT read FROM "Notification" WHERE id = %s', (nid,)),
                                     [(False,)])
                if status == 404:
                    self.assertEqual(r.json(), {"message": "", "statusCode": 404})

    def test_creation_routes_are_admin_only_checked_before_the_body(self):
        bodies = {
            "/notifications/create": {"userId": self.user, "title": "t", "message": "m"},
            "/notifications/create-many": {"notifications": [{"userId": self.user, "title": "t"}]},
            "/notifications/send-email": {"to": self.user, "subject": "s", "text": "t"},
            "/notifications/templates/create": {"key": "k", "title": "t", "body": "b", "languageId": "x"},
        }
        refusals = [("no token", None, 401, "Token invalido ou ausente."),
                    ("passenger", self.token(self.user), 403, "Acesso negado."),
                    ("driver", self.token(self.user, role="DRIVER"), 403, "Acesso negado.")]
        for path, body in bodies.items():
            for name, token, status, message in refusals:
                for sent in (body, "{nao e json"):
                    with self.subTest(path=path, caller=name, body=sent):
                        r = self.request("POST", path, sent, token=token)
                        self.assertEqual(r.status, status, r.text)
                        self.assertEqual(r.json()["message"], message)
            with self.subTest(path=path, caller="admin, undecodable body"):
                self.assertEqual(self.request("POST", path, "{", token=self.admin_token()).status, 400)
        self.assertEqual(self.sql('SELECT count(*) FROM "Notification"'), [(0,)])
        self.assertEqual(self.sql('SELECT count(*) FROM "NotificationTemplate"'), [(0,)])

    def test_create_many_skips_and_pushes_the_four_key_object(self):
        listener = self.listen(self.user)
        body = {"notifications": [
            {"userId": self.user, "title": "primeira", "message": "m1", "read": True},
            {"userId": self.user, "message": "sem titulo"},
            {"userId": str(uuid.uuid4()), "title": "usuario inexistente"},
            None,
            {"userId": 42, "title": "id numerico"},
            {"userId": self.user, "title": "segunda", "read": "true"},
        ]}
        r = self.request("POST", "/notifications/create-many", body, token=self.admin_token())
        self.assertEqual((r.status, r.json()), (201, {"created": 2}), r.text)
        self.assertEqual(self.pushed_before_marker(listener, self.user), [
            {"userId": self.user, "title": "primeira", "message": "m1", "read": True},
            {"userId": self.user, "title": "segunda", "message": "", "read": False},
        ])
        self.assertEqual([s for s in self.stored(self.user) if not s[0].startswith("marcador")],
                         [("primeira", "m1", True), ("segunda", "", False)])

    def test_create_many_body_shapes(self):
        cases = [
            ("absent list", {}, 201, {"created": 0}),
            ("null list", {"notifications": None}, 201, {"created": 0}),
            ("empty list", {"notifications": []}, 201, {"created": 0}),
            ("list is an object", {"notifications": {"userId": self.user, "title": "t"}}, 400,
             "field notifications: expected a list of objects, got an object"),
            ("list is a string", {"notifications": "x"}, 400,
             "field notifications: expected a list of objects, got a text"),
            ("an element is a number", {"notifications": [{"userId": self.user, "title": "t"}, 7]}, 400,
             "field notifications: expected a list of objects, item 2 is a number"),
        ]
        for name, body, status, reply in cases:
            with self.subTest(name):
                r = self.request("POST", "/notifications/create-many", body, token=self.admin_token())
                self.assertEqual(r.status, status, r.text)
                if status == 201:
                    self.assertEqual(r.json(), reply)
                else:
                    self.assertEqual(r.json()["message"], "JSON invalido: " + reply)
        self.assertEqual(self.sql('SELECT count(*) FROM "Notification"'), [(0,)])

    def test_send_email_stores_and_pushes_with_defaults(self):
        listener = self.listen(self.user)
        cases = [
            ({"to": self.user, "subject": "Recibo", "text": "Seu recibo"}, ("Recibo", "Seu recibo")),
            ({"to": self.user}, ("Notificacao", "Mensagem registrada.")),
        ]
        for body, (title, message) in cases:
            with self.subTest(body=body):
                r = self.request("POST", "/notifications/send-email", body, token=self.admin_token())
                self.assertEqual(r.status, 201, r.text)
                reply = r.json()
                self.assertEqual(sorted(reply), ["notification", "sent"])
                self.assertIs(reply["sent"], True)
                n = reply["notification"]
                self.assertEqual(sorted(n), NOTIFICATION_KEYS)
                self.assertEqual((n["userId"], n["title"], n["message"]), (self.user, title, message))
                self.assertEqual(listener.notes_until(title)[-1], n)


class TemplatesTest(ServiceTestCase):
    def setUp(self):
        self.pt, self.en = str(uuid.uuid4()), str(uuid.uuid4())
        for lang, code in [(self.pt, "pt-BR"), (self.en, "en")]:
            self.sql('INSERT INTO "Language" (id, code, name) VALUES (%s, %s, %s)', (lang, code, code))

    def test_create_then_list_newest_first_by_language(self):
        r = self.request("POST", "/notifications/templates/create",
                         {"key": "booking.new", "title": "Nova reserva", "body": "Oi {{nome}}", "languageId": self.pt},
                         token=self.admin_token())
        self.assertEqual(r.status, 201, r.text)
        created = r.json()
        self.assertEqual(sorted(created), ["body", "createdAt", "id", "key", "languageId", "title"])
        self.assertEqual((created["key"], created["body"], created["languageId"]),
                         ("booking.new", "Oi {{nome}}", self.pt))
        for key, lang, age in [("velho", self.pt, "2 days"), ("ingles", self.en, "1 hour")]:
            self.sql('INSERT INTO "NotificationTemplate" (id, key, title, body, "languageId", "createdAt") '
                     "VALUES (%s, %s, '', '', %s, now() - %s::interval)", (str(uuid.uuid4()), key, lang, age))

        def keys(query):
            r = self.request("GET", "/notifications/templates" + query)
            self.assertEqual(r.status, 200, r.text)
            return [t["key"] for t in r.json()]

        self.assertEqual(keys(""), ["booking.new", "ingles", "velho"])
        self.assertEqual(keys("?languageId="), ["booking.new", "ingles", "velho"])
        self.assertEqual(keys("?languageId=" + self.pt), ["booking.new", "velho"])
        self.assertEqual(keys("?languageId=" + self.en), ["ingles"])
        self.assertEqual(keys("?languageId=nenhuma"), [])

    def test_template_for_an_unknown_language_is_refused(self):
        r = self.request("POST", "/notifications/templates/create",
                         {"key": "k", "title": "t", "body": "b", "languageId": "nenhuma"}, token=self.admin_token())
        self.assertEqual(r.json(), {"message": "Idioma nao encontrado.", "statusCode": 404})


if __name__ == "__main__":
    unittest.main()
