"""Transactions with commission, refunds and commission rules over HTTP,
with the wallet balances they move, alone and under concurrency."""

import threading
import unittest
import uuid

from finance_fixtures import PaymentRows, WithoutUniqueWalletKey, split
from harness import ServiceTestCase
from test_wallets import run_together


class TransactionTest(PaymentRows, ServiceTestCase):
    def create(self, payer, receiver, amount, **fields):
        body = {"payerId": payer, "receiverId": receiver, "amount": amount}
        body.update(fields)
        return self.request("POST", "/admin/transactions/create", body, token=self.admin_token())

    def refund(self, tid):
        return self.request("POST", "/admin/transactions/refund", {"id": tid}, token=self.admin_token())

    def pair_with_wallets(self, payer_balance=0.0, receiver_balance=0.0):
        payer, receiver = self.make_user(name="Pagador"), self.make_user(name="Recebedor")
        self.add_wallet(payer, payer_balance)
        self.add_wallet(receiver, receiver_balance)
        return payer, receiver

    def test_commission_and_net_amount_table(self):
        payer, receiver = self.make_user(), self.make_user()
        stated = [(100, 15, 85), (12.5, 1.88, 10.62), (10.1, 1.52, 8.58), (0.1, 0.02, 0.08), (-10, -1.5, -8.5)]
        # Halves of a cent either side of zero, values whose product lands just
        # off a half, and amounts large enough to leave few fraction bits.
        computed = [(a,) + split(a) for a in (0, 0.3, 0.7, 1.1, -0.1, -12.5, 33.33, 99.99, 1e-9,
                                              123456789.99, 9007199254740.99, 1e15, -1e15)]
        for amount, commission, net in stated + computed:
            with self.subTest(amount=amount):
                r = self.create(payer, receiver, amount)
                self.assertEqual(r.status, 201, r.text)
                t = r.json()
                self.assertEqual((t["amount"], t["commission"], t["netAmount"]), (amount, commission, net))
        self.assertEqual(split(0.3), (0.05, 0.25))  # the reference itself rounds a half away from zero

    def test_create_then_refund_moves_both_wallets_there_and_back(self):
        payer, receiver = self.pair_with_wallets(50, 5)
        r = self.create(payer, receiver, 100)
        self.assertEqual(r.status, 201, r.text)
        t = r.json()
        self.assertEqual((t["status"], t["method"], t["description"], t["rideId"], t["bookingId"]),
                         ("COMPLETED", "PIX", "", "", ""))
        self.assertEqual((t["payer"]["name"], t["receiver"]["name"]), ("Pagador", "Recebedor"))
        self.assertNotIn("password", t["payer"])
        self.assertNotIn("password", t["receiver"])
        self.assertNotIn("ride", t)
        self.assertEqual((self.wallet_balance(payer), self.wallet_balance(receiver)), (-50, 90))

        r = self.refund(t["id"])
        self.assertEqual(r.status, 200, r.text)
        refunded = r.json()
        self.assertEqual((refunded["status"], refunded["amount"], refunded["netAmount"]), ("REFUNDED", 100, 85))
        self.assertNotIn("payer", refunded)
        self.assertGreaterEqual(refunded["updatedAt"], t["updatedAt"])
        self.assertEqual((self.wallet_balance(payer), self.wallet_balance(receiver)), (50, 5))

        for tid, status in [(t["id"], 400), (str(uuid.uuid4()), 404), ("", 404)]:
            r = self.refund(tid)
            self.assertEqual((r.status, r.json()), (status, {"message": "", "statusCode": status}))
        self.assertEqual((self.wallet_balance(payer), self.wallet_balance(receiver)), (50, 5))

    def test_parties_as_each_reader_sees_them(self):
        # Administrators see the whole rows; a user's own wallet shows the
        # other party (and themself) with id, name and avatar only.
        payer, receiver = self.pair_with_wallets(50, 5)
        self.sql('UPDATE "User" SET phone = %s WHERE id IN (%s, %s)', ("+55 11 90000-0000", payer, receiver))
        created = self.create(payer, receiver, 10).json()
        listed, = [t for t in self.request("GET", "/admin/transactions?limit=1000", token=self.admin_token()).json()
                   if t["id"] == created["id"]]
        wallet, = self.request("GET", "/wallet", token=self.token(payer)).json()["recentTxns"]
        full = {"id", "name", "email", "phone", "role", "verified", "cnhVerified", "suspended", "avatar",
                "createdAt", "updatedAt"}
        for reply, members in ((created, full), (listed, full), (wallet, {"id", "name", "avatar"})):
            for party, uid in (("payer", payer), ("receiver", receiver)):
                self.assertEqual((reply[party]["id"], set(reply[party])), (uid, members), party)

    def test_only_completed_transactions_are_refunded(self):
        payer, receiver = self.pair_with_wallets()
        for status in ("PENDING", "FAILED", "REFUNDED"):
            tid = self.add_txn(payer, receiver, 10, status=status)
            self.assertEqual(self.refund(tid).status, 400, status)
        self.assertEqual((self.wallet_balance(payer), self.wallet_balance(receiver)), (0, 0))

    def test_refused_creations_store_nothing_and_move_nothing(self):
        payer, receiver = self.pair_with_wallets(10, 10)
        cases = [({"method": "BITCOIN"}, payer, receiver, 500, "Falha ao criar transacao"),
                 ({}, payer, str(uuid.uuid4()), 404, "Recebedor nao encontrado."),
                 ({}, str(uuid.uuid4()), receiver, 404, "Pagador nao encontrado.")]
        for fields, who, to, status, message in cases:
            r = self.create(who, to, 20, **fields)
            self.assertEqual((r.status, r.json()["message"]), (status, message), (fields, who, to))
        r = self.create(payer, receiver, "20")
        self.assertEqual(r.status, 400)
        self.assertEqual(self.sql('SELECT count(*) FROM "PaymentTxn" WHERE "payerId" = %s', (payer,)), [(0,)])
        self.assertEqual((self.wallet_balance(payer), self.wallet_balance(receiver)), (10, 10))

    def test_method_and_description_are_stored_as_sent(self):
        payer, receiver = self.pair_with_wallets()
        r = self.create(payer, receiver, 10, method="CASH", description="corrida")
        self.assertEqual(r.status, 201, r.text)
        self.assertEqual((r.json()["method"], r.json()["description"]), ("CASH", "corrida"))

    def test_one_user_paying_themself_loses_the_commission(self):
        user = self.make_user()
        self.add_wallet(user, 100)
        self.assertEqual(self.create(user, user, 100).status, 201)
        self.assertEqual(self.wallet_balance(user), 85)

    def test_listing_limit_order_and_every_related_row(self):
        payer, receiver = self.make_user(), self.make_user()
        ride = self.add_ride(receiver, status="OPEN")
        booking = self.add_booking(ride, payer)
        ids = [self.add_txn(payer, receiver,
                            created="timestamptz '2030-01-01 00:00:00+00' + interval '%d seconds'" % i)
               for i in range(52)]
        self.add_txn(payer, receiver, rideId=ride, bookingId=booking,
                     created="timestamptz '2031-01-01 00:00:00+00'")
        self.add_txn(payer, receiver, rideId=str(uuid.uuid4()), created="timestamptz '2030-12-31 00:00:00+00'")
        tok = self.admin_token()
        for query, count in [("", 50), ("?limit=abc", 50), ("?limit=2.5", 50), ("?limit=3", 3), ("?limit=%2B3", 3), ("?limit=+3", 50),
                             ("?limit=0", 0), ("?limit=-1", 0), ("?limit=1000", None)]:
            r = self.request("GET", "/admin/transactions" + query, token=tok)
            self.assertEqual(r.status, 200, query)
            got = r.json()
            if count is not None:
                self.assertEqual(len(got), count, query)
        stamps = [t["createdAt"] for t in got]
        self.assertEqual(stamps, sorted(stamps, reverse=True))
        newest, ghost_ride = got[0], got[1]
        self.assertEqual((newest["ride"]["id"], newest["booking"]["id"], newest["payer"]["id"]),
                         (ride, booking, payer))
        self.assertNotIn("password", newest["receiver"])
        self.assertNotIn("ride", ghost_ride)
        self.assertNotIn("booking", ghost_ride)
        self.assertIn(ids[-1], [t["id"] for t in got[:3]])

    def test_simultaneous_refunds_move_the_wallets_once(self):
        payer, receiver = self.pair_with_wallets()
        tid = self.create(payer, receiver, 40).json()["id"]
        results = run_together(10, lambda i: self.refund(tid))
        self.assertEqual(sorted(r.status for r in results), [200] + [400] * 9, results)
        self.assertEqual((self.wallet_balance(payer), self.wallet_balance(receiver)), (0, 0))

    def test_crossing_payments_and_refunds_keep_every_balance(self):
        # Payments in both directions between the same wallets at once must
        # neither wait on each other for ever nor lose a movement.
        a, b = self.pair_with_wallets()
        results = run_together(16, lambda i: self.create(a, b, 10) if i % 2 else self.create(b, a, 20))
        self.assertEqual([r.status for r in results], [201] * 16, [r.text for r in results if r.status != 201])
        self.assertEqual((self.wallet_balance(a), self.wallet_balance(b)), (8 * (-10 + 17), 8 * (-20 + 8.5)))
        refunds = run_together(16, lambda i: self.refund(results[i].json()["id"]))
        self.assertEqual([r.status for r in refunds], [200] * 16)
        self.assertEqual((self.wallet_balance(a), self.wallet_balance(b)), (0, 0))

    def test_a_failed_movement_leaves_no_record(self):
        # A balance the database cannot hold fails the movement: the
        # transaction is not stored either, and the other wallet is untouched.
        payer, receiver = self.pair_with_wallets(0, 1.7e308)
        r = self.create(payer, receiver, 1.7e308)
        self.assertEqual(r.status, 500)
        self.assertTrue(r.json()["message"].startswith("Erro: ERROR: "), r.text)
        self.assertEqual(self.sql('SELECT count(*) FROM "PaymentTxn" WHERE "payerId" = %s', (payer,)), [(0,)])
        self.assertEqual((self.wallet_balance(payer), self.wallet_balance(receiver)), (0, 1.7e308))


