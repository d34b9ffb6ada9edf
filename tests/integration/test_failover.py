"""The service follows its primary through a failover, without a restart:
a primary and its streaming replica (pg_basebackup, synchronous, so that
every acknowledged commit is on the replica too), both named in a two-host
DATABASE_URL with target_session_attrs=read-write.

In order: a service given the standby alone is not ready and answers writes
503; a primary that turns read-only makes the pool drop its connections and
come back once it takes writes again; the primary stopped and the replica
promoted, writes carry on, every acknowledged one is found afterwards, and
during the gap writes are answered 503 with Retry-After (never 500), /ready
503 and /live 200, while the replica (also given as DATABASE_REPLICA_URLS)
keeps serving its routes until its promotion takes it out of their rotation."""

import http.client
import json
import os
import re
import shutil
import subprocess
import tempfile
import threading
import time
import unittest
import uuid

import psycopg2

import harness
from harness import free_port, sign_token, start_service

DBNAME = "velmio_failover"
UNAVAILABLE = "Servico temporariamente indisponivel, tente novamente."
UNCONFIRMED = "Nao foi possivel confirmar a operacao; verifique se ela foi registrada antes de repetir."


class Cluster:
    """One PostgreSQL cluster on 127.0.0.1 (scripts/pg.sh), in a folder of its own."""

    def __init__(self):
        self.port = free_port()
        self.dir = tempfile.mkdtemp(prefix="velmio-it-failover-")

    def pg(self, call):
        script = 'source "%s/scripts/pg.sh" && %s' % (harness._REPO, call)
        subprocess.run(["bash", "-c", script, "pg", self.dir, str(self.port)],
                       check=True, stdin=subprocess.DEVNULL)

    def start(self):
        self.pg('pg_cluster_start "$1" "$2" fsync=off')
        return self

    def copy_of(self, primary):
        """A streaming standby of primary, started."""
        self.pg('mkdir -p "$1" && { [[ $(id -u) -ne 0 ]] || chown postgres:postgres "$1"; } && chmod 700 "$1" && '
                'pg_as_owner "$PG_BIN/pg_basebackup" -h 127.0.0.1 -p %d -U postgres -D "$1/data" -R -X stream '
                '-c fast' % primary.port)
        self.pg('pg_cluster_start "$1" "$2" fsync=off hot_standby=on')
        return self

    def stop_now(self):
        """As a crash would: no shutdown checkpoint, sessions cut."""
        self.pg('pg_as_owner "$PG_BIN/pg_ctl" -D "$1/data" -m immediate -w stop >/dev/null')

    def promote(self):
        self.pg('pg_as_owner "$PG_BIN/pg_ctl" -D "$1/data" -w promote >/dev/null')

    def destroy(self):
        self.pg('pg_cluster_stop "$1"; rm -rf -- "$1"')
        shutil.rmtree(self.dir, ignore_errors=True)

    def connect(self, dbname="postgres"):
        conn = psycopg2.connect(host="127.0.0.1", port=self.port, user="postgres", dbname=dbname,
                                connect_timeout=3)
        conn.autocommit = True
        return conn

    def sql(self, query, params=(), dbname=DBNAME):
        conn = self.connect(dbname)
        try:
            with conn.cursor() as cur:
                cur.execute(query, params)
                return cur.fetchall() if cur.description is not None else []
        finally:
            conn.close()


PRIMARY = REPLICA = None


def setUpModule():
    global PRIMARY, REPLICA
    PRIMARY = Cluster().start()
    try:
        PRIMARY.sql('CREATE DATABASE "%s"' % DBNAME, dbname="postgres")
        for name in ("schema.sql", "accelerators.sql"):
            with open(os.path.join(harness.SCHEMA_DIR, name)) as f:
                PRIMARY.sql(f.read())
        REPLICA = Cluster().copy_of(PRIMARY)
        deadline = time.monotonic() + 30
        while PRIMARY.sql("SELECT count(*) FROM pg_stat_replication WHERE state = 'streaming'",
                          dbname="postgres")[0][0] < 1:
            if time.monotonic() > deadline:
                raise AssertionError("the replica never streamed")
            time.sleep(0.1)
        # Commits wait for the replica: an acknowledged write survives the
        # primary's loss.
        PRIMARY.sql("ALTER SYSTEM SET synchronous_standby_names = '*'", dbname="postgres")
        PRIMARY.sql("SELECT pg_reload_conf()", dbname="postgres")
    except Exception:
        tearDownModule()
        raise


def tearDownModule():
    for cluster in (REPLICA, PRIMARY):
        if cluster is not None:
            cluster.destroy()


