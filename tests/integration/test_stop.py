"""The stop on SIGTERM/SIGINT: requests already read are answered in full,
new connections are refused, realtime clients see their transport close and
reconnect, the shutdown timeout bounds the stop, a second signal ends it at
once.

A request is held in flight deterministically by a table lock taken in a
test transaction: GET /notifications/templates waits for it."""

import http.client
import json
import signal
import shutil
import socket
import threading
import time
import unittest

import psycopg2

from cluster_fixture import Clients, new_name
from harness import (PGHOST, PGPORT, PGUSER, Service, ServiceTestCase, database_url, free_port,
                     sanitizer_report)

HELD_ROUTE = "/notifications/templates"
# Upper bound for anything the stop must do promptly.
PROMPT = 5.0


class Held:
    """A lock on the table the held route reads, until release()."""

    def __init__(self, dbname):
        self.conn = psycopg2.connect(host=PGHOST, port=PGPORT, user=PGUSER, dbname=dbname)
        self.cur = self.conn.cursor()
        self.cur.execute('LOCK TABLE "NotificationTemplate" IN ACCESS EXCLUSIVE MODE')
        self.dbname = dbname

    def waiting(self):
        """Statements of other sessions waiting for a lock."""
        with psycopg2.connect(host=PGHOST, port=PGPORT, user=PGUSER, dbname=self.dbname) as c:
            with c.cursor() as cur:
                cur.execute("SELECT count(*) FROM pg_locks WHERE NOT granted")
                return cur.fetchone()[0]

    def release(self):
        if self.conn is not None:
            self.conn.rollback()
            self.conn.close()
            self.conn = None


class InFlight(threading.Thread):
    """One request on a connection of its own; keeps the raw reply."""

    def __init__(self, port, method, path, headers=None):
        super().__init__(daemon=True)
        self.port, self.method, self.path, self.headers = port, method, path, headers or {}
        self.status = self.body = self.error = self.reply_headers = None
        self.start()

    def run(self):
        try:
            conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
            conn.request(self.method, self.path, headers=self.headers)
            resp = conn.getresponse()
            self.reply_headers = {k.lower(): v for k, v in resp.getheaders()}
            self.body = resp.read()  # raises IncompleteRead on a truncated body
            self.status = resp.status
            conn.close()
        except Exception as e:  # noqa: BLE001 - the test looks at what happened
            self.error = e


def refused(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=2).close()
        return False
    except ConnectionRefusedError:
        return True


