"""Login, registration and access tokens against the real service: the reply
messages, the stored bcrypt hashes, and tokens crossing between the service and
an independent JWT library (python3-jwt) in both directions."""

import base64
import json
import os
import re
import threading
import time
import unittest

import bcrypt
import jwt

from harness import TEST_JWT_SECRET, VELMIO_BIN, ServiceTestCase, database_url, start_service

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

    def test_email_case_and_white_space(self):
        # One account whatever the letter case and the white space around
        # the e-mail; the reply and the token carry the e-mail as stored.
        uid = self.make_user(email="Bia@Login.test", password="senha-bia")
        cases = (("Bia@Login.test", "senha-bia", 200), ("bia@login.test", "senha-bia", 200),
                 ("BIA@LOGIN.TEST", "senha-bia", 200), (" Bia@Login.test\t", "senha-bia", 200),
                 ("Bia@Login.test", "senha-biA", 401), ("nobody@login.test", "senha-bia", 401),
                 ("Bia @Login.test", "senha-bia", 401))
        for email, password, status in cases:
            with self.subTest(email=email, password=password):
                r = self.login(email, password)
                if status == 401:
                    self.assertError(r, 401, "E-mail ou senha incorretos.")
                    continue
                self.assertEqual(r.status, 200, r.body)
                self.assertEqual((r.json()["user"]["id"], r.json()["user"]["email"]), (uid, "Bia@Login.test"))
                claims = jwt.decode(r.json()["access_token"], TEST_JWT_SECRET, algorithms=["HS256"])
                self.assertEqual(claims["email"], "Bia@Login.test")

    def test_two_rows_differing_only_in_case(self):
        # Stored before e-mails were compared this way: the row spelled as
        # typed wins, else the oldest.
        older = self.make_user(email="Dup@Login.test", password="senha-older", createdAt="2024-01-01T00:00:00Z")
        newer = self.make_user(email="dup@login.test", password="senha-newer", createdAt="2025-01-01T00:00:00Z")
        cases = (("Dup@Login.test", "senha-older", older), ("dup@login.test", "senha-newer", newer),
                 ("DUP@login.test", "senha-older", older), ("DUP@login.test", "senha-newer", None),
                 (" dup@login.test ", "senha-newer", newer))
        for email, password, winner in cases:
            with self.subTest(email=email, password=password):
                r = self.login(email, password)
                if winner is None:
                    self.assertError(r, 401, "E-mail ou senha incorretos.")
                else:
                    self.assertEqual((r.status, r.json()["user"]["id"]), (200, winner), r.body)

    def test_short_passwords_of_existing_accounts_still_log_in(self):
        for i, password in enumerate(("1", "abc", "1234567")):
            with self.subTest(password=password):
                self.make_user(email="short-%d@login.test" % i, password=password)
                self.assertEqual(self.login("short-%d@login.test" % i, password).status, 200)

    def test_suspension_told_only_with_the_right_password(self):
        # Knowing the e-mail is not enough to learn the account's state.
        self.make_user(email="sus@login.test", password="senha-sus", suspended=True)
        for password, message in (("wrong", "E-mail ou senha incorretos."), ("senha-sus", "Conta suspensa.")):
            with self.subTest(password=password):
                self.assertError(self.login("sus@login.test", password), 401, message)

    def test_unknown_and_registered_emails_take_the_same_work(self):
        # A wrong password for a registered e-mail and any password for an
        # unknown one both go through one cost-10 bcrypt check.
        uid = self.make_user(email="timed@login.test")
        cost10 = bcrypt.hashpw(b"senha-timed", bcrypt.gensalt(10, prefix=b"2a")).decode()
        self.sql('UPDATE "User" SET password = %s WHERE id = %s', (cost10, uid))

        def seconds(email):
            start = time.monotonic()
            self.assertError(self.login(email, "not-the-password"), 401, "E-mail ou senha incorretos.")
            return time.monotonic() - start

        # Interleaved, and the quickest of each: the least disturbed by
        # whatever else the machine runs.
        times = {"timed@login.test": [], "nobody-timed@login.test": []}
        for _ in range(7):
            for email, taken in times.items():
                taken.append(seconds(email))
        known, unknown = min(times["timed@login.test"]), min(times["nobody-timed@login.test"])
        self.assertGreater(unknown, 0.4 * known, (known, unknown))
        self.assertGreater(known, 0.4 * unknown, (known, unknown))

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
        full = {"name": "Caio", "email": "caio@reg.test", "password": "senha-caio"}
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
                r = self.register(name="Eva", email=email, password="senha-eva", phone=phone)
                self.assertEqual(r.status, 201, r.body)
                self.assertEqual(self.stored(email)["phone"], stored)

    def test_taken_email_in_any_case(self):
        r = self.register(name="Maria", email="  Maria.X@Example.com ", password="senha-maria")
        self.assertEqual(r.status, 201, r.body)
        # Stored and answered as typed, less the white space around it.
        self.assertEqual(r.json()["user"]["email"], "Maria.X@Example.com")
        self.assertEqual(self.stored("Maria.X@Example.com")["id"], r.json()["user"]["id"])
        for email in ("Maria.X@Example.com", "maria.x@example.com", " MARIA.X@EXAMPLE.COM"):
            with self.subTest(email=email):
                self.assertError(self.register(name="G", email=email, password="senha-outra"), 401,
                                 "E-mail ja cadastrado.")
        self.assertEqual(self.sql('SELECT count(*) FROM "User" WHERE lower(email) = %s',
                                  ("maria.x@example.com",)), [(1,)])
        login = self.request("POST", "/auth/login", {"email": "maria.x@example.com", "password": "senha-maria"})
        self.assertEqual((login.status, login.json()["user"]["id"]), (200, r.json()["user"]["id"]))

    def test_refused_shapes(self):
        fields = "Nome, e-mail e senha sao obrigatorios."
        shape = "E-mail invalido: use o formato nome@dominio."
        short = "A senha deve ter pelo menos 8 caracteres."
        cases = (
            ({"name": "   "}, fields), ({"name": "\t\n"}, fields), ({"email": "   "}, fields),
            ({"email": "not-an-email"}, shape), ({"email": "a@"}, shape), ({"email": "@b.test"}, shape),
            ({"email": "a@b@c.test"}, shape), ({"email": "a b@c.test"}, shape), ({"email": "a@.test"}, shape),
            ({"email": "a@b..test"}, shape), ({"email": "a@b.test."}, shape),
            ({"password": "1"}, short), ({"password": "1234567"}, short), ({"password": "çãõé123"}, short),
        )
        for i, (change, message) in enumerate(cases):
            body = dict({"name": "Rui", "email": "shape-%d@reg.test" % i, "password": "senha-rui"}, **change)
            with self.subTest(change=change):
                self.assertError(self.register(**body), 400, message)
        self.assertEqual(self.sql('SELECT count(*) FROM "User" WHERE email LIKE %s', ("shape-%",)), [(0,)])
        for i, (email, password) in enumerate((("ok-%d@reg.test", "12345678"), ("ok-%d@localhost", "çãõé1234"),
                                               ("o.k+tag-%d@sub.reg.test", "senha-boa"))):
            with self.subTest(email=email, password=password):
                self.assertEqual(self.register(name="Rui", email=email % i, password=password).status, 201)

    def test_simultaneous_registrations_differing_in_case_make_one_account(self):
        statuses = []

        def one(email):
            statuses.append(self.register(name="Par", email=email, password="senha-par").status)

        emails = ["Race@Reg.test", "race@reg.test", "RACE@REG.TEST", "race@Reg.test"]
        threads = [threading.Thread(target=one, args=(e,)) for e in emails]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(sorted(statuses), [201, 401, 401, 401])
        self.assertEqual(self.sql('SELECT count(*) FROM "User" WHERE lower(email) = %s', ("race@reg.test",)),
                         [(1,)])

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
            r = self.register(name="recusar", email="trigger@reg.test", password="senha-recusar")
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


