"""Login, registration and access tokens against the real service: the reply
messages, the stored bcrypt hashes, and tokens crossing between the service and
an independent JWT library (python3-jwt) in both directions."""

import base64
import json
import re
import threading
import time
import unittest

import bcrypt
import jwt

from harness import TEST_JWT_SECRET, ServiceTestCase

UUID4 = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
NO_TOKEN = {"message": "Token invalido ou ausente.", "statusCode": 401}

# An admin route: its gate runs before anything else, so it shows how the
# service judges a token.
GATED = ("GET", "/admin/countries")


def segment(token, index):
    """The raw bytes of one base64url part of a compact token."""
    part = token.split(".")[index]
    return base64.urlsafe_b64decode(part + "=" * (-len(part) % 4))


def canonical(value):
    """The service's JSON text for a map-built reply: keys sorted, no spaces."""
    return (json.dumps(value, sort_keys=True, separators=(",", ":")) + "\n").encode()


class Login(ServiceTestCase):
    def login(self, email, password):
        return self.request("POST", "/auth/login", {"email": email, "password": password})

    def assertError(self, r, status, message):
        self.assertEqual((r.status, r.json()), (status, {"message": message, "statusCode": status}),
                         r.body)

    def test_missing_credentials(self):
        for body in ({}, None, {"email": "a@b.c"}, {"password": "x"},
                     {"email": "", "password": "x"}, {"email": "a@b.c", "password": ""}):
            with self.subTest(body=body):
                r = self.request("POST", "/auth/login", body if body is not None else "null")
                self.assertError(r, 401, "Email e senha sao obrigatorios.")

    def test_undecodable_body_is_400(self):
        r = self.request("POST", "/auth/login", "x")
        self.assertEqual(r.status, 400)
        self.assertTrue(r.json()["message"].startswith("JSON invalido: "))
        r = self.request("POST", "/auth/login", {"email": 5, "password": "x"})
        self.assertEqual(r.status, 400)

    def test_success_reply_and_token(self):
        uid = self.make_user(role="DRIVER", email="ana@login.test", password="senha-ana",
                             name="Ana", verified=True)
        before = int(time.time())
        r = self.login("ana@login.test", "senha-ana")
        after = int(time.time())
        self.assertEqual(r.status, 200, r.body)
        body = r.json()
        self.assertEqual(body["user"], {"id": uid, "name": "Ana", "email": "ana@login.test",
                                        "role": "DRIVER", "verified": True})
        self.assertEqual(r.body, canonical(body))
        token = body["access_token"]
        self.assertEqual(segment(token, 0), b'{"alg":"HS256","typ":"JWT"}')
        claims = jwt.decode(token, TEST_JWT_SECRET, algorithms=["HS256"])
        self.assertEqual(list(json.loads(segment(token, 1))), ["sub", "email", "role", "exp"])
        self.assertEqual({k: claims[k] for k in ("sub", "email", "role")},
                         {"sub": uid, "email": "ana@login.test", "role": "DRIVER"})
        self.assertTrue(before + 604800 <= claims["exp"] <= after + 604800, claims["exp"])
        self.assertNotIn(b"=", token.encode())

    def test_null_name_is_empty_text(self):
        self.make_user(email="noname@login.test", password="pw-noname", name=None)
        r = self.login("noname@login.test", "pw-noname")
        self.assertEqual(r.status, 200, r.body)
        self.assertEqual(r.json()["user"]["name"], "")
        self.assertIs(r.json()["user"]["verified"], False)

    def test_wrong_password_unknown_and_case_differing_email(self):
        self.make_user(email="Bia@Login.test", password="senha-bia")
        for email, password in (("Bia@Login.test", "senha-biA"), ("bia@login.test", "senha-bia"),
                                ("nobody@login.test", "senha-bia"), (" Bia@Login.test", "senha-bia")):
            with self.subTest(email=email, password=password):
                self.assertError(self.login(email, password), 401, "E-mail ou senha incorretos.")
        self.assertEqual(self.login("Bia@Login.test", "senha-bia").status, 200)

    def test_suspended_checked_before_password(self):
        self.make_user(email="sus@login.test", password="senha-sus", suspended=True)
        for password in ("wrong", "senha-sus"):
            with self.subTest(password=password):
                self.assertError(self.login("sus@login.test", password), 401, "Conta suspensa.")

    def test_hashes_from_another_bcrypt(self):
        cases = (("2a", 10), ("2b", 10), ("2b", 4), ("2y", 10))
        for prefix, rounds in cases:
            with self.subTest(prefix=prefix, rounds=rounds):
                email = "ext-%s-%d@login.test" % (prefix, rounds)
                uid = self.make_user(email=email)
                stored = bcrypt.hashpw(b"outra-senha", bcrypt.gensalt(rounds, prefix=b"2b")).decode()
                stored = "$%s$" % prefix + stored[4:]
                self.sql('UPDATE "User" SET password = %s WHERE id = %s', (stored, uid))
                self.assertEqual(self.login(email, "outra-senha").status, 200)
                self.assertError(self.login(email, "outra-senhA"), 401, "E-mail ou senha incorretos.")

    def test_unreadable_stored_hash_is_a_mismatch(self):
        sha512_crypt = ("$6$O2hA1mfX8V8Y849c$28WPekebGlmOMdNt6cfaEgjjH07f9xAFwiS34GUhjdar9pbCbkIOre7"
                        "17VHffs8XJ5OKF5NusBbqNVy.b1ZLN/")  # of "correct horse": crypt() could check it
        cases = (("plain-text", "plain-text"), ("", "x"), ("$2a$10$short", "x"),
                 ("$2x$10$" + "a" * 53, "x"), (sha512_crypt, "correct horse"))
        for i, (stored, password) in enumerate(cases):
            with self.subTest(stored=stored):
                email = "garbage-%d@login.test" % i
                uid = self.make_user(email=email)
                self.sql('UPDATE "User" SET password = %s WHERE id = %s', (stored, uid))
                self.assertError(self.login(email, password), 401, "E-mail ou senha incorretos.")

    def test_concurrent_logins(self):
        self.make_user(email="many@login.test", password="senha-many")
        statuses = []

        def one():
            statuses.append(self.login("many@login.test", "senha-many").status)

        threads = [threading.Thread(target=one) for _ in range(12)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(statuses, [200] * 12)


class Register(ServiceTestCase):
    def register(self, **body):
        return self.request("POST", "/auth/register", body)

    def assertError(self, r, status, message):
        self.assertEqual((r.status, r.json()), (status, {"message": message, "statusCode": status}),
                         r.body)

    def stored(self, email):
        rows = self.sql('SELECT id, name, email, password, phone, role::text, verified, suspended '
                        'FROM "User" WHERE email = %s', (email,))
        self.assertEqual(len(rows), 1)
        return dict(zip(("id", "name", "email", "password", "phone", "role", "verified",
                         "suspended"), rows[0]))

    def test_missing_fields(self):
        full = {"name": "Caio", "email": "caio@reg.test", "password": "senha"}
        for missing in ("name", "email", "password"):
            for value in (None, ""):
                body = dict(full)
                if value is None:
                    del body[missing]
                else:
                    body[missing] = value
                with self.subTest(missing=missing, value=value):
                    self.assertError(self.register(**body), 400,
                                     "Nome, e-mail e senha sao obrigatorios.")
        self.assertEqual(self.sql('SELECT count(*) FROM "User" WHERE email = %s',
                                  ("caio@reg.test",)), [(0,)])

    def test_success_reply_row_and_token(self):
        before = int(time.time())
        r = self.register(name="Davi", email="davi@reg.test", password="senha-davi")
        after = int(time.time())
        self.assertEqual(r.status, 201, r.body)
        body = r.json()
        self.assertEqual(r.body, canonical(body))
        user = body["user"]
        self.assertRegex(user["id"], UUID4)
        self.assertEqual(user, {"id": user["id"], "name": "Davi", "email": "davi@reg.test",
                                "role": "PASSENGER", "verified": False})

        claims = jwt.decode(body["access_token"], TEST_JWT_SECRET, algorithms=["HS256"])
        self.assertEqual(set(claims), {"sub", "email", "role", "exp"})
        self.assertEqual((claims["sub"], claims["email"], claims["role"]),
                         (user["id"], "davi@reg.test", "PASSENGER"))
        self.assertTrue(before + 604800 <= claims["exp"] <= after + 604800, claims["exp"])

        row = self.stored("davi@reg.test")
        self.assertEqual({k: row[k] for k in ("id", "name", "phone", "role", "verified", "suspended")},
                         {"id": user["id"], "name": "Davi", "phone": None, "role": "PASSENGER",
                          "verified": False, "suspended": False})
        self.assertRegex(row["password"], r"^\$2a\$10\$[./A-Za-z0-9]{53}$")
        self.assertTrue(bcrypt.checkpw(b"senha-davi", row["password"].encode()))
        self.assertFalse(bcrypt.checkpw(b"senha-Davi", row["password"].encode()))

        login = self.request("POST", "/auth/login", {"email": "davi@reg.test", "password": "senha-davi"})
        self.assertEqual(login.status, 200)
        self.assertEqual(login.json()["user"]["id"], user["id"])

    def test_phone(self):
        for i, (phone, stored) in enumerate(((None, None), ("", ""), ("+55 11 99999-0000", "+55 11 99999-0000"))):
            with self.subTest(phone=phone):
                email = "phone-%d@reg.test" % i
                r = self.register(name="Eva", email=email, password="senha", phone=phone)
                self.assertEqual(r.status, 201, r.body)
                self.assertEqual(self.stored(email)["phone"], stored)

    def test_taken_email_and_case(self):
        self.assertEqual(self.register(name="F", email="fe@reg.test", password="a").status, 201)
        self.assertError(self.register(name="G", email="fe@reg.test", password="b"), 401,
                         "E-mail ja cadastrado.")
        other = self.register(name="H", email="FE@reg.test", password="c")
        self.assertEqual(other.status, 201, other.body)

    def test_password_length_limit_in_bytes(self):
        ok72 = "p" * 72
        r = self.register(name="I", email="len72@reg.test", password=ok72)
        self.assertEqual(r.status, 201, r.body)
        self.assertTrue(bcrypt.checkpw(ok72.encode(), self.stored("len72@reg.test")["password"].encode()))
        login = self.request("POST", "/auth/login", {"email": "len72@reg.test", "password": ok72})
        self.assertEqual(login.status, 200)

        for email, password in (("len73@reg.test", "p" * 73), ("utf8@reg.test", "é" * 37)):
            with self.subTest(password_bytes=len(password.encode())):
                self.assertError(self.register(name="J", email=email, password=password), 500,
                                 "Erro ao criar usuario")
                self.assertEqual(self.sql('SELECT count(*) FROM "User" WHERE email = %s', (email,)),
                                 [(0,)])

    def test_insert_failure_reports_the_database_error(self):
        self.sql("""CREATE OR REPLACE FUNCTION refuse_test_name() RETURNS trigger AS $$
                    BEGIN
                      IF NEW.name = 'recusar' THEN RAISE EXCEPTION 'nome recusado'; END IF;
                      RETURN NEW;
                    END $$ LANGUAGE plpgsql""")
        self.sql('DROP TRIGGER IF EXISTS refuse_test_name ON "User"')
        self.sql('CREATE TRIGGER refuse_test_name BEFORE INSERT ON "User" '
                 'FOR EACH ROW EXECUTE FUNCTION refuse_test_name()')
        try:
            r = self.register(name="recusar", email="trigger@reg.test", password="senha")
            self.assertError(r, 500, "Erro ao criar usuario: ERROR: nome recusado (SQLSTATE P0001)")
        finally:
            self.sql('DROP TRIGGER refuse_test_name ON "User"')


class Tokens(ServiceTestCase):
    """How the gates judge tokens, through an admin route."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        probe = cls.service.request(*GATED)
        if probe.status == 404:
            cls.tearDownClass()
            raise unittest.SkipTest("no gated route registered yet")

    def call(self, authorization=None):
        headers = {} if authorization is None else {"Authorization": authorization}
        return self.request(*GATED, headers=headers)

    def assertAccepted(self, authorization):
        r = self.call(authorization)
        self.assertNotIn(r.status, (401, 403), r.body)

    def assertRefused(self, authorization):
        r = self.call(authorization)
        self.assertEqual((r.status, r.json()), (401, NO_TOKEN))

    def admin(self, **kw):
        # The subject must be a current administrator: tokens of users who
        # are not (any more) are refused like forged ones.
        return self.token(self.admin_id(), role="ADMIN", **kw)

    def admin_id(self):
        """An administrator the service's rights snapshot already lists, so that
        tokens dated before it (a short exp) are judged against it."""
        cls = type(self)
        if cls._admin_id is None:
            self.admin_token()
            old = self.token(cls._admin_id, role="ADMIN", exp=int(time.time()) + 60)
            deadline = time.monotonic() + 10.0
            while self.call("Bearer " + old).status == 401:
                self.assertLess(time.monotonic(), deadline, "the new administrator never got listed")
                time.sleep(0.05)
        return cls._admin_id

    def test_algorithms_and_keys(self):
        for alg in ("HS256", "HS384", "HS512"):
            with self.subTest(alg=alg):
                self.assertAccepted("Bearer " + self.admin(alg=alg))
        with self.subTest(alg="none"):
            self.assertRefused("Bearer " + self.admin(alg="none"))
        with self.subTest(key="another"):
            self.assertRefused("Bearer " + self.admin(key="not-the-service-key"))

    def test_expiry_and_claim_types(self):
        now = int(time.time())
        self.assertAccepted("Bearer " + self.admin(exp=now + 5))
        for name, exp in (("past", now - 1), ("this second", int(time.time())),
                          ("string", str(now + 3600))):
            with self.subTest(exp=name):
                self.assertRefused("Bearer " + self.admin(exp=exp))
        future_nbf = jwt.encode({"sub": self.admin_id(), "role": "ADMIN", "exp": now + 600, "nbf": now + 300},
                                TEST_JWT_SECRET, algorithm="HS256")
        self.assertRefused("Bearer " + future_nbf)
        no_exp = jwt.encode({"sub": self.admin_id(), "role": "ADMIN"}, TEST_JWT_SECRET, algorithm="HS256")
        self.assertAccepted("Bearer " + no_exp)

    def test_authorization_forms(self):
        tok = self.admin()
        for value in ("Bearer " + tok, tok, "Bearer " + tok + "   ", tok + " \t"):
            with self.subTest(accepted=value[:10]):
                self.assertAccepted(value)
        for value in ("bearer " + tok, "Bearer  " + tok, "BEARER " + tok, "Token " + tok,
                      "Bearer", "Bearer " + tok[:-2]):
            with self.subTest(refused=value[:10]):
                self.assertRefused(value)
        self.assertRefused(None)

    def test_role_gate(self):
        r = self.call("Bearer " + self.token(self.make_user(), role="PASSENGER"))
        self.assertEqual((r.status, r.json()), (403, {"message": "Acesso negado.", "statusCode": 403}))

    def test_service_tokens_pass_its_own_gates(self):
        # A token issued by /auth/login is accepted by the gates; the role is
        # the one stored when it was issued.
        self.make_user(role="ADMIN", email="root@tok.test", password="senha-root")
        r = self.request("POST", "/auth/login", {"email": "root@tok.test", "password": "senha-root"})
        self.assertEqual(r.status, 200, r.body)
        self.assertAccepted("Bearer " + r.json()["access_token"])


if __name__ == "__main__":
    unittest.main()
