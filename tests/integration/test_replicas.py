"""Reads on a streaming replica (DATABASE_REPLICA_URLS), against a real
replica of the test cluster started for this suite: the routes marked for
the replica run their statements there and no other route does; a stopped,
lagging or promoted replica is left out and its reads go to the primary;
the match search gives the same answers when read from the replica.

Where each statement ran is read from the service's statement log
(DB_LOG_STATEMENTS=1: "statement on replica 1: ..."), and checked once on
the servers themselves (table scans counted by each)."""

import re
import time
import unittest
import uuid

import psycopg2

import replica_fixture
from harness import ServiceTestCase
from matching_fixtures import RideRows
from replica_fixture import Replica, WithReplica
import test_matching_equivalence as equivalence
from test_access_matrix import route_table

REPLICA = None

# Statements of the process's own background work, left out when counting a
# route's statements: the replica checks, and the rights snapshot refreshed
# every few seconds (on the primary).
CHECKS = re.compile(r"pg_is_in_recovery|pg_current_wal_lsn|AS admin, suspended")
STATEMENT = re.compile(r"statement on (primary|replica 1): (.*)$", re.M)

SEARCH = "/matching?pickupLat=-23.55&pickupLng=-46.63&dropoffLat=-23.56&dropoffLng=-46.64"

# Every route that reads on the replica.
REPLICA_ROUTES = [
    SEARCH, "/matching/stats", "/energy-points", "/notifications/templates",
    "/admin/finance", "/admin/finance/revenue-by-day", "/admin/transactions?limit=5",
    "/admin/dashboard", "/partners/dashboard",
    "/admin/countries", "/admin/states", "/admin/cities", "/admin/languages", "/admin/drivers",
    "/admin/partners/pending", "/admin/commission-rules", "/admin/settings",
]


def setUpModule():
    global REPLICA
    REPLICA = Replica().create()
    WithReplica.replica = REPLICA


def tearDownModule():
    if REPLICA is not None:
        REPLICA.destroy()


class StatementLog:
    """Mixin: the statements the service logged while a call ran."""

    def statements(self, call):
        before = len(self.service.stderr())
        result = call()
        text = self.service.stderr()[before:]
        return result, [(m.group(1), m.group(2)) for m in STATEMENT.finditer(text)
                        if not CHECKS.search(m.group(2))]

    def wait_for_log(self, pattern, after, timeout=10):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if re.search(pattern, self.service.stderr()[after:]):
                return
            time.sleep(0.05)
        self.fail("no %r in the log within %ss" % (pattern, timeout))

    def search_runs_on(self):
        """Where the statements of one search ran ({"primary"}, {"replica 1"})."""
        r, ran = self.statements(lambda: self.request("GET", SEARCH))
        self.assertEqual(r.status, 200, r.text)
        return {server for server, _ in ran}

    def wait_search_on(self, server, within):
        deadline = time.monotonic() + within
        while True:
            where = self.search_runs_on()
            if where == {server}:
                return
            if time.monotonic() > deadline:
                self.fail("searches still ran on %r after %ss" % (where, within))
            time.sleep(0.1)


# Tables the primary reads for other reasons than the routes under test:
# the rights snapshot reads "User" every few seconds, and the fixtures' own
# writes (references checked, conflicts looked up) read these; a server may
# report such reads up to ten seconds late.
FIXTURE_TABLES = ("User", "Ride", "CommissionRule", "SystemSetting")


def table_scans(conn, leave_out=("User",)):
    """Scans of our tables counted by one server, leave_out excepted."""
    with conn.cursor() as cur:
        cur.execute("SELECT pg_stat_clear_snapshot()")
        cur.execute('SELECT COALESCE(sum(seq_scan + COALESCE(idx_scan, 0)), 0) FROM pg_stat_user_tables '
                    "WHERE relname <> ALL(%s)", (list(leave_out),))
        return int(cur.fetchone()[0])


