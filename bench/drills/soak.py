#!/usr/bin/python3
"""Soak for bench/drills.sh: the capacity of the route mix is measured for
10 s, then the mix runs at about half of it for MINUTES, with 2,000 realtime
clients in a steady churn (rt_churn.cjs) beside it. The mix adds three writes
to the rotation of stop_mix.py, each marked with a text of its own: a chat
message (POST /chat/send), a booking (POST /bookings) and a transaction
(POST /admin/transactions/create). At the end every write a client saw
succeed (a 2xx reply; for the realtime messages, their echo) is looked up in
the database by its mark and must be there exactly once.

  soak.py --port P --pid PID --users USERS --admin-token T --driver ID --ride ID
          --pgport N --db NAME --minutes 20

Prints one line "RESULT key=value ...".
"""

import argparse
import asyncio
import json
import os
import subprocess
import time

import psycopg2

from stop_mix import HOST, read_reply

HERE = os.path.dirname(os.path.abspath(__file__))


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return -1


def request(method, path, token, body=None):
    head = "%s %s HTTP/1.1\r\nHost: %s\r\nAuthorization: Bearer %s\r\n" % (method, path, HOST, token)
    if body is None:
        return (head + "\r\n").encode()
    data = json.dumps(body).encode()
    return (head + "Content-Type: application/json\r\nContent-Length: %d\r\n\r\n" % len(data)).encode() + data


class Load:
    def __init__(self, a, users):
        self.a, self.users = a, users
        self.records = []  # (time, ms, status)
        self.marks = {"chat": [], "booking": [], "txn": []}
        self.errors = 0
        self.serial = 0

    def next_request(self):
        n = self.serial
        self.serial += 1
        uid, token, email, booking = self.users[n % len(self.users)]
        kind = n % 8
        mark = "soak-%d" % n
        if kind == 0:
            return request("GET", "/health", token), None
        if kind == 1:
            return request("POST", "/auth/login", token, {"email": email, "password": "senha123"}), None
        if kind == 2:
            return request("GET", "/matching?pickupLat=-23.55&pickupLng=-46.63&dropoffLat=-23.6&dropoffLng=-46.7",
                           token), None
        if kind == 3:
            return request("POST", "/positions/update", token, {"userId": uid, "lat": -23.55, "lng": -46.63}), None
        if kind in (4, 5):
            return request("POST", "/chat/send", token,
                           {"bookingId": booking, "senderId": uid, "text": mark}), ("chat", mark)
        if kind == 6:
            return request("POST", "/bookings", token, {
                "rideId": self.a.ride, "passengerId": uid, "pickupName": mark, "pickupLat": -23.55,
                "pickupLng": -46.63, "dropoffName": "D", "dropoffLat": -23.6, "dropoffLng": -46.7,
                "priceShare": 5}), ("booking", mark)
        return request("POST", "/admin/transactions/create", self.a.admin_token, {
            "payerId": uid, "receiverId": self.a.driver, "amount": 1.5, "description": mark}), ("txn", mark)

    async def worker(self, end, pace):
        while time.monotonic() < end:
            try:
                reader, writer = await asyncio.open_connection(HOST, self.a.port)
            except OSError:
                self.errors += 1
                await asyncio.sleep(0.1)
                continue
            try:
                while time.monotonic() < end:
                    if pace:
                        await asyncio.sleep(pace)
                    data, mark = self.next_request()
                    sent = time.monotonic()
                    writer.write(data)
                    await writer.drain()
                    status, closing = await read_reply(reader)
                    now = time.monotonic()
                    self.records.append((now, (now - sent) * 1000, status))
                    if mark and 200 <= status < 300:
                        self.marks[mark[0]].append(mark[1])
                    if closing:
                        break
            except (EOFError, OSError):
                self.errors += 1
            finally:
                writer.close()

    async def run(self, seconds, conns, rate=0):
        end = time.monotonic() + seconds
        pace = conns / rate if rate else 0
        await asyncio.gather(*(self.worker(end, pace) for _ in range(conns)))


