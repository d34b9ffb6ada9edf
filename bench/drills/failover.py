#!/usr/bin/python3
"""Failover drill for bench/drills.sh: `HA=1 scripts/cluster.sh 2` is running
(nginx on LB, two service processes, and the database cluster of
scripts/ha.sh in HA_DIR: etcd and NODES PostgreSQL servers under Patroni).

First, what synchronous mode costs: pgbench's simple update against the
leader, one client and eight, with synchronous mode on and then off
(--sync-seconds each; 0 leaves it out).

Then the route mix through nginx at half its measured capacity: health,
login, match search, positions, and three writes each marked with a text of
its own: a chat message, a booking and a money transaction. While it runs,
each kind of fault in turn hits the leader:
  postmaster  kill -9 of the leader's postmaster; its Patroni stays
  switchover  a planned `patronictl switchover`
  node        kill -9 of the leader's Patroni and all its PostgreSQL
              processes; the node comes back (start-node) ttl + 5 s later
  patroni     kill -9 of the leader's Patroni alone, its server left running
              as primary with nobody to demote it (no watchdog here); Patroni
              comes back ttl + 5 s later, finds another leader, and rewinds
              the old primary into a standby
After each, once the cluster is whole again, every write a client saw
succeed (2xx) is looked up by its mark in the database.

  failover.py --lb PORT --ha-dir DIR --ha-port N --nodes 3 --ttl 10
              --dsn URL --secret KEY --cluster-dir DIR --service-ports 4001,4002
              [--kinds "postmaster switchover node patroni"] [--before 5 --after 15]

Prints per kind "failover KIND: write gap X s, 5xx N, acknowledged writes
lost L, duplicates D, service restarts R" and a "RESULT key=value ..." line;
for the cost of synchronous mode a "SYNC key=value ..." line.
"""

import argparse
import asyncio
import os
import re
import signal
import subprocess
import time
import urllib.request
import uuid

import bcrypt
import jwt
import psycopg2

from soak import request
from stop_mix import HOST, read_reply

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
HA_SCRIPT = os.path.join(ROOT, "scripts", "ha.sh")
WRITES = ("chat", "booking", "txn")
# Where each write's mark is stored.
LOOKUPS = {
    "chat": 'SELECT text, count(*) FROM "ChatMessage" WHERE text = ANY(%s) GROUP BY 1',
    "booking": 'SELECT "pickupName", count(*) FROM "Booking" WHERE "pickupName" = ANY(%s) GROUP BY 1',
    "txn": 'SELECT description, count(*) FROM "PaymentTxn" WHERE description = ANY(%s) GROUP BY 1',
}


# --- the database cluster ----------------------------------------------------------

class Cluster:
    def __init__(self, a):
        self.a = a

    def pg_port(self, i):
        return self.a.ha_port + 10 + i

    def node_dir(self, i):
        return os.path.join(self.a.ha_dir, "node%d" % i)

    def leader(self):
        for i in range(1, self.a.nodes + 1):
            try:
                with urllib.request.urlopen("http://127.0.0.1:%d/primary" % (self.a.ha_port + 20 + i), timeout=1):
                    return i
            except OSError:
                continue
        return None

    def wait_leader(self, seconds=60):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            leader = self.leader()
            if leader:
                return leader
            time.sleep(0.2)
        return None

    def postmaster_pid(self, i):
        with open(os.path.join(self.node_dir(i), "data", "postmaster.pid")) as f:
            return int(f.readline())

    def patroni_pid(self, i):
        with open(os.path.join(self.node_dir(i), "patroni.pid")) as f:
            return int(f.readline())

    def ha(self, *args, timeout=180):
        return subprocess.run([HA_SCRIPT] + list(args), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True, timeout=timeout)

    def wait_ready(self, seconds):
        return self.ha("wait-ready", self.a.ha_dir, str(seconds), timeout=seconds + 30).returncode == 0

    def patronictl(self, *args):
        return subprocess.run(["patronictl", "-c", os.path.join(self.node_dir(1), "patroni.yml")] + list(args),
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              text=True, timeout=60)

    def one(self, i, sql, dbname="postgres"):
        conn = psycopg2.connect(host="127.0.0.1", port=self.pg_port(i), user="postgres", dbname=dbname,
                                connect_timeout=3)
        conn.autocommit = True
        try:
            with conn.cursor() as cur:
                cur.execute(sql)
                row = cur.fetchone() if cur.description else None
                return row[0] if row else None
        finally:
            conn.close()


