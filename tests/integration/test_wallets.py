"""Wallets over HTTP: lazy creation, the acting user, Pix keys, deposits and
the recent transactions with their payer and receiver."""

import threading
import unittest
import uuid

from finance_fixtures import PaymentRows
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
            ("POST", "/wallet/deposit", {"userId": user, "amount": 5}, None, 401,
             "Token invalido ou ausente."),
            ("POST", "/wallet/deposit", {"userId": user, "amount": 5}, bad_token, 401,
             "Token invalido ou ausente."),
            ("POST", "/wallet/deposit", {"amount": "5"}, self.token(user), 400, None),
            ("POST", "/wallet/update-pix", None, self.token(user), 400, None),
            ("POST", "/wallet/deposit", {"amount": 5}, self.token(""), 400, "userId required"),
        ]
        for method, path, body, token, status, message in cases:
            with self.subTest(path=path, body=body, token=token):
                r = self.request(method, path, body, token=token)
                self.assertEqual(r.status, status, r.text)
                if message is not None:
                    self.assertEqual(r.json(), {"message": message, "statusCode": status})
        self.assertIsNone(self.wallet_balance(user))

    def test_the_token_subject_is_the_acting_user_whatever_the_body_names(self):
        me, other = self.make_user(), self.make_user()
        r = self.request("POST", "/wallet/deposit", {"userId": other, "amount": 7}, token=self.token(me))
        self.assertEqual(r.status, 201, r.text)
        self.assertEqual((r.json()["userId"], r.json()["balance"]), (me, 7))
        r = self.request("POST", "/wallet/update-pix", {"userId": other, "pixKey": "k"}, token=self.token(me))
        self.assertEqual(r.json()["userId"], me)
        self.assertIsNone(self.wallet_balance(other))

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

    def test_deposits_add_what_is_sent(self):
        user = self.make_user()
        tok = self.token(user)
        for amount, balance in [(25.5, 25.5), (-10, 15.5), (None, 15.5), (0.1, 15.6)]:
            body = {} if amount is None else {"amount": amount}
            r = self.request("POST", "/wallet/deposit", body, token=tok)
            self.assertEqual(r.status, 201, r.text)
            self.assertEqual(r.json()["balance"], balance, amount)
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
        tok = self.token(user)
        results = run_together(12, lambda i: self.request("POST", "/wallet/deposit", {"amount": 1}, token=tok)
                               if i % 2 else self.request("GET", "/wallet", token=tok))
        self.assertEqual(sorted(r.status for r in results), [200] * 6 + [201] * 6, results)
        self.assertEqual(len({r.json()["id"] for r in results}), 1)
        self.assertEqual(self.sql('SELECT count(*), sum(balance) FROM "Wallet" WHERE "userId" = %s', (user,)),
                         [(1, 6.0)])

    def test_a_subject_that_names_no_user_gets_the_database_error(self):
        r = self.get_wallet(str(uuid.uuid4()))
        self.assertEqual(r.status, 500)
        self.assertTrue(r.json()["message"].startswith("Erro: ERROR: "), r.text)


class WalletWithoutUniqueUserKeyTest(WalletTest):
    """The same on a database whose Wallet table has no unique key on userId,
    which the tables may lack: simultaneous first requests still leave one."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        with cls.db().cursor() as cur:
            cur.execute('ALTER TABLE "Wallet" DROP CONSTRAINT "Wallet_userId_key"')


if __name__ == "__main__":
    unittest.main()
