"""Money consistency under load, against a running service and its database.

usage: finance_money.py PORT SECRET DSN [SECONDS] [SHARE_WITHOUT_WALLETS]

100 users, of whom SHARE_WITHOUT_WALLETS (0.3) start without a wallet, so
their first wallets are created by racing payments; the saver, whose deposits
(recorded by the administrator) race each other, starts without one too.
1. 50 completed transactions between the 100 users, then 200 refunds of them
   sent at once (4 per transaction) while 1,000 deposits go to the saver at
   once.
2. 16 connections for SECONDS (10) creating transactions between random
   pairs of the 100 users and refunding random earlier ones (some twice).
Then every user is checked to have at most one wallet (exactly one when
money moved for them), and every balance is compared with what the stored
records and the accepted deposits add up to. Amounts are whole multiples of 20 reais, so the
commission (15 per cent) and every sum are whole numbers, exact in doubles:
the comparison is for equality. Prints one line per phase and the verdict.
"""

import http.client
import json
import random
import sys
import threading
import time
import uuid
from collections import Counter, defaultdict
from concurrent.futures import ThreadPoolExecutor

import jwt
import psycopg2


class Client:
    """One keep-alive HTTP connection per thread."""

    local = threading.local()

    def __init__(self, port):
        self.port = port

    def post(self, path, body, token):
        conn = getattr(self.local, "conn", None)
        if conn is None:
            conn = self.local.conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        data = json.dumps(body)
        try:
            conn.request("POST", path, data, {"Content-Type": "application/json",
                                              "Authorization": "Bearer " + token})
            resp = conn.getresponse()
            return resp.status, resp.read()
        except (http.client.HTTPException, OSError):
            conn.close()
            self.local.conn = None
            raise


