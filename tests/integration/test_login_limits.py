"""Password guessing and registration floods: failed logins counted per
account and client address, per account, per address; registrations per
address; the bounded password-hashing queue. Clients come from several
loopback addresses (127.0.0.x) to stand for several networks."""

import os
import re
import threading
import time
import unittest
import uuid

import bcrypt

from harness import ServiceTestCase, create_database, drop_database, free_port

THROTTLED = "Muitas tentativas de login. Tente novamente mais tarde."
WRONG = "E-mail ou senha incorretos."
BUSY = "Servico ocupado. Tente novamente em instantes."
TOO_MANY_SIGNUPS = "Muitos cadastros a partir deste endereco. Tente novamente mais tarde."


def cost10(password):
    return bcrypt.hashpw(password.encode(), bcrypt.gensalt(10, prefix=b"2a")).decode()


class LimitsCase(ServiceTestCase):
    def login(self, email, password, source):
        return self.service.request("POST", "/auth/login", {"email": email, "password": password}, source=source)

    def outcome(self, r):
        """(status, message, Retry-After as an int or None)."""
        retry = r.header("Retry-After")
        return r.status, r.json()["message"] if r.status != 200 else None, int(retry) if retry else None

    def metric(self, cause):
        text = self.service_metrics()
        m = re.search(r'^velmio_auth_refusals_total\{cause="%s"\} (\d+)' % cause, text, re.M)
        return int(m.group(1)) if m else None

    def service_metrics(self):
        import http.client
        conn = http.client.HTTPConnection("127.0.0.1", self.metrics_port, timeout=10)
        try:
            conn.request("GET", "/metrics")
            return conn.getresponse().read().decode()
        finally:
            conn.close()


class FailedLogins(LimitsCase):
    metrics_port = free_port()
    service_env = {"LOGIN_FAILURES_PER_ACCOUNT": "3", "LOGIN_FAILURES_PER_ACCOUNT_ALL": "5",
                   "LOGIN_FAILURES_PER_ADDRESS": "8", "LOGIN_BACKOFF_SECONDS": "2",
                   "METRICS_PORT": str(metrics_port)}

    def test_account_from_one_address(self):
        self.make_user(email="alvo@limits.test", password="senha-certa")
        a, b = "127.0.0.11", "127.0.0.12"
        steps = [
            # (from, password, expected status, message, Retry-After)
            (a, "errada-1", 401, WRONG, None),
            (a, "errada-2", 401, WRONG, None),
            (a, "errada-3", 401, WRONG, None),
            # Locked for this address, the right password included ...
            (a, "errada-4", 429, THROTTLED, 2),
            (a, "senha-certa", 429, THROTTLED, 2),
            # ... never for the owner on another network.
            (b, "senha-certa", 200, None, None),
        ]
        before = self.metric("account")
        for source, password, *expected in steps:
            with self.subTest(source=source, password=password):
                got = self.outcome(self.login("ALVO@limits.test ", password, source))
                if expected[2] is not None:
                    self.assertTrue(1 <= got[2] <= expected[2], got)
                    got = got[:2] + (expected[2],)
                self.assertEqual(got, tuple(expected))
        self.assertEqual(self.metric("account"), before + 2)
        # After the back-off: one more failure doubles it; the right password clears it.
        time.sleep(2.1)
        self.assertEqual(self.outcome(self.login("alvo@limits.test", "errada-5", a))[:2], (401, WRONG))
        status, message, retry = self.outcome(self.login("alvo@limits.test", "senha-certa", a))
        self.assertEqual((status, message), (429, THROTTLED))
        self.assertTrue(3 <= retry <= 4, retry)
        time.sleep(retry + 0.1)
        self.assertEqual(self.login("alvo@limits.test", "senha-certa", a).status, 200)
        self.assertEqual(self.outcome(self.login("alvo@limits.test", "errada-6", a))[:2], (401, WRONG))

    def test_account_from_many_addresses(self):
        # Past 5 failures on the account in all, the addresses that failed on
        # it are held back; one that never did still logs in.
        self.make_user(email="muitos@limits.test", password="senha-certa")
        for i, source in enumerate(["127.0.0.21", "127.0.0.22", "127.0.0.23", "127.0.0.24", "127.0.0.25"]):
            self.assertEqual(self.outcome(self.login("muitos@limits.test", "errada-%d" % i, source))[:2], (401, WRONG))
        cases = [("127.0.0.21", "senha-certa", 429), ("127.0.0.25", "errada", 429),
                 ("127.0.0.26", "senha-certa", 200), ("127.0.0.27", "errada", 401)]
        for source, password, status in cases:
            with self.subTest(source=source, password=password):
                self.assertEqual(self.login("muitos@limits.test", password, source).status, status)
        self.assertGreaterEqual(self.metric("account_all"), 2)

    def test_address_over_many_accounts(self):
        # Unknown e-mails count like known ones: the refusal tells nothing.
        source = "127.0.0.31"
        self.make_user(email="vizinho@limits.test", password="senha-certa")
        for i in range(8):
            self.assertEqual(self.outcome(self.login("ninguem-%d@limits.test" % i, "x", source))[:2], (401, WRONG))
        for email, password in (("ninguem-9@limits.test", "x"), ("vizinho@limits.test", "senha-certa")):
            with self.subTest(email=email):
                self.assertEqual(self.outcome(self.login(email, password, source))[:2], (429, THROTTLED))
        self.assertEqual(self.login("vizinho@limits.test", "senha-certa", "127.0.0.32").status, 200)
        self.assertGreaterEqual(self.metric("address"), 2)


