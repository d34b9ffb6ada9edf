"""Wallets over HTTP: lazy creation, the acting user, Pix keys, deposits
recorded by administrators and the recent transactions with their payer and
receiver."""

import random
import threading
import unittest
import uuid
from collections import Counter

from finance_fixtures import PaymentRows, WithoutUniqueWalletKey
from harness import ServiceTestCase


def run_together(count, call):
    """Runs call(i) on count threads released at the same moment; returns the results."""
    results = [None] * count
    start = threading.Barrier(count)

    def worker(i):
        start.wait()
        results[i] = call(i)

    threads = [threading.Thread(target=worker, args=(i,)) for i in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return results


class WalletTest(PaymentRows, ServiceTestCase):
    def get_wallet(self, user):
        return self.request("GET", "/wallet", token=self.token(user))

    def test_first_read_creates_one_empty_wallet(self):
        user = self.make_user()
        r = self.get_wallet(user)
        self.assertEqual(r.status, 200, r.text)
        w = r.json()
        self.assertEqual((w["userId"], w["balance"], w["pixKey"], w["pixName"], w["recentTxns"]),
                         (user, 0, None, None, []))
        self.assertEqual(set(w), {"id", "userId", "balance", "pixKey", "pixName", "updatedAt", "recentTxns"})
        again = self.get_wallet(user).json()
        self.assertEqual(again["id"], w["id"])
        self.assertEqual(self.sql('SELECT count(*) FROM "Wallet" WHERE "userId" = %s', (user,)), [(1,)])

    def test_refusals_create_no_wallet(self):
        user = self.make_user()
        bad_token = self.token(user, key="another-key")
        cases = [
            ("GET", "/wallet", None, None, 400, "userId required"),
            ("GET", "/wallet", None, bad_token, 400, "userId required"),
            ("POST", "/wallet/update-pix", {"userId": user, "pixKey": "k"}, None, 401,
             "Token invalido ou ausente."),
            ("POST", "/wallet/update-pix", None, self.token(user), 400, None),
            ("POST", "/wallet/update-pix", {"pixKey": "k"}, self.token(""), 400, "userId required"),
        ]
        for method, path, body, token, status, message in cases:
            with self.subTest(path=path, body=body, token=token):
                r = self.request(method, path, body, token=token)
                self.assertEqual(r.status, status, r.text)
                if message is not None:
                    self.assertEqual(r.json(), {"message": message, "statusCode": status})
        self.assertIsNone(self.wallet_balance(user))

    def test_pix_changes_the_token_subjects_wallet_whatever_the_body_names(self):
        me, other = self.make_user(), self.make_user()
        r = self.request("POST", "/wallet/update-pix", {"userId": other, "pixKey": "k"}, token=self.token(me))
        self.assertEqual(r.json()["userId"], me)
        self.assertIsNone(self.wallet_balance(other))

    def deposit(self, body, token):
        return self.request("POST", "/wallet/deposit", body, token=token)

    def test_only_an_administrator_deposits_and_only_money_received(self):
        user = self.make_user()
        admin = self.admin_token()
        amount_message = "amount deve ser um numero maior que zero (em reais)."
        cases = [
            # Nobody but an administrator creates money, not even for themselves.
            ({"userId": user, "amount": 5}, self.token(user), 403, "Acesso negado."),
            ({"userId": user, "amount": 5}, self.token(user, role="DRIVER"), 403, "Acesso negado."),
            ({"userId": user, "amount": 5}, None, 401, "Token invalido ou ausente."),
            ({"userId": user, "amount": 5}, self.token(user, key="another-key"), 401, "Token invalido ou ausente."),
            # The amount: a JSON number above zero.
            ({"userId": user, "amount": -2000000}, admin, 400, amount_message),
            ({"userId": user, "amount": -10}, admin, 400, amount_message),
            ({"userId": user, "amount": 0}, admin, 400, amount_message),
            ({"userId": user}, admin, 400, amount_message),
            ({"userId": user, "amount": None}, admin, 400, amount_message),
            ({"userId": user, "amount": "5"}, admin, 400, None),
            # The user: named, and existing.
            ({"amount": 5}, admin, 400, "userId required"),
            ({"userId": "", "amount": 5}, admin, 400, "userId required"),
            ({"userId": str(uuid.uuid4()), "amount": 5}, admin, 404, "Usuario nao encontrado."),
        ]
        for body, token, status, message in cases:
            with self.subTest(body=body, token=token):
                r = self.deposit(body, token)
                self.assertEqual(r.status, status, r.text)
                if message is not None:
                    self.assertEqual(r.json(), {"message": message, "statusCode": status})
                else:
                    self.assertTrue(r.json()["message"].startswith("JSON invalido: "), r.text)
        self.assertIsNone(self.wallet_balance(user))

    def test_pix_key_is_stored_as_sent_and_an_absent_name_clears_it(self):
        user = self.make_user()
        tok = self.token(user)
        r = self.request("POST", "/wallet/update-pix", {"pixKey": "+55 11 99999-0000", "pixName": "Ana Lúcia"},
                         token=tok)
        self.assertEqual(r.status, 200, r.text)
        first = r.json()
        self.assertEqual((first["pixKey"], first["pixName"], first["balance"]), ("+55 11 99999-0000", "Ana Lúcia", 0))
        self.sql('UPDATE "Wallet" SET "updatedAt" = now() - interval \'1 hour\' WHERE "userId" = %s', (user,))
        second = self.request("POST", "/wallet/update-pix", {"pixKey": "chave"}, token=tok).json()
        self.assertEqual((second["id"], second["pixKey"], second["pixName"]), (first["id"], "chave", ""))
        self.assertGreater(second["updatedAt"], first["updatedAt"])

    def test_deposits_add_what_is_sent_to_the_named_users_wallet(self):
        user, other = self.make_user(), self.make_user()
        admin = self.admin_token()
        for amount, balance in [(25.5, 25.5), (0.25, 25.75), (4.25e0, 30)]:
            r = self.deposit({"userId": user, "amount": amount}, admin)
            self.assertEqual(r.status, 201, r.text)
            self.assertEqual((r.json()["userId"], r.json()["balance"]), (user, balance), amount)
            self.assertEqual(set(r.json()), {"id", "userId", "balance", "pixKey", "pixName", "updatedAt"})
        self.assertIsNone(self.wallet_balance(other))
        self.assertEqual(self.sql('SELECT count(*) FROM "PaymentTxn"'), [(0,)])

    def test_recent_transactions_are_the_twenty_newest_either_way_with_people(self):
        me, other = self.make_user(name="Eu"), self.make_user(name="Outra")
        stranger = self.make_user()
        ids = []
        for i in range(25):
            payer, receiver = (me, other) if i % 2 else (other, me)
            ids.append(self.add_txn(payer, receiver, amount=i,
                                    created="timestamptz '2025-01-01 00:00:00+00' + interval '%d minutes'" % i))
        self.add_txn(other, stranger, created="now()")  # not mine, and newer than all of mine
        r = self.get_wallet(me)
        self.assertEqual(r.status, 200, r.text)
        txns = r.json()["recentTxns"]
        self.assertEqual([t["id"] for t in txns], ids[::-1][:20])
        for t in txns:
            self.assertEqual({t["payer"]["id"], t["receiver"]["id"]}, {me, other})
            self.assertEqual(t["payer"]["id"], t["payerId"])
            self.assertNotIn("password", t["payer"])
            self.assertNotIn("password", t["receiver"])
            self.assertNotIn("ride", t)
        self.assertEqual(txns[0]["receiver"]["name"], "Eu")

    def test_simultaneous_first_requests_leave_one_wallet_and_every_deposit(self):
        user = self.make_user()
        tok, admin = self.token(user), self.admin_token()
        results = run_together(12, lambda i: self.deposit({"userId": user, "amount": 1}, admin)
                               if i % 2 else self.request("GET", "/wallet", token=tok))
        self.assertEqual(sorted(r.status for r in results), [200] * 6 + [201] * 6, results)
        self.assertEqual(len({r.json()["id"] for r in results}), 1)
        self.assertEqual(self.sql('SELECT count(*), sum(balance) FROM "Wallet" WHERE "userId" = %s', (user,)),
                         [(1, 6.0)])

    def test_a_subject_that_names_no_user_is_told_so_in_our_words(self):
        # A token of a subject that is no user is admitted until the rights
        # lookup it starts has answered, then refused as a deleted user's:
        # either way the client is told in our words, never the database's.
        ghost = str(uuid.uuid4())
        for r in (self.get_wallet(ghost),
                  self.request("POST", "/wallet/update-pix", {"pixKey": "k"}, token=self.token(ghost))):
            self.assertIn(r.json(), [{"message": "Usuario nao encontrado.", "statusCode": 404},
                                     {"message": "Token invalido ou ausente.", "statusCode": 401}])
        r = self.deposit({"userId": ghost, "amount": 5}, self.admin_token())
        self.assertEqual(r.json(), {"message": "Usuario nao encontrado.", "statusCode": 404})
        self.assertIn("Referenced row not found, answered 404: ERROR: insert or update on table \"Wallet\"",
                      self.service.stderr())


class MoneyPropertyTest(PaymentRows, ServiceTestCase):
    """Random rounds of deposits, payments and refunds, each round sent at once
    from threads, among users of whom many start without a wallet (and new
    ones join every round, so first wallets are created by racing requests).
    Afterwards every user has at most one wallet and every balance equals its
    deposits + credits - debits, to the cent, as the stored records say."""

    SEED = 20261215
    ROUNDS = 8
    PER_ROUND = 12

    def admin_post(self, path, body):
        return self.request("POST", path, body, token=self.admin_token())

    def test_every_balance_equals_its_records(self):
        rng = random.Random(self.SEED)
        users, created = [], []
        deposits = Counter()  # accepted deposits per user
        replies = Counter()
        refunded = Counter()  # 200 replies per transaction
        started_with_wallet = set()
        self.admin_token()  # its user is made here, not by the threads

        def add_user(with_wallet):
            user = self.make_user()
            if with_wallet:
                self.add_wallet(user)
                started_with_wallet.add(user)
            users.append(user)
            return user

        for i in range(4):
            add_user(with_wallet=i % 2 == 0)
        for _ in range(self.ROUNDS):
            # Two newcomers without wallets, named by about half of the round's calls.
            fresh = [add_user(with_wallet=False) for _ in range(2)]
            pick = lambda: rng.choice(fresh) if rng.random() < 0.5 else rng.choice(users)
            calls = []
            for _ in range(self.PER_ROUND):
                kind = rng.random()
                cents = rng.randint(-500, 20000) / 100
                if kind < 0.25:
                    calls.append(("deposit", pick(), cents))
                elif kind < 0.45 and created:
                    calls.append(("refund", rng.choice(created), None))
                else:
                    calls.append(("create", (pick(), pick()), cents))

            def send(i):
                kind, who, amount = calls[i]
                if kind == "deposit":
                    return self.admin_post("/wallet/deposit", {"userId": who, "amount": amount})
                if kind == "refund":
                    return self.admin_post("/admin/transactions/refund", {"id": who})
                return self.admin_post("/admin/transactions/create",
                                       {"payerId": who[0], "receiverId": who[1], "amount": amount})

            for (kind, who, amount), r in zip(calls, run_together(len(calls), send)):
                replies[(kind, r.status)] += 1
                if kind == "deposit":  # money comes in only in positive amounts
                    self.assertEqual(r.status, 201 if amount > 0 else 400, (amount, r.text))
                if kind == "deposit" and r.status == 201:
                    deposits[who] += amount
                elif kind == "create" and r.status == 201:
                    created.append(r.json()["id"])
                elif kind == "refund" and r.status == 200:
                    refunded[who] += 1

        self.assertEqual(set(replies) - {("deposit", 201), ("deposit", 400), ("create", 201), ("refund", 200),
                                         ("refund", 400)},
                         set(), replies)
        self.assertGreater(replies[("refund", 200)], 0, replies)
        self.assertEqual([t for t, n in refunded.items() if n > 1], [])
        records = self.sql('SELECT id, "payerId", "receiverId", amount, "netAmount", status FROM "PaymentTxn"')
        self.assertEqual(sorted(r[0] for r in records), sorted(created))
        expected = Counter(deposits)
        for tid, payer, receiver, amount, net, status in records:
            self.assertEqual(status, "REFUNDED" if refunded[tid] else "COMPLETED", tid)
            if status == "COMPLETED":
                expected[payer] -= amount
                expected[receiver] += net
        wallets = dict(((u, (n, b)) for u, n, b in
                        self.sql('SELECT "userId", count(*), sum(balance) FROM "Wallet" GROUP BY "userId"')))
        self.assertEqual([u for u, (n, _) in wallets.items() if n > 1], [])
        for user in users:
            with self.subTest(user=user):
                count, balance = wallets.get(user, (0, 0.0))
                self.assertEqual(round(balance * 100), round(expected[user] * 100))
                named = any(user in (p, r) for _, p, r, _, _, _ in records) or user in deposits
                self.assertEqual(count, 1 if named or user in started_with_wallet else 0)


class MoneyPropertyWithoutUniqueUserKeyTest(WithoutUniqueWalletKey, MoneyPropertyTest):
    pass


class WalletWithoutUniqueUserKeyTest(WithoutUniqueWalletKey, WalletTest):
    """The same on the tables alone without a unique key on the wallet's
    user: simultaneous first requests still leave one wallet."""


if __name__ == "__main__":
    unittest.main()
