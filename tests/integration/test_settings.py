"""System settings: the list that seeds each missing default on its own, and
the update by key."""

import unittest

from admin_fixtures import AdminRows
from harness import ServiceTestCase

DEFAULTS = {"base_fare": "2.00", "price_multiplier": "1.5"}


class SettingsTest(AdminRows, ServiceTestCase):
    def setUp(self):
        self.sql('DELETE FROM "SystemSetting"')

    def settings(self):
        r = self.get("/admin/settings")
        self.assertEqual(r.status, 200, r.text)
        return r.json()

    def stored(self):
        return dict(self.sql('SELECT key, value FROM "SystemSetting"'))

    def test_first_read_seeds_both_defaults_then_reads_rows(self):
        first = self.settings()
        self.assertEqual([(s["key"], s["value"], s["updatedAt"]) for s in first],
                         [("base_fare", "2.00", None), ("price_multiplier", "1.5", None)])
        self.assertTrue(all(set(s) == {"id", "key", "value", "updatedAt"} for s in first))
        self.assertEqual(self.stored(), DEFAULTS)

        second = self.settings()
        self.assertEqual(sorted((s["id"], s["key"], s["value"]) for s in second),
                         sorted((s["id"], s["key"], s["value"]) for s in first))
        self.assertTrue(all(isinstance(s["updatedAt"], str) for s in second))

    def test_each_missing_default_is_seeded_alone(self):
        for present, seeded in [("price_multiplier", "base_fare"), ("base_fare", "price_multiplier")]:
            with self.subTest(present=present):
                self.sql('DELETE FROM "SystemSetting"')
                self.sql('INSERT INTO "SystemSetting" (id, key, value) VALUES (%s, %s, %s)',
                         ("kept", present, "9"))
                self.sql("INSERT INTO \"SystemSetting\" (id, key, value) VALUES ('other', 'theme', 'dark')")
                listed = self.settings()
                self.assertEqual([s["key"] for s in listed[:2]], [present, "theme"])
                self.assertEqual([(s["key"], s["value"], s["updatedAt"]) for s in listed[2:]],
                                 [(seeded, DEFAULTS[seeded], None)])
                self.assertEqual(self.stored(), {present: "9", "theme": "dark", seeded: DEFAULTS[seeded]})

    def test_update_inserts_or_changes_by_key(self):
        r = self.post("/admin/settings/update", {"key": "base_fare", "value": "3.10"})
        self.assertEqual(r.status, 200, r.text)
        created = r.json()
        self.assertEqual((created["key"], created["value"]), ("base_fare", "3.10"))
        self.sql('UPDATE "SystemSetting" SET "updatedAt" = now() - interval \'1 day\'')
        r = self.post("/admin/settings/update", {"key": "base_fare", "value": "4"})
        self.assertEqual(r.status, 200, r.text)
        changed = r.json()
        self.assertEqual((changed["id"], changed["value"]), (created["id"], "4"))
        self.assertGreater(changed["updatedAt"], created["updatedAt"])
        self.assertEqual(self.stored(), {"base_fare": "4"})

    def test_update_refusals_write_nothing(self):
        for body in [{"key": "base_fare", "value": ""}, {"key": "", "value": "1"}, {"value": "1"}, {}]:
            with self.subTest(body=body):
                r = self.post("/admin/settings/update", body)
                self.assertEqual((r.status, r.json()), (400, {"message": "", "statusCode": 400}))
        r = self.post("/admin/settings/update", {"key": "base_fare", "value": 2})
        self.assertEqual(r.status, 400)
        self.assertTrue(r.json()["message"].startswith("JSON invalido: "), r.text)
        self.assertEqual(self.stored(), {})


if __name__ == "__main__":
    unittest.main()