def main():
    port, secret, dsn = sys.argv[1], sys.argv[2], sys.argv[3]
    seconds = float(sys.argv[4]) if len(sys.argv) > 4 else 10.0
    share_without = float(sys.argv[5]) if len(sys.argv) > 5 else 0.3
    db = psycopg2.connect(dsn)
    db.autocommit = True
    cur = db.cursor()

    def token(sub, role):  # as a login issues them: valid 7 days from now
        return jwt.encode({"sub": sub, "email": sub + "@bench.local", "role": role,
                           "exp": int(time.time()) + 7 * 86400}, secret, algorithm="HS256")

    # A token is honoured only while its user is an administrator.
    admin = token("bench-admin", "ADMIN")
    cur.execute('INSERT INTO "User" (id, name, email, password, role) VALUES (%s, %s, %s, %s, %s)',
                ("bench-admin", "Bench Admin", "admin@bench.local", "x", "ADMIN"))
    users = ["bench-user-%03d" % i for i in range(100)]
    saver = "bench-saver"
    without = set(random.Random(11).sample(users, round(share_without * len(users)))) | {saver}
    for u in users + [saver]:
        cur.execute('INSERT INTO "User" (id, name, email, password, role) VALUES (%s, %s, %s, %s, %s)',
                    (u, u, u + "@bench.local", "x", "PASSENGER"))
        if u not in without:
            cur.execute('INSERT INTO "Wallet" (id, "userId", balance) VALUES (%s, %s, 0)', (str(uuid.uuid4()), u))
    client = Client(int(port))
    statuses = defaultdict(Counter)
    deposits = Counter()  # accepted deposits per user
    lock = threading.Lock()

    def create(payer, receiver, amount, phase):
        status, body = client.post("/admin/transactions/create",
                                   {"payerId": payer, "receiverId": receiver, "amount": amount}, admin)
        statuses[phase][status] += 1
        return json.loads(body)["id"] if status == 201 else None

    def refund(tid, phase):
        status, _ = client.post("/admin/transactions/refund", {"id": tid}, admin)
        statuses[phase][status] += 1
        return status

    def deposit(amount):
        status, _ = client.post("/wallet/deposit", {"userId": saver, "amount": amount}, admin)
        statuses["deposit"][status] += 1
        if (status == 201) != (amount > 0):
            print("deposit of %s answered %d" % (amount, status))
        if status == 201:
            with lock:
                deposits[saver] += amount

    rng = random.Random(7)
    # Phase 1: refunds racing each other, deposits racing each other.
    txns = [create(*rng.sample(users, 2), 20 * rng.randint(1, 50), "create") for _ in range(50)]
    refund_jobs = [t for t in txns for _ in range(4)]
    rng.shuffle(refund_jobs)
    deposit_amounts = [rng.randint(-5, 100) for _ in range(1000)]
    started = time.monotonic()
    with ThreadPoolExecutor(max_workers=64) as pool:
        results = list(pool.map(lambda job: job[0](job[1]),
                                [(lambda t: refund(t, "refund"), t) for t in refund_jobs] +
                                [(deposit, a) for a in deposit_amounts]))
    per_txn = Counter(t for t, r in zip(refund_jobs, results) if r == 200)
    print("phase 1: %d refunds of 50 transactions and 1,000 deposits in %.1f s; replies %s; "
          "transactions refunded more than once: %d" % (
              len(refund_jobs), time.monotonic() - started,
              dict(statuses["refund"] + statuses["deposit"]), sum(1 for c in per_txn.values() if c > 1)))

    # Phase 2: transactions and refunds between the 100 wallets from 16 connections.
    created = []
    stop = time.monotonic() + seconds

    def worker(seed):
        r = random.Random(seed)
        while time.monotonic() < stop:
            if created and r.random() < 0.25:
                refund(r.choice(created), "mixed refund")
            else:
                tid = create(*r.sample(users, 2), 20 * r.randint(1, 50), "mixed create")
                if tid:
                    with lock:
                        created.append(tid)

    with ThreadPoolExecutor(max_workers=16) as pool:
        list(pool.map(worker, range(16)))
    print("phase 2: 16 connections for %.0f s: %d transactions created; replies %s" % (
        seconds, len(created), dict(statuses["mixed create"] + statuses["mixed refund"])))

    # Verdict: balances against the stored records and the accepted deposits.
    # A user for whom money moved has exactly one wallet; one never named in
    # a record or an accepted deposit keeps the wallet it had, or none.
    expected = Counter(deposits)
    named = set(deposits)
    cur.execute('SELECT "payerId", "receiverId", amount, "netAmount", status FROM "PaymentTxn"')
    for payer, receiver, amount, net, status in cur.fetchall():
        named |= {payer, receiver}
        if status == "COMPLETED":
            expected[payer] -= amount
            expected[receiver] += net
    cur.execute('SELECT "userId", count(*), sum(balance) FROM "Wallet" GROUP BY "userId"')
    wallets = {u: (n, b) for u, n, b in cur.fetchall()}
    wrong = []
    for u in users + [saver]:
        count, balance = wallets.get(u, (0, 0.0))
        wanted = 1 if u in named or u not in without else 0
        if count != wanted or balance != expected[u]:
            wrong.append((u, count, balance, expected[u]))
    print("users: %d, %d of them without a wallet at the start; wallets at the end: %d, "
          "users with more than one: %d" % (
              len(users) + 1, len(without), sum(n for n, _ in wallets.values()),
              sum(1 for n, _ in wallets.values() if n > 1)))
    unexpected = {p: {s: n for s, n in c.items() if s not in (200, 201, 400)} for p, c in statuses.items()}
    unexpected = {p: c for p, c in unexpected.items() if c}
    print("every user has one wallet at most and every balance equals its records: %s%s%s" % (
        "yes" if not wrong and not unexpected else "NO",
        "" if not wrong else "; differing: %s" % wrong[:5],
        "" if not unexpected else "; unexpected replies: %s" % unexpected))
    sys.exit(0 if not wrong and not unexpected else 1)


main()
