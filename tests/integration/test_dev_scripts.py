"""scripts/admin.sh and scripts/demo.sh against a service of the harness."""
import os
import subprocess
import unittest
import urllib.parse

from harness import ServiceTestCase, database_url

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


class ScriptCase(ServiceTestCase):
    def run_script(self, name, *args, stdin=None, env=None):
        full_env = dict(os.environ, DATABASE_URL=database_url(self.dbname),
                        VELMIO_URL="http://127.0.0.1:%d" % self.service.port)
        full_env.pop("VELMIO_ADMIN_PASSWORD", None)
        full_env.update(env or {})
        done = subprocess.run([os.path.join(REPO, "scripts", name), *args], input=stdin,
                              env=full_env, capture_output=True, text=True, timeout=300)
        self.assertEqual(done.returncode, 0, done.stderr + done.stdout)
        return done.stdout + done.stderr

    def login(self, email, password):
        r = self.request("POST", "/auth/login", {"email": email, "password": password})
        self.assertEqual(r.status, 200, r.text)
        return r.json()


class AdminScriptTest(ScriptCase):
    def assert_admin(self, email, password):
        reply = self.login(email, password)
        self.assertEqual(reply["user"]["role"], "ADMIN")
        r = self.request("GET", "/admin/dashboard", token=reply["access_token"])
        self.assertEqual(r.status, 200, r.text)
        (stored,) = self.sql('SELECT password FROM "User" WHERE email = %s', (email,))[0]
        self.assertTrue(stored.startswith("$2a$10$"), stored)

    def test_creates_an_admin_with_the_password_from_the_environment(self):
        out = self.run_script("admin.sh", "nova.admin@test.local", "Nova Admin",
                              env={"VELMIO_ADMIN_PASSWORD": "s3nha secreta"})
        self.assertIn("created nova.admin@test.local", out)
        self.assertNotIn("s3nha", out)
        self.assert_admin("nova.admin@test.local", "s3nha secreta")
        self.assertEqual(self.sql('SELECT name, verified FROM "User" WHERE email = %s',
                                  ("nova.admin@test.local",)), [("Nova Admin", True)])

    def test_promotes_an_existing_passenger_reading_stdin(self):
        uid = self.make_user(role="PASSENGER", email="passageiro@test.local", name="Pedro")
        out = self.run_script("admin.sh", "passageiro@test.local", stdin="outra-senha'; --\n")
        self.assertIn("promoted passageiro@test.local (id %s)" % uid, out)
        self.assert_admin("passageiro@test.local", "outra-senha'; --")
        # One row, same id, name kept when none is given.
        self.assertEqual(self.sql('SELECT id, name FROM "User" WHERE email = %s',
                                  ("passageiro@test.local",)), [(uid, "Pedro")])

    def test_refuses_bad_input(self):
        for args, stdin in [(("sem-arroba",), "x\n"), (("a@test.local",), "\n"),
                            (("a@test.local",), "x" * 73 + "\n")]:
            with self.subTest(args=args, stdin=stdin[:5]):
                done = subprocess.run([os.path.join(REPO, "scripts", "admin.sh"), *args],
                                      input=stdin, capture_output=True, text=True,
                                      env=dict(os.environ, DATABASE_URL=database_url(self.dbname)))
                self.assertNotEqual(done.returncode, 0)
        self.assertEqual(self.sql('SELECT count(*) FROM "User" WHERE email = %s',
                                  ("a@test.local",)), [(0,)])


class DemoScriptTest(ScriptCase):
    # Tables and, where they have one, their latest change: a second run must
    # leave all of them as the first left them.
    SNAPSHOT = ['"User"', '"Vehicle"', '"Ride"', '"Booking"', '"ChatMessage"', '"Notification"',
                '"EnergyPoint"', '"PartnerProfile"', '"PartnerPoint"', '"Charger"', '"Country"',
                '"State"', '"City"', '"Language"']

    def snapshot(self):
        out = {}
        for table in self.SNAPSHOT:
            cols = [c for (c,) in self.sql(
                "SELECT column_name FROM information_schema.columns WHERE table_name = %s",
                (table.strip('"'),))]
            latest = 'max("updatedAt")' if "updatedAt" in cols else "NULL"
            out[table] = self.sql("SELECT count(*), %s FROM %s" % (latest, table))[0]
        return out

    def test_twice_then_search_near_paulista(self):
        first = self.run_script("demo.sh")
        after_first = self.snapshot()
        second = self.run_script("demo.sh")
        self.assertEqual(self.snapshot(), after_first)
        for out in (first, second):
            for email in ("admin@velmio.test", "carlos.motorista@velmio.test",
                          "ana.passageira@velmio.test", "marcos.parceiro@velmio.test"):
                self.assertIn(email, out)
            self.assertIn("velmio-demo", out)

        counts = {t: n for t, (n, _) in after_first.items()}
        self.assertGreaterEqual(counts['"Ride"'], 10)
        self.assertGreaterEqual(counts['"EnergyPoint"'], 20)
        self.assertGreaterEqual(counts['"Charger"'], 1)
        self.assertEqual(self.sql('SELECT status FROM "Booking"'), [("ACCEPTED",)])
        self.assertEqual(self.sql('SELECT count(*) FROM "ChatMessage"'), [(3,)])
        self.assertEqual(self.sql('SELECT count(*) FROM "Vehicle" WHERE verified'), [(3,)])
        self.assertEqual(self.sql('SELECT verified FROM "PartnerProfile"'), [(True,)])
        self.assertEqual(self.sql('SELECT code, "isDefault" FROM "Language"'), [("pt-BR", True)])

        # MASP to Largo da Batata, as a passenger would ask.
        query = urllib.parse.urlencode({"pickupLat": "-23.5616", "pickupLng": "-46.6560",
                                        "dropoffLat": "-23.5668", "dropoffLng": "-46.6930"})
        r = self.request("GET", "/matching?" + query)
        self.assertEqual(r.status, 200, r.text)
        matches = r.json()
        self.assertTrue(matches)
        self.assertIn("Av. Paulista, 1578 (MASP)", [m["originName"] for m in matches])
        self.assertEqual(matches[0]["vehicleModel"], "Xiaomi Scooter 4 Pro")


if __name__ == "__main__":
    unittest.main()