class Registrations(LimitsCase):
    metrics_port = free_port()
    service_env = {"REGISTRATIONS_PER_ADDRESS": "3", "METRICS_PORT": str(metrics_port)}

    def register(self, email, source):
        return self.service.request("POST", "/auth/register",
                                    {"name": "Novo", "email": email, "password": "senha-nova"}, source=source)

    def test_per_address(self):
        cases = [("127.0.0.41", "r1@limits.test", 201), ("127.0.0.41", "r2@limits.test", 201),
                 ("127.0.0.41", "r3@limits.test", 201), ("127.0.0.41", "r4@limits.test", 429),
                 ("127.0.0.42", "r5@limits.test", 201)]
        for source, email, status in cases:
            with self.subTest(source=source, email=email):
                r = self.register(email, source)
                self.assertEqual(r.status, status, r.body)
                if status == 429:
                    self.assertEqual(r.json()["message"], TOO_MANY_SIGNUPS)
                    self.assertGreater(int(r.header("Retry-After")), 3000)
        self.assertEqual(self.sql('SELECT count(*) FROM "User" WHERE email = %s', ("r4@limits.test",)), [(0,)])
        self.assertEqual(self.metric("registrations"), 1)


class HashingQueue(LimitsCase):
    """A queue of one password check: the requests that find it taken are
    answered 503 at once instead of waiting."""
    metrics_port = free_port()
    service_env = {"PASSWORD_QUEUE": "1", "METRICS_PORT": str(metrics_port)}

    def test_full_queue_is_answered_at_once(self):
        uid = self.make_user(email="fila@limits.test")
        self.sql('UPDATE "User" SET password = %s WHERE id = %s', (cost10("senha-fila"), uid))
        results = []

        def one(i):
            start = time.monotonic()
            r = self.login("fila@limits.test", "senha-fila", "127.0.0.%d" % (50 + i))
            results.append((r.status, r.header("Retry-After"), r.json().get("message") if r.status != 200 else None,
                            time.monotonic() - start))

        threads = [threading.Thread(target=one, args=(i,)) for i in range(16)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        busy = [r for r in results if r[0] == 503]
        self.assertTrue(busy, results)
        self.assertEqual({r[0] for r in results}, {200, 503}, results)
        for status, retry, message, _ in busy:
            self.assertEqual((retry, message), ("1", BUSY))
        self.assertEqual(self.metric("hashing_queue"), len(busy))


class Flood(LimitsCase):
    """One address sends 150 wrong-password logins at once on one account
    (the defaults): only three reach the hashing queue at a time, the rest
    wait and are refused once the account is locked for that address, and
    another user's login from elsewhere is answered within a second."""
    metrics_port = free_port()
    service_env = {"METRICS_PORT": str(metrics_port)}

    def test_wrong_password_flood(self):
        victim = self.make_user(email="vitima@limits.test")
        other = self.make_user(email="outra@limits.test")
        self.sql('UPDATE "User" SET password = %s WHERE id IN (%s, %s)', (cost10("senha-vitima"), victim, other))
        statuses = []
        idle = []
        for _ in range(3):
            start = time.monotonic()
            self.assertEqual(self.login("outra@limits.test", "senha-vitima", "127.0.0.62").status, 200)
            idle.append(time.monotonic() - start)

        def guess(i):
            statuses.append(self.login("vitima@limits.test", "chute-%d" % i, "127.0.0.61").status)

        threads = [threading.Thread(target=guess, args=(i,)) for i in range(150)]
        for t in threads:
            t.start()
        time.sleep(0.3)
        timings = []
        for _ in range(3):
            start = time.monotonic()
            r = self.login("outra@limits.test", "senha-vitima", "127.0.0.62")
            timings.append(time.monotonic() - start)
            self.assertEqual(r.status, 200)
        for t in threads:
            t.join()
        # Within a second, or on a machine too busy for that, within a few
        # times the login alone (at most three checks of the flood ahead).
        self.assertLess(max(timings), max(1.0, 5 * max(idle)), (timings, idle))
        # At most the limit (10) plus the checks one address may have under way (3).
        self.assertLessEqual(statuses.count(401), 13, statuses)
        self.assertGreaterEqual(statuses.count(429), 150 - 13)
        self.assertEqual(set(statuses), {401, 429})


class SharedThroughRedis(ServiceTestCase):
    """Two processes sharing Redis (scripts/cluster.sh): failures counted by
    one lock the pair on the other, and a right password on one clears both."""

    @classmethod
    def setUpClass(cls):
        unittest.TestCase.setUpClass()
        import cluster_fixture
        cls.dbname = "it_login_limits_redis_%s" % uuid.uuid4().hex[:10]
        create_database(cls.dbname)
        cls._db = None
        cls._admin_id = None
        saved = os.environ.get("LOGIN_FAILURES_PER_ACCOUNT")
        os.environ["LOGIN_FAILURES_PER_ACCOUNT"] = "3"
        try:
            cls.cluster = cluster_fixture.Cluster(cls.dbname)
        except Exception:
            drop_database(cls.dbname)
            raise
        finally:
            if saved is None:
                del os.environ["LOGIN_FAILURES_PER_ACCOUNT"]
            else:
                os.environ["LOGIN_FAILURES_PER_ACCOUNT"] = saved

    @classmethod
    def tearDownClass(cls):
        cls.cluster.stop()
        if cls._db is not None:
            cls._db.close()
        drop_database(cls.dbname)

    def login(self, node, password):
        status, body = self.cluster.request(node, "POST", "/auth/login",
                                            {"email": "comum@limits.test", "password": password})
        return status, body.get("message") if status != 200 else None

    def test_failures_on_one_process_lock_the_other(self):
        self.make_user(email="comum@limits.test", password="senha-certa")
        for i in range(3):
            self.assertEqual(self.login(1, "errada-%d" % i), (401, WRONG))
        time.sleep(0.5)  # the other process hears of them through Redis
        self.assertEqual(self.login(2, "senha-certa"), (429, THROTTLED))
        self.assertEqual(self.login(1, "senha-certa"), (429, THROTTLED))


if __name__ == "__main__":
    unittest.main()