class SigningKey(ServiceTestCase):
    """No usable key in the sources: a binary started without JWT_SECRET signs
    with the key its build folder drew, and a short key is warned about."""

    def start(self, secret):
        svc = start_service({"DATABASE_URL": database_url(self.dbname), "JWT_SECRET": secret})
        self.addCleanup(svc.stop)
        return svc

    def test_fallback_key_is_the_build_folder_s_own(self):
        admin = self.make_user(role="ADMIN")
        svc = self.start("")
        self.assertIn("JWT_SECRET is not set; using the development signing key built into this binary",
                      svc.stderr())
        with open(os.path.join(os.path.dirname(VELMIO_BIN), "dev-jwt-secret")) as f:
            drawn = f.read().strip()
        self.assertGreaterEqual(len(drawn), 32)
        cases = (("the key published in the sources before", "velmio-dev-secret-key", 401),
                 ("the build folder's key", drawn, 200))
        for name, key, status in cases:
            with self.subTest(key=name):
                token = jwt.encode({"sub": admin, "email": "a@x", "role": "ADMIN",
                                    "exp": int(time.time()) + 600}, key, algorithm="HS256")
                self.assertEqual(svc.request(*GATED, token=token).status, status)
        with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "CMakeLists.txt")) as f:
            self.assertNotIn('set(VELMIO_DEV_JWT_SECRET "velmio', f.read())

    def test_short_key_is_warned_about(self):
        for secret, warned in (("curta", True), ("x" * 31, True), ("x" * 32, False)):
            with self.subTest(length=len(secret)):
                svc = self.start(secret)
                self.assertEqual("JWT_SECRET is shorter than 32 bytes" in svc.stderr(), warned)


if __name__ == "__main__":
    unittest.main()
