"""Finance overview and revenue by day, computed from completed rides, with
the default commission rule the first overview creates."""

import unittest

from finance_fixtures import PaymentRows
from harness import ServiceTestCase
from test_wallets import run_together

ZERO_OVERVIEW = {"totalRevenue": 0, "totalCommission": 0, "monthRevenue": 0, "monthCommission": 0,
                 "avgPerRide": 0, "driversEarning": 0, "totalCompleted": 0, "openRides": 0,
                 "totalRides": 0, "monthRides": 0, "pendingBookings": 0, "commissionRate": 15}


class FinanceReportTest(PaymentRows, ServiceTestCase):
    # Calendar days must be UTC days whatever the host's zone (UTC-3 here).
    service_env = {"TZ": "America/Sao_Paulo"}

    def setUp(self):
        self.sql('DELETE FROM "Booking"')
        self.sql('DELETE FROM "Ride"')
        self.sql('DELETE FROM "CommissionRule"')
        self.driver = self.make_user(role="DRIVER")

    def overview(self):
        r = self.request("GET", "/admin/finance", token=self.admin_token())
        self.assertEqual(r.status, 200, r.text)
        return r.json()

    def by_day(self):
        r = self.request("GET", "/admin/finance/revenue-by-day", token=self.admin_token())
        self.assertEqual(r.status, 200, r.text)
        return r.json()

    def rules(self):
        return self.sql('SELECT name, percentage, "isActive" FROM "CommissionRule"')

    def test_nothing_completed_and_the_default_rule_created_once(self):
        self.add_ride(self.driver, 99, status="CANCELLED")
        self.assertEqual(self.overview(), dict(ZERO_OVERVIEW, totalRides=1))
        self.assertEqual(self.by_day(), [])
        self.assertEqual(self.rules(), [("Padrao", 15.0, True)])
        self.overview()
        self.assertEqual(self.rules(), [("Padrao", 15.0, True)])

    def test_an_existing_rule_means_no_default(self):
        self.sql("INSERT INTO \"CommissionRule\" (id, name, percentage) VALUES ('r1', 'Outra', 3)")
        self.overview()
        self.assertEqual(self.rules(), [("Outra", 3.0, True)])

    def test_simultaneous_first_overviews_create_one_default_rule(self):
        results = run_together(12, lambda i: self.request("GET", "/admin/finance", token=self.admin_token()))
        self.assertEqual([r.status for r in results], [200] * 12)
        self.assertEqual(self.rules(), [("Padrao", 15.0, True)])

    def test_overview_worked_example_with_the_counts(self):
        self.add_ride(self.driver, 100)
        self.add_ride(self.driver, 50, created="now() - interval '29 days 23 hours'")
        self.add_ride(self.driver, 30, created="now() - interval '40 days'")
        self.add_ride(self.driver, 7, created="now() - interval '30 days 1 minute'")
        open_ride = self.add_ride(self.driver, 1000, status="OPEN")
        self.add_ride(self.driver, 1000, status="IN_PROGRESS")
        passenger = self.make_user()
        for status in ("REQUESTED", "REQUESTED", "ACCEPTED"):
            self.add_booking(open_ride, passenger, status)
        self.assertEqual(self.overview(), {
            "totalRevenue": 187, "totalCommission": 28.05, "monthRevenue": 150, "monthCommission": 22.5,
            "avgPerRide": 46.75, "driversEarning": 158.95, "totalCompleted": 4, "openRides": 1,
            "totalRides": 6, "monthRides": 2, "pendingBookings": 2, "commissionRate": 15})

    def test_the_parts_example_and_cents_rounded_on_their_own(self):
        for price, days in [(100, 0), (50, 0), (30, 40)]:
            self.add_ride(self.driver, price, created="now() - interval '%d days'" % days)
        got = self.overview()
        self.assertEqual({k: got[k] for k in ("totalRevenue", "totalCommission", "driversEarning", "avgPerRide",
                                              "monthRevenue", "monthCommission", "monthRides", "totalCompleted")},
                         {"totalRevenue": 180, "totalCommission": 27, "driversEarning": 153, "avgPerRide": 60,
                          "monthRevenue": 150, "monthCommission": 22.5, "monthRides": 2, "totalCompleted": 3})
        self.sql('DELETE FROM "Ride"')
        self.add_ride(self.driver, 0.1)
        got = self.overview()
        self.assertEqual((got["totalRevenue"], got["totalCommission"], got["driversEarning"]), (0.1, 0.02, 0.09))

    def test_sums_do_not_depend_on_the_order_rows_are_read(self):
        # Added up as doubles in this order the prices give 0.5750000000000001
        # (0.58 in cents); their exact sum is the double nearest 0.575, 0.57.
        for price in (0.18, 0.28, 0.115):
            self.add_ride(self.driver, price, created="timestamptz '2025-03-07 12:00:00+00'")
        got = self.overview()
        self.assertEqual((got["totalRevenue"], got["avgPerRide"]), (0.57, 0.19))
        self.assertEqual(self.by_day(), [{"date": "2025-03-07", "count": 3, "avg_price": 0.19, "total": 0.57}])

    def test_days_are_utc_calendar_days_oldest_first(self):
        for price, at in [(10, "2025-03-07 23:30:00+00"), (20, "2025-03-07 00:00:00+00"),
                          (1.25, "2025-03-08 00:10:00+00"), (5, "2024-12-31 23:59:59.999+00"),
                          (99, "2025-03-07 12:00:00+00")]:
            self.add_ride(self.driver, price, created="timestamptz '%s'" % at)
        self.add_ride(self.driver, 500, status="OPEN", created="timestamptz '2025-03-09 12:00:00+00'")
        self.assertEqual(self.by_day(), [
            {"date": "2024-12-31", "count": 1, "avg_price": 5, "total": 5},
            {"date": "2025-03-07", "count": 3, "avg_price": 43, "total": 129},
            {"date": "2025-03-08", "count": 1, "avg_price": 1.25, "total": 1.25},
        ])

    def test_same_day_average(self):
        for price in (10, 20):
            self.add_ride(self.driver, price, created="timestamptz '2025-01-02 10:00:00+00'")
        self.add_ride(self.driver, 0.125, created="timestamptz '2025-01-03 10:00:00+00'")
        self.assertEqual(self.by_day(), [{"date": "2025-01-02", "count": 2, "avg_price": 15, "total": 30},
                                         {"date": "2025-01-03", "count": 1, "avg_price": 0.13, "total": 0.13}])


if __name__ == "__main__":
    unittest.main()