class ReplicaRoutesTest(StatementLog, WithReplica, RideRows, ServiceTestCase):
    replica_env = {"DB_LOG_STATEMENTS": "1"}

    def setUp(self):
        self.admin = self.admin_token()
        REPLICA.wait_caught_up()
        self.wait_for_log(r"replica 1 serves reads", 0)

    def test_marked_routes_read_on_the_replica_and_no_other_route_does(self):
        driver = self.make_driver()
        self.add_ride(driver, -23.55, -46.63, -23.56, -46.64)
        # Stored defaults: the replica routes then only read.
        self.sql('INSERT INTO "CommissionRule" (id, name, percentage) VALUES (%s, %s, 15)', (str(uuid.uuid4()), "P"))
        for key, value in (("base_fare", "2.00"), ("price_multiplier", "1.5")):
            self.sql('INSERT INTO "SystemSetting" (id, key, value) VALUES (%s, %s, %s) ON CONFLICT (key) DO NOTHING',
                     (str(uuid.uuid4()), key, value))
        REPLICA.wait_caught_up()
        time.sleep(1.2)  # the servers' counts of what the fixtures read
        primary_conn, replica_conn = self.db(), REPLICA.connect(self.dbname)
        scans = table_scans(primary_conn, FIXTURE_TABLES), table_scans(replica_conn)

        for path in REPLICA_ROUTES:
            r, ran = self.statements(lambda: self.request("GET", path, token=self.admin))
            self.assertIn(r.status, (200, 404), (path, r.text))
            self.assertTrue(ran, path)
            self.assertEqual([s for s in ran if s[0] != "replica 1"], [], path)

        # The servers agree: tables were read on the replica, none on the
        # primary (a server shows a statement's counts within a second or two).
        time.sleep(2)
        self.assertGreater(table_scans(replica_conn) - scans[1], 0)
        self.assertEqual(table_scans(primary_conn, FIXTURE_TABLES) - scans[0], 0)
        replica_conn.close()

        # Every other route of the table (with a few arguments where the
        # route needs them to reach its statements) runs on the primary alone.
        admin_id = type(self)._admin_id
        arguments = {
            "GET /bookings/pending": "?driverId=" + driver, "GET /positions": "?userId=" + driver,
            "GET /notifications": "?userId=" + admin_id, "GET /vehicles/driver": "?driverId=" + driver,
            "GET /bookings/status": "?bookingId=x", "GET /chat/messages": "?bookingId=x",
            "GET /wallet": "?userId=" + admin_id,
        }
        bodies = {
            "POST /admin/settings/update": {"key": "base_fare", "value": "2.50"},
            "POST /admin/countries/create": {"name": "Brasil", "code": "BR"},
            "POST /notifications/create": {"userId": admin_id, "title": "t", "message": "m"},
        }
        routes = route_table()
        self.assertEqual(sorted(r["path"] for r in routes if r["reads"] == "Replica"),
                         sorted(p.split("?")[0] for p in REPLICA_ROUTES))
        primary_routes = 0
        for route in routes:
            key = "%s %s" % (route["method"], route["path"])
            if route["reads"] == "Replica" or route["method"] == "*":
                continue
            path = route["path"] + arguments.get(key, "")
            r, ran = self.statements(lambda: self.request(route["method"], path, bodies.get(key, {}), token=self.admin))
            self.assertEqual([s for s in ran if s[0] != "primary"], [], key)
            primary_routes += bool(ran)
        self.assertGreater(primary_routes, 30)

    def test_defaults_are_seeded_on_the_primary(self):
        self.sql('DELETE FROM "SystemSetting"')
        self.sql('DELETE FROM "CommissionRule"')
        REPLICA.wait_caught_up()
        for path in ("/admin/settings", "/admin/finance"):
            r, ran = self.statements(lambda: self.request("GET", path, token=self.admin))
            self.assertEqual(r.status, 200, r.text)
            writes = [s for s in ran if re.match(r"(INSERT|BEGIN)", s[1].strip())]
            self.assertTrue(writes, path)
            self.assertEqual({server for server, _ in writes}, {"primary"}, path)
        self.assertEqual({k for k, in self.sql('SELECT key FROM "SystemSetting"')}, {"base_fare", "price_multiplier"})
        self.assertEqual(self.sql('SELECT count(*) FROM "CommissionRule"'), [(1,)])
        settings = self.request("GET", "/admin/settings", token=self.admin).json()
        self.assertEqual({s["key"] for s in settings}, {"base_fare", "price_multiplier"})


class ReplicaHealthTest(StatementLog, WithReplica, RideRows, ServiceTestCase):
    """Runs last: its final test promotes the replica."""

    replica_env = {"DB_LOG_STATEMENTS": "1", "REPLICA_MAX_LAG_SECONDS": "2"}

    def setUp(self):
        REPLICA.wait_caught_up()
        self.wait_for_log(r"replica 1 serves reads", 0)
        self.wait_search_on("replica 1", within=10)

    def test_1_stopped_replica_is_left_out_within_two_seconds_and_taken_back(self):
        REPLICA.stop()
        try:
            stopped = time.monotonic()
            # Requests keep being answered meanwhile (a failed statement is retried on the primary).
            self.wait_search_on("primary", within=2)
            self.assertLess(time.monotonic() - stopped, 2.5)
        finally:
            REPLICA.start()
        self.wait_search_on("replica 1", within=15)

    def test_2_replay_paused_past_the_bound_is_left_out_and_taken_back(self):
        REPLICA.one("SELECT pg_wal_replay_pause()")
        try:
            driver = self.make_driver()
            deadline = time.monotonic() + 10
            while self.search_runs_on() != {"primary"}:
                self.assertLess(time.monotonic(), deadline, "a paused replica kept serving reads")
                self.add_ride(driver, 10, 10, 11, 11)  # the primary moves on
                time.sleep(0.2)
        finally:
            REPLICA.one("SELECT pg_wal_replay_resume()")
        self.wait_search_on("replica 1", within=10)

    def test_3_promoted_replica_is_left_out(self):
        start = len(self.service.stderr())
        REPLICA.one("SELECT pg_promote()")
        self.wait_for_log(r"replica 1 left out of reads: is not in recovery", start)
        self.assertEqual(self.search_runs_on(), {"primary"})


class BoundedSearchFromReplicaTest(WithReplica, equivalence.BoundedSearchEquivalenceTest):
    pass


class MeetingPointFromReplicaTest(WithReplica, equivalence.MeetingPointEquivalenceTest):
    pass


def load_tests(loader, tests, pattern):
    # The health suite promotes the replica: it runs last.
    suite = unittest.TestSuite()
    for case in (ReplicaRoutesTest, BoundedSearchFromReplicaTest, MeetingPointFromReplicaTest, ReplicaHealthTest):
        suite.addTests(loader.loadTestsFromTestCase(case))
    return suite


if __name__ == "__main__":
    unittest.main()
