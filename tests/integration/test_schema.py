"""The database schema the statements rely on: defaults, unique keys,
references and enum casts, checked directly on a database copied from the
template (no service process)."""

import unittest
import uuid

import psycopg2
import psycopg2.errors

from harness import create_database, drop_database, hash_password, PGHOST, PGPORT, PGUSER


def new_id():
    return str(uuid.uuid4())


class Schema(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dbname = "it_schema_" + uuid.uuid4().hex[:10]
        create_database(cls.dbname)
        cls.conn = psycopg2.connect(host=PGHOST, port=PGPORT, user=PGUSER, dbname=cls.dbname)
        cls.conn.autocommit = True

    @classmethod
    def tearDownClass(cls):
        cls.conn.close()
        drop_database(cls.dbname)

    def sql(self, query, params=()):
        with self.conn.cursor() as cur:
            cur.execute(query, params)
            return cur.fetchall() if cur.description is not None else []

    def user(self, email=None):
        uid = new_id()
        self.sql('INSERT INTO "User" (id, name, email, password, phone, role) '
                 "VALUES (%s, 'Ana', %s, %s, NULL, 'PASSENGER'::\"UserRole\")",
                 (uid, email or uid + "@x", hash_password("pw")))
        return uid

    def test_user_defaults(self):
        uid = self.user()
        row = self.sql('SELECT verified, "cnhVerified", suspended, '
                       '"createdAt" IS NOT NULL, "updatedAt" IS NOT NULL FROM "User" WHERE id = %s',
                       (uid,))
        self.assertEqual(row, [(False, False, False, True, True)])

    def test_user_email_is_unique(self):
        self.user("same@x")
        with self.assertRaises(psycopg2.errors.UniqueViolation):
            self.user("same@x")

    def test_vehicle_defaults_to_one_seat_scooter(self):
        uid = self.user()
        row = self.sql('INSERT INTO "Vehicle" (id, "driverId", model, plate) '
                       "VALUES (%s, %s, 'M', 'P') RETURNING type::text, capacity, verified",
                       (new_id(), uid))
        self.assertEqual(row, [("SCOOTER", 1, False)])

    def test_chat_message_insert_returns_created_at(self):
        uid = self.user()
        ride = new_id()
        self.sql('INSERT INTO "Ride" (id, "driverId", "originName", "originLat", "originLng", '
                 '"destName", "destLat", "destLng", status, "startTime", "availableSeats", price) '
                 "VALUES (%s, %s, 'A', 1, 2, 'B', 3, 4, 'OPEN', CURRENT_TIMESTAMP, 1, 9.5)",
                 (ride, uid))
        booking = new_id()
        self.sql('INSERT INTO "Booking" (id, "rideId", "passengerId", "pickupName", "pickupLat", '
                 '"pickupLng", "dropoffName", "dropoffLat", "dropoffLng", "priceShare", status) '
                 "VALUES (%s, %s, %s, 'a', 1, 2, 'b', 3, 4, 5, 'REQUESTED')", (booking, ride, uid))
        row = self.sql('INSERT INTO "ChatMessage" (id, "bookingId", "senderId", text) '
                       'VALUES (%s, %s, %s, \'oi\') RETURNING "createdAt"', (new_id(), booking, uid))
        self.assertIsNotNone(row[0][0])
        self.assertIsNotNone(row[0][0].tzinfo)

    def test_user_position_upsert_keeps_one_row_and_its_id(self):
        uid = self.user()
        upsert = ('INSERT INTO "UserPosition" (id, "userId", lat, lng) VALUES (%s, %s, %s, %s) '
                  'ON CONFLICT ("userId") DO UPDATE SET lat = EXCLUDED.lat, lng = EXCLUDED.lng, '
                  '"updatedAt" = CURRENT_TIMESTAMP RETURNING id, lat, lng')
        first = self.sql(upsert, (new_id(), uid, 1.5, 2.5))
        second = self.sql(upsert, (new_id(), uid, -23.55, -46.63))
        self.assertEqual(second, [(first[0][0], -23.55, -46.63)])

    def test_conflict_targets_exist(self):
        uid = self.user()
        setting = ('INSERT INTO "SystemSetting" (id, key, value) VALUES (%s, \'base_fare\', %s) '
                   "ON CONFLICT (key) DO UPDATE SET value = EXCLUDED.value")
        profile = ('INSERT INTO "PartnerProfile" (id, "userId", "companyName", "tradeName", cnpj, '
                   "phone, type, verified) VALUES (%s, %s, %s, '', '', '', 'ENERGY_RECHARGE', false) "
                   'ON CONFLICT ("userId") DO UPDATE SET "companyName" = EXCLUDED."companyName"')
        for value in ("2.00", "3.50"):
            self.sql(setting, (new_id(), value))
            self.sql(profile, (new_id(), uid, "Empresa " + value))
        self.assertEqual(self.sql('SELECT value FROM "SystemSetting"'), [("3.50",)])
        self.assertEqual(self.sql('SELECT "companyName" FROM "PartnerProfile" WHERE "userId" = %s',
                                  (uid,)), [("Empresa 3.50",)])

    def test_referenced_user_cannot_be_deleted(self):
        uid = self.user()
        self.sql('INSERT INTO "Vehicle" (id, "driverId", model, plate) VALUES (%s, %s, \'M\', \'P\')',
                 (new_id(), uid))
        with self.assertRaises(psycopg2.errors.ForeignKeyViolation):
            self.sql('DELETE FROM "User" WHERE id = %s', (uid,))

    def test_reference_to_missing_row_is_refused(self):
        with self.assertRaises(psycopg2.errors.ForeignKeyViolation):
            self.sql('INSERT INTO "Notification" (id, "userId", title, message) '
                     "VALUES (%s, 'nobody', 't', 'm')", (new_id(),))

    def test_unknown_enum_text_fails_the_cast(self):
        with self.assertRaises(psycopg2.errors.InvalidTextRepresentation):
            self.sql("SELECT 'FLYING'::\"RideStatus\"")

    def test_enum_values_the_service_names(self):
        expected = {
            "UserRole": {"PASSENGER", "DRIVER", "PARTNER", "ADMIN"},
            "RideStatus": {"OPEN", "IN_PROGRESS", "COMPLETED"},
            "BookingStatus": {"REQUESTED", "ACCEPTED", "REJECTED"},
            "VehicleType": {"SCOOTER"},
            "TransactionMethod": {"PIX"},
            "TransactionStatus": {"COMPLETED", "REFUNDED"},
            "PartnerType": {"ENERGY_RECHARGE"},
            "ChargerStatus": {"AVAILABLE", "OCCUPIED"},
        }
        for typ, values in expected.items():
            rows = self.sql("SELECT unnest(enum_range(NULL::\"%s\"))::text" % typ)
            self.assertLessEqual(values, {r[0] for r in rows}, typ)

    def test_matching_config_holds_one_row_with_generated_id(self):
        insert = ('INSERT INTO "MatchingConfig" ("pickupWeight", "dropoffWeight", "deviationWeight", '
                  '"priceWeight", "ratingWeight", "flexibilityWeight", "minMatchScore", '
                  '"maxDeviationMeters", "flexibilityMinutes", "enableTimeMatching", '
                  '"departureWindow") VALUES (30, 20, 30, 10, 5, 5, 30, 500, 30, false, 30) '
                  "ON CONFLICT DO NOTHING")
        self.sql(insert)
        self.sql(insert)
        rows = self.sql('SELECT id, "minMatchScore" FROM "MatchingConfig"')
        self.assertEqual(len(rows), 1)
        self.assertIsNotNone(rows[0][0])

    def test_fractional_columns_are_double_precision(self):
        rows = self.sql("SELECT table_name, column_name FROM information_schema.columns "
                        "WHERE table_schema = 'public' AND data_type IN ('numeric', 'real')")
        self.assertEqual(rows, [])

    def test_timestamps_are_utc_instants(self):
        rows = self.sql("SELECT table_name, column_name FROM information_schema.columns "
                        "WHERE table_schema = 'public' AND data_type = 'timestamp without time zone'")
        self.assertEqual(rows, [])


if __name__ == "__main__":
    unittest.main()