def children(pid):
    """The processes whose parent is pid."""
    out = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                if int(f.read().rsplit(")", 1)[1].split()[1]) == pid:
                    out.append(int(entry))
        except (OSError, IndexError, ValueError):
            continue
    return out


def kill(pids):
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


# Each kind: what hits the leader, and whether the node must be started again.
def hit_postmaster(c, leader):
    kill([c.postmaster_pid(leader)])


def hit_switchover(c, leader):
    r = c.patronictl("switchover", "--leader", "node%d" % leader, "--force")
    if r.returncode != 0 or "Successfully switched over" not in r.stdout:
        raise RuntimeError("switchover: " + r.stdout.strip().replace("\n", " "))


def hit_node(c, leader):
    postmaster = c.postmaster_pid(leader)
    kill([c.patroni_pid(leader), postmaster] + children(postmaster))


def hit_patroni(c, leader):
    kill([c.patroni_pid(leader)])


KINDS = {
    "postmaster": (hit_postmaster, False),
    "switchover": (hit_switchover, False),
    "node": (hit_node, True),
    "patroni": (hit_patroni, True),
}


# --- what synchronous mode costs ----------------------------------------------------

def pgbench(port, clients, seconds):
    out = subprocess.run(["pgbench", "-n", "-b", "simple-update", "-h", "127.0.0.1", "-p", str(port), "-U", "postgres",
                          "-c", str(clients), "-j", str(min(clients, 2)), "-T", str(seconds), "drill_sync"],
                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                         timeout=seconds + 60).stdout
    lat = re.search(r"latency average = ([0-9.]+) ms", out)
    tps = re.search(r"tps = ([0-9.]+)", out)
    return (float(lat.group(1)) if lat else float("nan"), float(tps.group(1)) if tps else float("nan"))


def set_sync(c, on, bound=30):
    """Turns synchronous mode on or off and waits until the leader runs so."""
    c.patronictl("edit-config", "--set", "synchronous_mode=%s" % ("true" if on else "false"), "--force")
    end = time.monotonic() + bound
    while time.monotonic() < end:
        leader = c.leader()
        try:
            names = leader and c.one(leader, "SHOW synchronous_standby_names")
            syncs = leader and c.one(leader, "SELECT count(*) FROM pg_stat_replication WHERE sync_state = 'sync'")
        except psycopg2.Error:
            names = syncs = None
        if leader and (bool(names) and syncs == 1) == on and (on or names == ""):
            return True
        time.sleep(0.2)
    return False