def url(*clusters):
    hosts = ",".join("127.0.0.1:%d" % c.port for c in clusters)
    return "postgresql://postgres:postgres@%s/%s?target_session_attrs=read-write" % (hosts, DBNAME)


class Probes:
    """The operators' listener of a service started with METRICS_PORT."""

    def __init__(self, port):
        self.port = port

    def get(self, path):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        try:
            conn.request("GET", path)
            resp = conn.getresponse()
            return resp.status, resp.read().decode()
        finally:
            conn.close()

    def metric(self, name, **labels):
        _, text = self.get("/metrics")
        want = ",".join('%s="%s"' % kv for kv in sorted(labels.items()))
        m = re.search(r"^%s%s (\S+)$" % (re.escape(name), re.escape("{%s}" % want) if want else ""), text, re.M)
        return float(m.group(1)) if m else None

    def wait_ready(self, status, within=15):
        deadline = time.monotonic() + within
        while True:
            got, body = self.get("/ready")
            if got == status:
                return body
            if time.monotonic() > deadline:
                raise AssertionError("/ready stayed %d: %s" % (got, body))
            time.sleep(0.05)


class FailoverTest(unittest.TestCase):
    """The tests run in the order of their names: each leaves the cluster as
    the next one expects it."""

    @classmethod
    def setUpClass(cls):
        cls.admin, cls.payer, cls.receiver = (str(uuid.uuid4()) for _ in range(3))
        for uid, role in ((cls.admin, "ADMIN"), (cls.payer, "PASSENGER"), (cls.receiver, "DRIVER")):
            PRIMARY.sql('INSERT INTO "User" (id, name, email, password, role) VALUES (%s, %s, %s, %s, %s)',
                        (uid, "Usuario", uid + "@test.local", harness.hash_password("senha123"), role))
        cls.token = sign_token(cls.admin, role="ADMIN")
        cls.probes = Probes(free_port())
        cls.service = start_service({"DATABASE_URL": url(PRIMARY, REPLICA), "METRICS_PORT": str(cls.probes.port),
                                     "DATABASE_REPLICA_URLS": "postgresql://postgres:postgres@127.0.0.1:%d/%s"
                                                              % (REPLICA.port, DBNAME)})

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()

    def write(self, n):
        """One write, a money transaction (a database transaction) or a
        notification (one statement) in turn; returns (kind, marker, reply)."""
        marker = "failover-%s" % uuid.uuid4().hex
        if n % 2:
            body = {"payerId": self.payer, "receiverId": self.receiver, "amount": 10, "description": marker}
            return "txn", marker, self.service.request("POST", "/admin/transactions/create", body, token=self.token)
        body = {"userId": self.payer, "title": marker, "message": "m"}
        return "note", marker, self.service.request("POST", "/notifications/create", body, token=self.token)

    def assert_unavailable(self, reply, texts=(UNAVAILABLE,)):
        self.assertEqual(reply.status, 503, reply.text)
        self.assertIn(reply.json()["message"], texts)
        self.assertGreaterEqual(int(reply.header("Retry-After")), 1)

    def test_1_a_standby_alone_is_not_ready_and_writes_are_answered_503(self):
        probes = Probes(free_port())
        # Without target_session_attrs the client library takes the standby:
        # the pool refuses it itself.
        standby_url = "postgresql://postgres:postgres@127.0.0.1:%d/%s" % (REPLICA.port, DBNAME)
        svc = start_service({"DATABASE_URL": standby_url, "METRICS_PORT": str(probes.port)})
        try:
            body = probes.wait_ready(503)
            self.assertIn("in recovery", json.loads(body)["reason"])
            self.assertEqual(probes.get("/live")[0], 200)
            svc_write = svc.request("POST", "/notifications/create",
                                    {"userId": self.payer, "title": "t", "message": "m"}, token=self.token)
            self.assert_unavailable(svc_write)
        finally:
            svc.stop()

    def test_2_a_primary_turned_read_only_makes_the_pool_move(self):
        self.assertEqual(self.write(1)[2].status, 201)
        self.probes.wait_ready(200)
        read_only_before = self.probes.metric("velmio_db_refusals_total", cause="read_only")
        failovers_before = self.probes.metric("velmio_db_failovers_total")
        PRIMARY.sql("ALTER SYSTEM SET default_transaction_read_only = on", dbname="postgres")
        PRIMARY.sql("SELECT pg_reload_conf()", dbname="postgres")
        try:
            deadline = time.monotonic() + 10
            while PRIMARY.sql("SHOW default_transaction_read_only", dbname="postgres") != [("on",)]:
                self.assertLess(time.monotonic(), deadline)
                time.sleep(0.05)
            # A session takes the new default after its next statement: a
            # few writes may still pass on connections opened before.
            for n in range(40):
                kind, marker, reply = self.write(n)
                if reply.status != 201:
                    break
            self.assert_unavailable(reply)
            self.assertEqual(PRIMARY.sql('SELECT count(*) FROM "PaymentTxn" WHERE description = %s '
                                         'UNION ALL SELECT count(*) FROM "Notification" WHERE title = %s',
                                         (marker, marker)), [(0,), (0,)])
            self.assertGreater(self.probes.metric("velmio_db_refusals_total", cause="read_only"), read_only_before)
            # The pool dropped its connections: no server takes writes now,
            # and every kind of write is answered 503 at once.
            for n in (1, 2):
                self.assert_unavailable(self.write(n)[2])
            self.probes.wait_ready(503)
        finally:
            PRIMARY.sql("ALTER SYSTEM RESET default_transaction_read_only", dbname="postgres")
            PRIMARY.sql("SELECT pg_reload_conf()", dbname="postgres")
        self.probes.wait_ready(200, within=5)
        self.assertEqual(self.write(1)[2].status, 201)
        self.assertGreater(self.probes.metric("velmio_db_failovers_total"), failovers_before)
        self.assertIsNotNone(self.service.wait_for_output(r"database primary 127\.0\.0\.1:%d lost: the server at .* "
                                                          r"refused a write as read-only" % PRIMARY.port,
                                                          stream="stderr"))

    def test_3_writes_carry_on_once_the_replica_is_promoted(self):
        self.probes.wait_ready(200)
        self.assertIsNotNone(self.service.wait_for_output(r"replica 1 serves reads", stream="stderr", timeout=10))
        seen, stop = [], threading.Event()

        failures = []

        def writer():
            n = 0
            while not stop.is_set():
                n += 1
                try:
                    kind, marker, reply = self.write(n)
                except Exception as e:  # a reply the description does not allow, a dropped connection
                    failures.append(repr(e))
                    continue
                seen.append((time.monotonic(), kind, marker, reply))
                time.sleep(0.05)

        thread = threading.Thread(target=writer)
        thread.start()
        try:
            time.sleep(0.5)
            PRIMARY.stop_now()
            stopped = time.monotonic()
            # The gap: no server takes writes until the promotion, and the
            # replica, which has every commit, still serves its routes.
            self.probes.wait_ready(503, within=5)
            self.assertEqual(self.probes.get("/live")[0], 200)
            self.assertEqual(self.service.request("GET", "/energy-points").status, 200)
            time.sleep(max(0.0, stopped + 1.5 - time.monotonic()))
            REPLICA.promote()
            promoted = time.monotonic()
            self.probes.wait_ready(200, within=10)
            deadline = time.monotonic() + 15
            while sum(1 for t, _, _, r in seen if t > promoted and r.status == 201) < 6:
                self.assertLess(time.monotonic(), deadline, "writes did not resume: %r" % seen[-3:])
                time.sleep(0.05)
        finally:
            stop.set()
            thread.join()

        self.assertEqual(failures, [])
        statuses = {r.status for _, _, _, r in seen}
        self.assertLessEqual(statuses, {201, 503}, [(k, r) for _, k, _, r in seen if r.status not in (201, 503)])
        refused = [(k, m, r) for _, k, m, r in seen if r.status == 503]
        self.assertTrue(refused, "no write fell in the gap")
        for _, _, reply in refused:
            self.assert_unavailable(reply, (UNAVAILABLE, UNCONFIRMED))

        def found(kind, marker):
            if kind == "txn":
                return REPLICA.sql('SELECT count(*) FROM "PaymentTxn" WHERE description = %s', (marker,))[0][0]
            return REPLICA.sql('SELECT count(*) FROM "Notification" WHERE title = %s', (marker,))[0][0]

        # Every acknowledged write is on the new primary, once; a write
        # answered "unavailable" never ran (only an unconfirmed one may have).
        for _, kind, marker, reply in seen:
            if reply.status == 201:
                self.assertEqual(found(kind, marker), 1, (kind, marker))
            elif reply.json()["message"] == UNAVAILABLE:
                self.assertEqual(found(kind, marker), 0, (kind, marker))
        self.assertGreaterEqual(self.probes.metric("velmio_db_refusals_total", cause="no_primary"), 1)
        self.assertIsNotNone(self.service.wait_for_output(r"replica 1 left out of reads: is not in recovery",
                                                          stream="stderr"))
        self.assertIsNotNone(self.service.wait_for_output(
            r"database primary reached at 127\.0\.0\.1:%d after [0-9.]+ s without one \(was 127\.0\.0\.1:%d\)"
            % (REPLICA.port, PRIMARY.port), stream="stderr"))


if __name__ == "__main__":
    unittest.main()