class StopTest(ServiceTestCase):
    def setUp(self):
        self.held = None
        self.procs = []

    def tearDown(self):
        if self.held:
            self.held.release()
        for p in self.procs:
            if p.proc.poll() is None:
                p.stop()
                continue
            # Ended by the signal, as the test meant.
            p._out.close()
            p._err.close()
            report = sanitizer_report(p.stderr())
            if p._owns_workdir:
                shutil.rmtree(p.workdir, ignore_errors=True)
            self.assertIsNone(report, report)

    def start(self, env=None, port=None):
        full = {"DATABASE_URL": database_url(self.dbname)}
        full.update(env or {})
        if port is not None:
            full["PORT"] = str(port)
        svc = Service(full)
        if port is not None:
            svc.port = port
        self.procs.append(svc)
        return svc.wait_healthy()

    def hold_request(self, svc):
        self.held = Held(self.dbname)
        before = self.held.waiting()
        req = InFlight(svc.port, "GET", HELD_ROUTE)
        deadline = time.monotonic() + PROMPT
        while self.held.waiting() == before:
            self.assertLess(time.monotonic(), deadline, "the request never reached the database")
            time.sleep(0.02)
        return req

    def exit_status(self, svc, within):
        try:
            return svc.proc.wait(timeout=within)
        except Exception:  # noqa: BLE001
            self.fail("the process did not exit within %.1f s; stderr:\n%s" % (within, svc.stderr()[-3000:]))

    def polling_handshake(self, svc):
        conn = http.client.HTTPConnection("127.0.0.1", svc.port, timeout=5)
        conn.request("GET", "/socket.io/?EIO=4&transport=polling")
        body = conn.getresponse().read().decode()
        conn.close()
        self.assertTrue(body.startswith("0"), body)
        return json.loads(body[1:])["sid"]

    def test_requests_read_are_answered_in_full_and_the_exit_is_clean(self):
        svc = self.start({"SHUTDOWN_IDLE_GRACE_MS": "1500"})
        # A kept-alive connection between requests, and one more that will
        # still send a request within the grace.
        idle = http.client.HTTPConnection("127.0.0.1", svc.port, timeout=10)
        idle.request("GET", "/health")
        idle.getresponse().read()
        late = http.client.HTTPConnection("127.0.0.1", svc.port, timeout=10)
        late.request("GET", "/health")
        late.getresponse().read()
        self.addCleanup(idle.close)
        self.addCleanup(late.close)
        slow = self.hold_request(svc)
        sid = self.polling_handshake(svc)
        poll = InFlight(svc.port, "GET", "/socket.io/?EIO=4&transport=polling&sid=" + sid)
        time.sleep(0.2)  # the poll is waiting for packets

        sent = time.monotonic()
        svc.proc.send_signal(signal.SIGTERM)
        self.assertIsNotNone(svc.wait_for_output(
            r"stopping: signal SIGTERM, draining 2 requests and 1 realtime session$", "stderr", PROMPT),
            svc.stderr())
        # The waiting poll is answered at once with the close packet.
        poll.join(PROMPT)
        self.assertFalse(poll.is_alive(), "the long-poll was not answered")
        self.assertIsNone(poll.error)
        self.assertEqual((poll.status, poll.body), (200, b"1"))
        self.assertLess(time.monotonic() - sent, 1.0)
        # No new connections.
        self.assertTrue(refused(svc.port))
        # A request sent within the grace on a kept-alive connection is
        # answered, and ends its connection.
        late.request("GET", "/health")
        resp = late.getresponse()
        self.assertEqual((resp.status, resp.getheader("Connection")), (200, "close"))
        resp.read()
        # The request held by the lock gets its whole reply once it can.
        time.sleep(0.5)
        self.assertTrue(slow.is_alive())
        self.held.release()
        slow.join(PROMPT)
        self.assertIsNone(slow.error)
        self.assertEqual(slow.status, 200)
        self.assertEqual(json.loads(slow.body), [])
        self.assertEqual(slow.reply_headers.get("connection"), "close")
        # The idle connection is closed after the grace, and the process ends.
        idle.sock.settimeout(PROMPT)
        self.assertEqual(idle.sock.recv(1), b"")
        self.assertGreater(time.monotonic() - sent, 1.4)
        self.assertEqual(self.exit_status(svc, PROMPT), 0)
        self.assertRegex(svc.stderr(), r"stopped: 3 requests completed, 1 realtime session closed, in \d+\.\d\d s")

    def test_realtime_clients_see_a_transport_close_and_reconnect(self):
        port = free_port()
        first = self.start(port=port)
        clients = Clients()
        self.addCleanup(clients.close)
        uid = self.make_user()
        names = {}
        for transports in (["polling"], ["websocket"]):
            name = new_name()
            names[name] = transports[0]
            clients.connect(name, "http://127.0.0.1:%d" % port, uid, self.token(uid), transports=transports)
            seen = clients.wait_for(lambda o, n=name: o.get("name") == n and o.get("kind") in ("connect", "connect_error"))
            self.assertEqual(seen["kind"], "connect", seen)

        first.proc.send_signal(signal.SIGTERM)
        self.assertEqual(self.exit_status(first, PROMPT), 0)
        for name, transport in names.items():
            seen = clients.wait_for(lambda o, n=name: o.get("name") == n and o.get("kind") == "disconnect")
            self.assertEqual(seen["reason"], "transport close", transport)
        self.assertRegex(first.stderr(), r"2 realtime sessions closed")

        # A process on the same address again: both clients come back by themselves.
        self.start(port=port)
        deadline = time.monotonic() + PROMPT
        for name, transport in names.items():
            while len(clients.of_kind(name, "connect")) < 2:
                self.assertLess(time.monotonic(), deadline, "the %s client did not reconnect" % transport)
                time.sleep(0.05)

    def test_the_shutdown_timeout_bounds_a_request_that_cannot_finish(self):
        svc = self.start({"SHUTDOWN_TIMEOUT_SECONDS": "1"})
        slow = self.hold_request(svc)
        sent = time.monotonic()
        svc.proc.send_signal(signal.SIGTERM)
        self.assertEqual(self.exit_status(svc, PROMPT), 0)
        self.assertGreater(time.monotonic() - sent, 0.9)
        err = svc.stderr()
        self.assertRegex(err, r"shutdown timeout of 1\.00 s reached; closing 1 HTTP connection with 1 request unanswered")
        self.assertRegex(err, r"stopped at the shutdown timeout: 0 requests completed")
        slow.join(PROMPT)
        self.assertIsNotNone(slow.error)  # the connection was closed, with no reply

    def test_readiness_fails_while_stopping_and_a_second_signal_exits_at_once(self):
        metrics = free_port()
        svc = self.start({"SHUTDOWN_TIMEOUT_SECONDS": "60", "METRICS_PORT": str(metrics)})
        self.hold_request(svc)
        svc.proc.send_signal(signal.SIGTERM)
        self.assertIsNotNone(svc.wait_for_output(r"stopping: signal SIGTERM", "stderr", PROMPT))
        conn = http.client.HTTPConnection("127.0.0.1", metrics, timeout=5)
        conn.request("GET", "/ready")
        resp = conn.getresponse()
        self.assertEqual((resp.status, json.loads(resp.read())["reason"]), (503, "stopping"))
        conn.close()
        sent = time.monotonic()
        svc.proc.send_signal(signal.SIGINT)
        self.assertEqual(self.exit_status(svc, PROMPT), 130)
        self.assertLess(time.monotonic() - sent, 1.0)
        self.assertRegex(svc.stderr(), r"stopping: second signal SIGINT; exiting at once")


if __name__ == "__main__":
    unittest.main()
