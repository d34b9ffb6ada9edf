"""The service on a database cluster that loses its primary: etcd and two
PostgreSQL servers under Patroni in synchronous mode (ha_fixture), the
service given both in one DATABASE_URL with target_session_attrs=read-write.

While a client keeps writing (money transactions and chat messages, each
marked with a text of its own), the leader is taken away, in turn by a
planned switchover and by kill -9 of its postmaster. The same process must
write again on the new primary without a restart; while there is none, a
write is answered 503 with Retry-After, never 500; and once the cluster is
whole again every write answered 201 is in the database exactly once."""

import threading
import time
import unittest
import uuid

import harness
from ha_fixture import PatroniCluster, require_tools

CLUSTER = None
SERVICE = None
ROWS = {}

# How long the service may take to write on the new primary: the failover
# itself takes a few seconds; CI machines are slow and shared.
RESUME_BOUND_S = 25.0


def setUpModule():
    global CLUSTER, SERVICE
    require_tools()
    CLUSTER = PatroniCluster("velmio_failover", nodes=2)
    try:
        conn = CLUSTER.connect()
        with conn.cursor() as cur:
            ids = {k: str(uuid.uuid4()) for k in ("admin", "driver", "passenger", "ride", "booking")}
            for role in ("admin", "driver", "passenger"):
                cur.execute('INSERT INTO "User" (id, name, email, password, role) VALUES (%s, %s, %s, %s, %s)',
                            (ids[role], role, "%s@failover.local" % ids[role], "x", role.upper()))
            cur.execute('INSERT INTO "Ride" (id, "driverId", "originName", "originLat", "originLng", "destName",'
                        ' "destLat", "destLng", status, "startTime", "availableSeats", price) VALUES (%s, %s, '
                        "'A', -23.55, -46.63, 'B', -23.6, -46.7, 'OPEN', now() + interval '1 hour', 3, 12.5)",
                        (ids["ride"], ids["driver"]))
            cur.execute('INSERT INTO "Booking" (id, "rideId", "passengerId", "pickupName", "pickupLat", "pickupLng",'
                        ' "dropoffName", "dropoffLat", "dropoffLng", "priceShare", status) VALUES (%s, %s, %s, '
                        "'P', -23.55, -46.63, 'D', -23.6, -46.7, 6.0, 'REQUESTED')",
                        (ids["booking"], ids["ride"], ids["passenger"]))
        conn.close()
        ROWS.update(ids)
        SERVICE = harness.start_service({"DATABASE_URL": CLUSTER.url})
    except Exception:
        CLUSTER.stop()
        raise


def tearDownModule():
    try:
        if SERVICE is not None:
            SERVICE.stop()
    finally:
        if CLUSTER is not None:
            CLUSTER.stop()


# Each write: its route, its body for a mark, whose token, and where the
# mark is stored.
WRITES = [
    ("/admin/transactions/create",
     lambda mark: {"payerId": ROWS["passenger"], "receiverId": ROWS["driver"], "amount": 1.5, "description": mark},
     ("admin", "ADMIN"), ('"PaymentTxn"', "description")),
    ("/chat/send",
     lambda mark: {"bookingId": ROWS["booking"], "senderId": ROWS["passenger"], "text": mark},
     ("passenger", "PASSENGER"), ('"ChatMessage"', "text")),
]


class Writer(threading.Thread):
    """Writes one after the other until stopped; keeps (sent, done, status,
    Retry-After, write index, mark) for each, or the exception that ended it."""

    def __init__(self, tag):
        super().__init__(daemon=True)
        self.tag = tag
        self.records = []
        self.failure = None
        self.halt = threading.Event()

    def run(self):
        n = 0
        try:
            while not self.halt.is_set():
                which = n % len(WRITES)
                path, body, (who, role), _ = WRITES[which]
                mark = "%s-%d" % (self.tag, n)
                n += 1
                sent = time.monotonic()
                r = SERVICE.request("POST", path, body(mark), token=harness.sign_token(ROWS[who], role=role))
                self.records.append((sent, time.monotonic(), r.status, r.header("Retry-After"), which, mark))
                time.sleep(0.02)
        except Exception as e:  # noqa: BLE001 - raised again by the test
            self.failure = e

    def acknowledged_after(self, t):
        return any(rec[0] > t and rec[2] == 201 for rec in list(self.records))


class KeepsWritingAcrossFailover(unittest.TestCase):
    def test_writes_follow_the_new_primary_and_none_acknowledged_is_lost(self):
        for name, event in (("switchover", CLUSTER.switchover), ("postmaster killed", CLUSTER.kill_postmaster)):
            with self.subTest(name):
                CLUSTER.wait_whole()
                before = CLUSTER.leader()
                writer = Writer("fo-" + uuid.uuid4().hex[:8])
                writer.start()
                try:
                    deadline = time.monotonic() + 10
                    while not writer.acknowledged_after(0) and time.monotonic() < deadline and writer.is_alive():
                        time.sleep(0.05)
                    self.assertTrue(writer.acknowledged_after(0), "no write succeeded before the %s" % name)
                    hit = time.monotonic()
                    event()
                    deadline = hit + RESUME_BOUND_S
                    while not writer.acknowledged_after(hit + 0.5) and time.monotonic() < deadline \
                            and writer.is_alive():
                        time.sleep(0.05)
                    time.sleep(0.5)
                finally:
                    writer.halt.set()
                    writer.join(60)
                if writer.failure:
                    raise writer.failure
                self.assertIsNone(SERVICE.proc.poll(), "the service process ended")
                records = writer.records
                self.assertTrue(writer.acknowledged_after(hit + 0.5),
                                "no write succeeded within %.0f s of the %s; statuses %s" % (
                                    RESUME_BOUND_S, name, sorted({r[2] for r in records})))
                # While there is no primary: 503 with Retry-After, nothing else.
                self.assertEqual({r[2] for r in records} - {201, 503}, set())
                self.assertEqual([r for r in records if r[2] == 503 and not r[3]], [])

                CLUSTER.wait_whole()
                self.assertNotEqual(CLUSTER.leader(), before, "the leader did not change")
                acked = [r for r in records if r[2] == 201]
                conn = CLUSTER.connect()
                try:
                    found = {}
                    with conn.cursor() as cur:
                        for which, (_, _, _, (table, column)) in enumerate(WRITES):
                            marks = [r[5] for r in records if r[4] == which]
                            cur.execute('SELECT "%s", count(*) FROM %s WHERE "%s" = ANY(%%s) GROUP BY 1'
                                        % (column, table, column), (marks,))
                            found.update(dict(cur.fetchall()))
                finally:
                    conn.close()
                self.assertEqual([r[5] for r in acked if r[5] not in found], [], "acknowledged writes lost")
                self.assertEqual({m: n for m, n in found.items() if n > 1}, {}, "writes stored twice")


if __name__ == "__main__":
    unittest.main()