class PartiesWithoutWalletsTest(PaymentRows, ServiceTestCase):
    """A party without a wallet gets one, with balance 0, in the same database
    transaction as the payment: the debit and the credit always land, and a
    refund exactly reverses them. The replies are those of any payment."""

    START = 20.0  # balance of a wallet that exists before the payment

    # (case, payer has a wallet, receiver has a wallet, one user pays themself)
    CASES = [("receiver without a wallet", True, False, False),
             ("payer without a wallet", False, True, False),
             ("neither has a wallet", False, False, False),
             ("paying themself without a wallet", False, False, True),
             ("paying themself with a wallet", True, True, True)]

    def admin_post(self, path, body):
        return self.request("POST", path, body, token=self.admin_token())

    def shown_balance(self, user):
        r = self.request("GET", "/wallet", token=self.token(user))
        self.assertEqual(r.status, 200, r.text)
        return r.json()["balance"]

    def test_both_wallets_exist_before_money_moves(self):
        for case, payer_has, receiver_has, same in self.CASES:
            with self.subTest(case):
                payer = self.make_user(name="Pagador")
                receiver = payer if same else self.make_user(name="Recebedor")
                # The balances replayed in the order the service moves them.
                model = {payer: 0.0, receiver: 0.0}
                for user, has in ((payer, payer_has), (receiver, receiver_has)):
                    if has and self.wallet_balance(user) is None:
                        self.add_wallet(user, self.START)
                        model[user] = self.START

                r = self.admin_post("/admin/transactions/create",
                                    {"payerId": payer, "receiverId": receiver, "amount": 12.5})
                self.assertEqual(r.status, 201, r.text)
                t = r.json()
                self.assertEqual((t["status"], t["commission"], t["netAmount"]), ("COMPLETED", 1.88, 10.62))
                self.assertEqual((t["payer"]["id"], t["receiver"]["id"]), (payer, receiver))
                model[payer] -= t["amount"]
                model[receiver] += t["netAmount"]
                self.assert_balances(model)

                r = self.admin_post("/admin/transactions/refund", {"id": t["id"]})
                self.assertEqual(r.status, 200, r.text)
                self.assertEqual(r.json()["status"], "REFUNDED")
                model[payer] += t["amount"]
                model[receiver] -= t["netAmount"]
                self.assert_balances(model)
                for user in model:
                    start = self.START if (payer_has if user == payer else receiver_has) else 0.0
                    self.assertAlmostEqual(model[user], start, places=9)

    def assert_balances(self, model):
        for user, balance in model.items():
            self.assertEqual(self.sql('SELECT count(*), min(balance) FROM "Wallet" WHERE "userId" = %s', (user,)),
                             [(1, balance)])
            self.assertEqual(self.shown_balance(user), balance)

    def test_a_failed_creation_creates_no_wallet(self):
        payer, receiver = self.make_user(), self.make_user()
        for fields, to, status, message in [({"method": "BITCOIN"}, receiver, 500, "Falha ao criar transacao"),
                                            ({}, str(uuid.uuid4()), 404, "Recebedor nao encontrado.")]:
            body = {"payerId": payer, "receiverId": to, "amount": 5}
            body.update(fields)
            r = self.admin_post("/admin/transactions/create", body)
            self.assertEqual((r.status, r.json()["message"]), (status, message))
        self.assertEqual((self.wallet_balance(payer), self.wallet_balance(receiver)), (None, None))


