"""The service with its DATABASE_URL pointing at PgBouncer in transaction
pooling mode: no session state survives between transactions there, yet
every session of the service must run in UTC. The matching, booking and
wallet suites run once more that way."""

import unittest

import test_bookings
import test_matching
import test_wallets
from harness import ServiceTestCase
from pgbouncer_fixture import PgBouncer

bouncer = None


class TimeZoneThroughPgBouncerTest(ServiceTestCase):
    # Where the database's own default or another client's session setting
    # leaked into the service's transactions, they would run in these zones.
    database_settings = {"TimeZone": "Asia/Tokyo"}

    def test_every_transaction_runs_in_utc_whoever_used_the_server_connection_before(self):
        # The zone each of the service's inserts runs in, kept in the row.
        self.sql("CREATE FUNCTION session_zone() RETURNS trigger LANGUAGE plpgsql AS "
                 "$$BEGIN NEW.message := current_setting('TimeZone'); RETURN NEW; END$$")
        self.sql('CREATE TRIGGER zone BEFORE INSERT ON "Notification" FOR EACH ROW EXECUTE FUNCTION session_zone()')
        # Another client of the same PgBouncer changes its session time zone:
        # PgBouncer keeps it for that client and sets it on the server
        # connections its transactions run on, which ours then share.
        other = bouncer.connect(self.dbname)
        self.addCleanup(other.close)
        user = self.make_user()
        zones = []
        for attempt in range(6):
            with other.cursor() as cur:
                cur.execute("SET TimeZone = 'America/Sao_Paulo'")
                cur.execute("SELECT current_setting('TimeZone')")
                self.assertEqual(cur.fetchone()[0], "America/Sao_Paulo")
            r = self.request("POST", "/notifications/create",
                             {"userId": user, "title": "t%d" % attempt, "message": "m"},
                             token=self.admin_token())
            self.assertEqual(r.status, 201, r.body)
            zones.append(r.json()["message"])
        self.assertEqual(zones, ["UTC"] * 6)
        self.assertIn("velmio", bouncer.client_applications(self.dbname), "the service is not behind PgBouncer")


# The suites' classes once more, each reaching its database through PgBouncer.
# Their tables-alone variants stay out: what they prove does not depend on
# the connection's path.
THROUGH_PGBOUNCER = [TimeZoneThroughPgBouncerTest]
for module in (test_matching, test_bookings, test_wallets):
    for name, cls in vars(module).items():
        if (isinstance(cls, type) and issubclass(cls, ServiceTestCase) and cls.__module__ == module.__name__
                and not cls.bare):
            through = type(name + "ThroughPgBouncer", (cls,), {"__module__": __name__})
            globals()[through.__name__] = through
            THROUGH_PGBOUNCER.append(through)


def setUpModule():
    global bouncer
    bouncer = PgBouncer(pool_size=2)
    for cls in THROUGH_PGBOUNCER:
        cls.database_port = bouncer.port


def tearDownModule():
    if bouncer is not None:
        bouncer.stop()


if __name__ == "__main__":
    unittest.main()
