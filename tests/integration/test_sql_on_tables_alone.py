"""Every SQL text of the service is planned on databases that hold the tables
alone: a copy of the bare template (schema/schema.sql without our indexes),
and the same tables at their least: each enum type reduced to the values the
service names, and without the unique keys the tables may or may not carry
(User.email, Wallet.userId, the single MatchingConfig row). A statement that leans on anything more (an extension, an index, an
enum value of ours) fails here, before it fails on someone's database.

Each statement is prepared (which resolves its tables, columns, functions,
operators and casts) and its generic plan explained (which resolves what only
the planner looks up, such as the unique key an ON CONFLICT names); nothing
runs. DO blocks, which cannot be prepared, run inside a transaction that is
rolled back. Statements built at run time from a fixed piece and a quoted
identifier are covered by the suites of their routes."""

import os
import re
import unittest
import uuid

import psycopg2

from harness import (BARE_TEMPLATE_DB, PGHOST, PGPORT, PGUSER, SCHEMA_DIR, admin_connection,
                     create_database, drop_database)
from sql_texts import service_sql

SRC_DIR = os.path.join(os.path.dirname(SCHEMA_DIR), "src")

# The enum values the service names, and the one further booking status a
# driver sends to refuse a request (the type must hold one).
NAMED_ENUM_VALUES = {
    "UserRole": ["PASSENGER", "DRIVER", "PARTNER", "ADMIN"],
    "RideStatus": ["OPEN", "IN_PROGRESS", "COMPLETED"],
    "BookingStatus": ["REQUESTED", "ACCEPTED", "REJECTED"],
    "VehicleType": ["SCOOTER"],
    "TransactionMethod": ["PIX"],
    "TransactionStatus": ["COMPLETED", "REFUNDED"],
    "PartnerType": ["ENERGY_RECHARGE"],
    "ChargerStatus": ["AVAILABLE", "OCCUPIED"],
}

# Unique keys a database of these tables may lack: the service keeps these
# columns unique by checking before it writes.
OPTIONAL_KEYS = [
    r'  CONSTRAINT "User_email_key" UNIQUE \(email\)',
    r'  CONSTRAINT "Wallet_userId_key" UNIQUE \("userId"\)',
    r'CREATE UNIQUE INDEX "MatchingConfig_single_row_idx" ON "MatchingConfig" \(\(true\)\);',
]

# Statements whose parameter types PostgreSQL cannot infer on its own, by a
# piece of their text. Keep this empty unless a statement truly needs it.
SKIPPED = []


def tables_with_named_enum_values():
    with open(os.path.join(SCHEMA_DIR, "schema.sql")) as f:
        text = f.read()

    def reduce(m):
        values = NAMED_ENUM_VALUES[m.group(1)]
        return 'CREATE TYPE "%s" AS ENUM (%s);' % (m.group(1), ", ".join("'%s'" % v for v in values))

    reduced, count = re.subn(r'CREATE TYPE "(\w+)" AS ENUM \([^)]*\);', reduce, text)
    assert count == len(NAMED_ENUM_VALUES), "enum types in schema.sql: %d" % count
    for key in OPTIONAL_KEYS:
        reduced, found = re.subn(key, "", reduced)
        assert found == 1, key
    # A constraint removed from the end of a column list leaves a trailing comma.
    return re.sub(r",(\s*(--[^\n]*\n\s*)*)\);", r"\1);", reduced)


def plan_failures(conn, statements):
    """(text, files, error) for each statement that does not prepare and plan."""
    failures = []
    with conn.cursor() as cur:
        for text, files in sorted(statements.items()):
            if any(piece in text for piece in SKIPPED):
                continue
            try:
                if text.startswith("DO"):
                    cur.execute(text)
                else:
                    cur.execute("SET LOCAL plan_cache_mode = force_generic_plan")
                    cur.execute("PREPARE walked AS " + text.replace("%", "%%"))
                    cur.execute("SELECT cardinality(parameter_types) FROM pg_prepared_statements "
                                "WHERE name = 'walked'")
                    params = cur.fetchone()[0]
                    args = "(%s)" % ", ".join(["NULL"] * params) if params else ""
                    cur.execute("EXPLAIN EXECUTE walked" + args)
            except psycopg2.Error as e:
                failures.append((text, files, (e.pgerror or str(e)).strip()))
            finally:
                conn.rollback()
                cur.execute("DEALLOCATE ALL")  # prepared statements outlive the transaction
                conn.rollback()
    return failures


class StatementsOnTablesAloneTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.statements, cls.pieces = service_sql(SRC_DIR)
        suffix = uuid.uuid4().hex[:10]
        cls.bare_db = "it_sql_bare_" + suffix
        cls.named_db = "it_sql_named_" + suffix
        create_database(cls.bare_db, BARE_TEMPLATE_DB)
        conn = admin_connection()
        try:
            with conn.cursor() as cur:
                cur.execute('CREATE DATABASE "%s" TEMPLATE template0' % cls.named_db)
        finally:
            conn.close()
        conn = admin_connection(cls.named_db)
        try:
            with conn.cursor() as cur:
                cur.execute(tables_with_named_enum_values())
        finally:
            conn.close()

    @classmethod
    def tearDownClass(cls):
        drop_database(cls.bare_db)
        drop_database(cls.named_db)

    def assert_all_plan(self, dbname):
        conn = psycopg2.connect(host=PGHOST, port=PGPORT, user=PGUSER, dbname=dbname)
        try:
            failures = plan_failures(conn, self.statements)
        finally:
            conn.close()
        self.assertEqual(failures, [], "\n\n".join("%s\n  in %s\n  %s" % (", ".join(files), text, err)
                                                   for text, files, err in failures))

    def test_the_walk_finds_the_statements_and_nothing_else(self):
        texts = list(self.statements)
        # Macros expanded, adjacent literals joined: the search's bounded statement whole.
        bounded = [t for t in texts if "<@ $2::box" in t]
        self.assertEqual(len(bounded), 1, bounded)
        self.assertTrue(bounded[0].startswith("SELECT r.id, ") and bounded[0].endswith("180))"),
                        bounded[0])
        self.assertTrue(any(t.startswith("DO $seed$") for t in texts))
        # Route methods and messages are no statements; run-time pieces are set apart.
        self.assertNotIn("DELETE", texts)
        self.assertIn("SELECT * FROM", self.pieces)
        self.assertGreater(len(texts), 40)

    def test_the_check_catches_statements_that_lean_on_more(self):
        bad = {
            # a function of an extension
            'SELECT id FROM "Ride" WHERE cube(ARRAY["originLat", "originLng"]) <@ cube($1::float8[])': "bare",
            # a conflict target without a unique key (found only when planning)
            'INSERT INTO "Booking" (id) VALUES ($1) ON CONFLICT ("rideId") DO NOTHING': "bare",
            # a conflict target on a unique key the tables may lack
            'INSERT INTO "Wallet" (id, "userId") VALUES ($1, $2) ON CONFLICT ("userId") DO NOTHING': "named",
            # an enum value the service does not name
            "SELECT 1 FROM \"Ride\" WHERE status = 'CANCELLED'::\"RideStatus\"": "named",
            # a DO block reaching for a missing column
            'DO $x$ BEGIN PERFORM "seats" FROM "Ride"; END $x$': "bare",
        }
        for text, where in bad.items():
            db = self.bare_db if where == "bare" else self.named_db
            conn = psycopg2.connect(host=PGHOST, port=PGPORT, user=PGUSER, dbname=db)
            try:
                failures = plan_failures(conn, {text: ["x.cpp"]})
            finally:
                conn.close()
            self.assertEqual([f[0] for f in failures], [text])

    def test_every_statement_plans_on_the_tables_alone(self):
        self.assert_all_plan(self.bare_db)

    def test_every_statement_plans_on_the_tables_at_their_least(self):
        self.assert_all_plan(self.named_db)


if __name__ == "__main__":
    unittest.main()