def p99(values):
    values = sorted(values)
    return values[min(len(values) - 1, int(0.99 * len(values)))] if values else float("nan")


async def main(a):
    users = [l.split() for l in open(a.users) if l.strip()]
    probe = Load(a, users)
    await probe.run(10, a.conns)
    capacity = len(probe.records) / 10.0
    rate = capacity / 2

    seconds = a.minutes * 60
    churn_out = os.path.join(a.work, "churn_echoed.txt")
    churn = subprocess.Popen(["node", os.path.join(HERE, "rt_churn.cjs"), "http://127.0.0.1:%d" % a.port, a.users,
                              str(a.rt_clients), str(seconds), churn_out], stdout=subprocess.PIPE, text=True)
    load = Load(a, users)
    load.serial = probe.serial
    t0 = time.monotonic()
    rss = []

    async def sample():
        while time.monotonic() - t0 < seconds:
            rss.append((time.monotonic() - t0, rss_kb(a.pid)))
            await asyncio.sleep(10)

    await asyncio.gather(load.run(seconds, a.conns, rate), sample())
    churn_stats = json.loads(churn.communicate()[0].strip().splitlines()[-1])
    rt_marks = [l.strip() for l in open(churn_out) if l.strip()]

    # Windows: memory from minute 2 on; p99 of minutes 2 to 7 against the
    # last 5 minutes (shorter runs: two equal windows after minute 2).
    span = min(5.0, (a.minutes - 2) / 2) * 60
    base = [ms for t, ms, _ in load.records if 120 <= t - t0 < 120 + span]
    last = [ms for t, ms, _ in load.records if t - t0 >= seconds - span]
    rss2 = next((kb for t, kb in rss if t >= 120), rss[-1][1])
    rss_end = rss[-1][1]  # the last sample under load
    fivexx = sum(1 for _, _, s in load.records if s >= 500)

    conn = psycopg2.connect(host="127.0.0.1", port=a.pgport, user="postgres", dbname=a.db)
    cur = conn.cursor()
    checks = {}
    for what, marks, sql in (
            ("chat", load.marks["chat"] + rt_marks, 'SELECT text, count(*) FROM "ChatMessage" WHERE text = ANY(%s) GROUP BY text'),
            ("booking", load.marks["booking"], 'SELECT "pickupName", count(*) FROM "Booking" WHERE "pickupName" = ANY(%s) GROUP BY 1'),
            ("txn", load.marks["txn"], 'SELECT description, count(*) FROM "PaymentTxn" WHERE description = ANY(%s) GROUP BY 1')):
        cur.execute(sql, (marks,))
        found = dict(cur.fetchall())
        once = sum(1 for m in marks if found.get(m) == 1)
        checks[what] = "%d/%d" % (once, len(marks))
    conn.close()

    print("RESULT capacity=%.0f rate=%.0f requests=%d fivexx=%d errors=%d rss2_mb=%.1f rss_end_mb=%.1f growth_pct=%.1f "
          "p99_base_ms=%.1f p99_last_ms=%.1f p99_ratio=%.2f window_min=%.1f rt=%s chat=%s booking=%s txn=%s" % (
              capacity, rate, len(load.records), fivexx, load.errors, rss2 / 1024, rss_end / 1024,
              100.0 * (rss_end - rss2) / rss2, p99(base), p99(last), p99(last) / p99(base), span / 60,
              ",".join("%s:%s" % kv for kv in churn_stats.items()), checks["chat"], checks["booking"], checks["txn"]))


if __name__ == "__main__":
    ap = argparse.ArgumentParser()
    for name in ("--port", "--pid", "--pgport"):
        ap.add_argument(name, type=int, required=True)
    for name in ("--users", "--admin-token", "--driver", "--ride", "--db", "--work"):
        ap.add_argument(name, required=True)
    ap.add_argument("--minutes", type=float, default=20)
    ap.add_argument("--conns", type=int, default=64)
    ap.add_argument("--rt-clients", type=int, default=2000)
    asyncio.run(main(ap.parse_args()))