class PartiesWithoutWalletsOnTablesWithoutUniqueKeyTest(WithoutUniqueWalletKey, PartiesWithoutWalletsTest):
    pass


class CommissionRuleTest(PaymentRows, ServiceTestCase):
    def post(self, path, body):
        return self.request("POST", "/admin/commission-rules/" + path, body, token=self.admin_token())

    def test_create_parses_the_percentage_text(self):
        for body, percentage, active in [({"name": "A", "percentage": "abc"}, 0, True),
                                         ({"name": "B", "percentage": "12.5", "isActive": False}, 12.5, False),
                                         ({"name": "C", "isActive": None}, 0, True)]:
            r = self.post("create", body)
            self.assertEqual(r.status, 201, r.text)
            rule = r.json()
            self.assertEqual((rule["name"], rule["percentage"], rule["isActive"]), (body["name"], percentage, active))
            uuid.UUID(rule["id"])
        self.assertEqual(self.post("create", {"name": "D", "percentage": 12.5}).status, 400)

    def test_update_keeps_what_the_body_leaves_null(self):
        rule = self.post("create", {"name": "Base", "percentage": "10", "isActive": False}).json()
        self.sql('UPDATE "CommissionRule" SET "updatedAt" = now() - interval \'1 hour\' WHERE id = %s', (rule["id"],))
        steps = [({"name": "Renomeada", "percentage": None}, ("Renomeada", 10, False)),
                 ({"name": "X", "percentage": "abc"}, ("X", 10, False)),
                 ({"percentage": "7.5", "isActive": True}, ("", 7.5, True)),
                 ({"name": "Y", "isActive": None}, ("Y", 7.5, True))]
        for body, want in steps:
            body["id"] = rule["id"]
            r = self.post("update", body)
            self.assertEqual(r.status, 200, r.text)
            got = r.json()
            self.assertEqual((got["name"], got["percentage"], got["isActive"]), want, body)
            self.assertEqual(got["createdAt"], rule["createdAt"])
            self.assertGreater(got["updatedAt"], rule["createdAt"])

    def test_update_refusals(self):
        for body, status, message in [({"name": "x"}, 400, "id necessario"), ({"id": "", "name": "x"}, 400, "id necessario"),
                                      ({"id": str(uuid.uuid4())}, 404, ""), ({"id": "x", "percentage": 3}, 400, None)]:
            r = self.post("update", body)
            self.assertEqual(r.status, status, body)
            if message is not None:
                self.assertEqual(r.json(), {"message": message, "statusCode": status})

    def test_list_is_newest_first_and_rules_never_change_the_commission(self):
        for i, pct in enumerate(["1", "50", "99"]):
            rid = self.post("create", {"name": "R%d" % i, "percentage": pct}).json()["id"]
            self.sql('UPDATE "CommissionRule" SET "createdAt" = timestamptz \'2040-01-01 00:00:00+00\' + %s * interval \'1 day\' '
                     'WHERE id = %s', (i, rid))
        r = self.request("GET", "/admin/commission-rules", token=self.admin_token())
        self.assertEqual(r.status, 200)
        self.assertEqual([x["name"] for x in r.json()[:3]], ["R2", "R1", "R0"])
        payer, receiver = self.make_user(), self.make_user()
        r = self.request("POST", "/admin/transactions/create", {"payerId": payer, "receiverId": receiver, "amount": 100},
                         token=self.admin_token())
        self.assertEqual((r.json()["commission"], r.json()["netAmount"]), (15, 85))


class AdminGateTest(ServiceTestCase):
    ROUTES = [("GET", "/admin/transactions"), ("POST", "/admin/transactions/create"),
              ("POST", "/admin/transactions/refund"), ("GET", "/admin/commission-rules"),
              ("POST", "/admin/commission-rules/create"), ("POST", "/admin/commission-rules/update"),
              ("GET", "/admin/finance"), ("GET", "/admin/finance/revenue-by-day")]

    def test_every_admin_route_refuses_other_callers_before_anything_else(self):
        user = self.make_user(role="DRIVER")
        for method, path in self.ROUTES:
            body = {} if method == "POST" else None
            for token, status, message in [(None, 401, "Token invalido ou ausente."),
                                           (self.token(user, key="wrong"), 401, "Token invalido ou ausente."),
                                           (self.token(user, role="DRIVER"), 403, "Acesso negado.")]:
                with self.subTest(path=path, status=status):
                    r = self.request(method, path, body, token=token)
                    self.assertEqual((r.status, r.json()["message"]), (status, message))
        # No overview ran: the default rule was never created.
        self.assertEqual(self.sql('SELECT count(*) FROM "CommissionRule"'), [(0,)])


if __name__ == "__main__":
    unittest.main()