def sync_cost(c, seconds):
    leader = c.wait_leader()
    port = c.pg_port(leader)
    if not c.one(leader, "SELECT 1 FROM pg_database WHERE datname = 'drill_sync'"):
        c.one(leader, "CREATE DATABASE drill_sync")
    subprocess.run(["pgbench", "-i", "-q", "-s", "1", "-h", "127.0.0.1", "-p", str(port), "-U", "postgres",
                    "drill_sync"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   check=True, timeout=120)
    figures = {}
    for on in (True, False):
        ok = set_sync(c, on)
        for clients in (1, 8):
            ms, tps = pgbench(port, clients, seconds)
            figures["%s_c%d" % ("on" if on else "off", clients)] = (ms, tps, ok)
    set_sync(c, True)
    print("SYNC " + " ".join("%s_ms=%.2f %s_tps=%.0f %s_applied=%s" % (k, ms, k, tps, k, "yes" if ok else "no")
                             for k, (ms, tps, ok) in figures.items()), flush=True)


# --- the route mix -----------------------------------------------------------------

def seed(a, users):
    """Passengers with a booking each on one ride, its driver and an
    administrator; "userId token email bookingId" for each passenger."""
    conn = psycopg2.connect(a.dsn)
    conn.autocommit = True
    cur = conn.cursor()
    hashed = bcrypt.hashpw(b"senha123", bcrypt.gensalt(rounds=4, prefix=b"2a")).decode()
    driver, ride, admin = (str(uuid.uuid4()) for _ in range(3))
    cur.execute('INSERT INTO "User" (id, name, email, password, role) VALUES (%s, %s, %s, %s, %s), '
                "(%s, %s, %s, %s, %s)",
                (driver, "Motorista", driver + "@failover.local", hashed, "DRIVER",
                 admin, "Admin", admin + "@failover.local", "x", "ADMIN"))
    cur.execute('INSERT INTO "Ride" (id, "driverId", "originName", "originLat", "originLng", "destName", "destLat",'
                ' "destLng", status, "startTime", "availableSeats", price)'
                " VALUES (%s, %s, 'A', -23.55, -46.63, 'B', -23.6, -46.7, 'OPEN', now() + interval '1 hour', 3, 12.5)",
                (ride, driver))
    # Rides to book: a passenger may hold one live booking a ride, so each
    # booking of the mix takes a (passenger, ride) pair not taken before.
    cur.execute('INSERT INTO "Ride" (id, "driverId", "originName", "originLat", "originLng", "destName", "destLat",'
                ' "destLng", status, "startTime", "availableSeats", price)'
                " SELECT gen_random_uuid()::text, %s, 'A', -23.55, -46.63, 'B', -23.6, -46.7, 'OPEN',"
                " now() + interval '1 hour', 3, 12.5 FROM generate_series(1, 400) RETURNING id", (driver,))
    rides = [r[0] for r in cur.fetchall()]
    exp = int(time.time()) + 7200
    out = []
    for i in range(users):
        uid, booking = str(uuid.uuid4()), str(uuid.uuid4())
        email = "failover-%s@failover.local" % uid[:8]
        cur.execute('INSERT INTO "User" (id, name, email, password, role) VALUES (%s, %s, %s, %s, %s)',
                    (uid, "Passageiro %d" % i, email, hashed, "PASSENGER"))
        cur.execute('INSERT INTO "Booking" (id, "rideId", "passengerId", "pickupName", "pickupLat", "pickupLng",'
                    ' "dropoffName", "dropoffLat", "dropoffLng", "priceShare", status)'
                    " VALUES (%s, %s, %s, 'P', -23.55, -46.63, 'D', -23.6, -46.7, 6.0, 'REQUESTED')",
                    (booking, ride, uid))
        token = jwt.encode({"sub": uid, "email": email, "role": "PASSENGER", "exp": exp}, a.secret, algorithm="HS256")
        out.append((uid, token, email, booking))
    conn.close()
    admin_token = jwt.encode({"sub": admin, "email": admin + "@failover.local", "role": "ADMIN", "exp": exp},
                             a.secret, algorithm="HS256")
    return out, driver, rides, admin_token


class Mix:
    bookings = 0  # over every mix of the run: each takes pairs not taken before

    def __init__(self, a, users, driver, rides, admin_token, tag):
        self.a, self.users, self.driver, self.rides, self.admin_token = a, users, driver, rides, admin_token
        self.tag = tag
        self.serial = 0
        self.records = []  # (sent, done, route, status or error name, mark)

    def next_request(self):
        n = self.serial
        self.serial += 1
        uid, token, email, booking = self.users[n % len(self.users)]
        mark = "%s-%d" % (self.tag, n)
        kind = n % 7
        if kind == 0:
            return "health", request("GET", "/health", token), None
        if kind == 1:
            return "login", request("POST", "/auth/login", token, {"email": email, "password": "senha123"}), None
        if kind == 2:
            return "match", request("GET", "/matching?pickupLat=-23.55&pickupLng=-46.63&dropoffLat=-23.6"
                                    "&dropoffLng=-46.7", token), None
        if kind == 3:
            return "positions", request("POST", "/positions/update", token,
                                        {"userId": uid, "lat": -23.55, "lng": -46.63}), None
        if kind == 4:
            return "chat", request("POST", "/chat/send", token,
                                   {"bookingId": booking, "senderId": uid, "text": mark}), mark
        if kind == 5:
            k = Mix.bookings
            Mix.bookings += 1
            uid, token = self.users[k % len(self.users)][:2]
            ride = self.rides[(k // len(self.users)) % len(self.rides)]
            return "booking", request("POST", "/bookings", token, {
                "rideId": ride, "passengerId": uid, "pickupName": mark, "pickupLat": -23.55,
                "pickupLng": -46.63, "dropoffName": "D", "dropoffLat": -23.6, "dropoffLng": -46.7,
                "priceShare": 5}), mark
        return "txn", request("POST", "/admin/transactions/create", self.admin_token, {
            "payerId": uid, "receiverId": self.driver, "amount": 1.5, "description": mark}), mark

    async def worker(self, end, pace):
        while time.monotonic() < end:
            try:
                reader, writer = await asyncio.wait_for(asyncio.open_connection(HOST, self.a.lb), 5)
            except (OSError, asyncio.TimeoutError):
                await asyncio.sleep(0.05)
                continue
            try:
                while time.monotonic() < end:
                    if pace:
                        await asyncio.sleep(pace)
                    route, data, mark = self.next_request()
                    sent = time.time()
                    try:
                        writer.write(data)
                        await writer.drain()
                        status, closing = await asyncio.wait_for(read_reply(reader), 30)
                    except (EOFError, OSError, asyncio.TimeoutError) as e:
                        self.records.append((sent, time.time(), route, type(e).__name__, mark))
                        break
                    self.records.append((sent, time.time(), route, status, mark))
                    if closing:
                        break
            finally:
                writer.close()

    async def run(self, seconds, rate=0, during=None):
        end = time.monotonic() + seconds
        pace = self.a.conns / rate if rate else 0
        tasks = [asyncio.ensure_future(self.worker(end, pace)) for _ in range(self.a.conns)]
        if during:
            await during()
        await asyncio.gather(*tasks)


def ok(status):
    return isinstance(status, int) and 200 <= status < 300


def service_pids(a):
    pids = []
    for port in a.service_ports.split(","):
        try:
            with open(os.path.join(a.cluster_dir, "velmio-%s.pid" % port)) as f:
                pids.append(int(f.read()))
        except (OSError, ValueError):
            pids.append(None)
    return pids


def alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except (OSError, TypeError):
        return False


def look_up(a, records):
    """(lost, duplicates, stored without a 2xx): acknowledged writes not
    found; writes found more than once; writes stored whose client saw no
    2xx (a 503 for an unknown outcome, or a broken connection)."""
    acked = {m for _, _, _, s, m in records if m and ok(s)}
    tried = {}
    for _, _, route, _, m in records:
        if m:
            tried.setdefault(route, []).append(m)
    found = {}
    conn = psycopg2.connect(a.dsn)
    try:
        with conn.cursor() as cur:
            for route, marks in tried.items():
                cur.execute(LOOKUPS[route], (marks,))
                found.update(dict(cur.fetchall()))
    finally:
        conn.close()
    lost = [m for m in acked if m not in found]
    duplicates = sum(1 for m, n in found.items() if n > 1)
    unacked_stored = sum(1 for m in found if m not in acked)
    return lost, duplicates, unacked_stored, len(acked)


def write_gap(records, hit_at, end):
    """The longest time without a write completing 2xx, from a second before
    the fault to the end of the load."""
    done = sorted(t for _, t, route, s, _ in records if route in WRITES and ok(s) and t >= hit_at - 1)
    marks = [hit_at - 1] + done + [end]
    return max(b - a for a, b in zip(marks, marks[1:]))


async def drill_kind(a, c, kind, users, driver, rides, admin_token, rate, pids):
    hit, comes_back = KINDS[kind]
    if not c.wait_ready(120):
        print("RESULT kind=%s error=cluster_not_whole_before" % kind, flush=True)
        return
    leader = c.leader()
    mix = Mix(a, users, driver, rides, admin_token, "fo-%s-%s" % (kind, uuid.uuid4().hex[:6]))
    extra = a.ttl + 5 if comes_back else 0
    seconds = a.before + a.after + extra
    marks = {}

    async def during():
        await asyncio.sleep(a.before)
        marks["hit"] = time.time()
        try:
            await asyncio.to_thread(hit, c, leader)
        except Exception as e:  # noqa: BLE001 - reported in the result
            marks["error"] = str(e).replace(" ", "_")[:200]
        if comes_back:
            await asyncio.sleep(a.ttl + 5)
            marks["back"] = time.time()
            await asyncio.to_thread(c.ha, "start-node", a.ha_dir, str(leader))

    start = time.time()
    await mix.run(seconds, rate, during)
    end = time.time()
    t_ready = time.monotonic()
    whole = c.wait_ready(180)
    ready_s = time.monotonic() - t_ready
    new_leader = c.leader()
    lost_marks, dup, unacked, acked = look_up(a, mix.records)
    lost = len(lost_marks)
    records = mix.records
    # When the lost writes were answered, from the fault and from the node's return.
    lost_done = [r[1] for r in records if r[4] in set(lost_marks)]
    lost_when = ""
    if lost_done:
        lost_when = " lost_answered_s=%.1f..%.1f" % (min(lost_done) - marks.get("hit", start),
                                                      max(lost_done) - marks.get("hit", start))
        if "back" in marks:
            lost_when += " lost_answered_after_return_s=%.2f..%.2f" % (min(lost_done) - marks["back"],
                                                                        max(lost_done) - marks["back"])
    hit_at = marks.get("hit", start + a.before)
    gap = write_gap(records, hit_at, end)
    fivexx = sum(1 for r in records if isinstance(r[3], int) and r[3] >= 500)
    errors = sum(1 for r in records if not isinstance(r[3], int))
    health = [r for r in records if r[2] == "health"]
    health_bad = sum(1 for r in health if r[3] != 200)
    now = service_pids(a)
    restarts = sum(1 for before, after in zip(pids, now) if before != after or not alive(after))
    statuses = {}
    for r in records:
        if r[0] >= hit_at - 1:
            key = "%s:%s" % (r[2], r[3])
            statuses[key] = statuses.get(key, 0) + 1
    print("failover %s: write gap %.1f s, 5xx %d, acknowledged writes lost %d, duplicates %d, service restarts %d"
          % (kind, gap, fivexx, lost, dup, restarts), flush=True)
    print("RESULT kind=%s gap_s=%.1f fivexx=%d errors=%d lost=%d dup=%d restarts=%d acked=%d unacked_stored=%d "
          "requests=%d health_bad=%d/%d leader=node%s->node%s whole_again=%s ready_after_s=%.1f%s statuses=%s" % (
              kind, gap, fivexx, errors, lost, dup, restarts, acked, unacked, len(records), health_bad, len(health),
              leader, new_leader, "yes" if whole else "no", ready_s,
              (" error=" + marks["error"] if "error" in marks else "") + lost_when,
              ",".join("%s=%d" % kv for kv in sorted(statuses.items()))), flush=True)


async def main(a):
    c = Cluster(a)
    if not c.wait_ready(120):
        print("RESULT error=cluster_not_whole", flush=True)
        return
    if a.sync_seconds > 0:
        sync_cost(c, a.sync_seconds)
    users, driver, rides, admin_token = seed(a, a.users)
    probe = Mix(a, users, driver, rides, admin_token, "fo-probe-" + uuid.uuid4().hex[:6])
    await probe.run(a.probe)
    capacity = len(probe.records) / a.probe
    rate = capacity / 2
    print("CAPACITY req_s=%.0f rate=%.0f" % (capacity, rate), flush=True)
    pids = service_pids(a)
    for kind in a.kinds.split():
        await drill_kind(a, c, kind, users, driver, rides, admin_token, rate, pids)


if __name__ == "__main__":
    ap = argparse.ArgumentParser()
    for name in ("--lb", "--ha-port", "--nodes", "--ttl"):
        ap.add_argument(name, type=int, required=True)
    for name in ("--ha-dir", "--dsn", "--secret", "--cluster-dir", "--service-ports"):
        ap.add_argument(name, required=True)
    ap.add_argument("--kinds", default="postmaster switchover node patroni")
    ap.add_argument("--before", type=float, default=5)
    ap.add_argument("--after", type=float, default=15)
    ap.add_argument("--probe", type=float, default=5)
    ap.add_argument("--conns", type=int, default=16)
    ap.add_argument("--users", type=int, default=50)
    ap.add_argument("--sync-seconds", type=int, default=10)
    asyncio.run(main(ap.parse_args()))
