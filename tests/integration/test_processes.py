"""Two service processes sharing their realtime rooms through Redis, behind
nginx (scripts/cluster.sh), with the official JavaScript client."""

import time
import unittest
import uuid

import cluster_fixture
from cluster_fixture import WAIT, Clients, Cluster, new_name
from harness import ServiceTestCase, create_database, drop_database

PAUSED = "cross-process delivery paused"
RESUMED = "cross-process delivery resumed"
# How long to keep listening for a duplicate or a stray event.
QUIET = 1.0


class ProcessesTest(ServiceTestCase):
    @classmethod
    def setUpClass(cls):
        unittest.TestCase.setUpClass()
        cls.dbname = "it_processes_%s" % uuid.uuid4().hex[:10]
        create_database(cls.dbname)
        cls._db = None
        cls._admin_id = None
        try:
            cls.cluster = Cluster(cls.dbname)
        except Exception:
            drop_database(cls.dbname)
            raise

    @classmethod
    def tearDownClass(cls):
        alive = cls.cluster.alive()
        cls.cluster.stop()
        if cls._db is not None:
            cls._db.close()
        drop_database(cls.dbname)
        if not alive:
            raise AssertionError("the cluster stopped during the tests")

    def setUp(self):
        self.clients = Clients()
        self.addCleanup(self.clients.close)

    def user(self, role="PASSENGER"):
        uid = self.make_user(role=role)
        return uid, self.token(uid, role=role)

    def connect(self, user, node=None, **opts):
        """A client through nginx, pinned to process node when given; its name."""
        name = new_name()
        if node:
            opts["node"] = str(node)
        seen = self.clients.connect(name, self.cluster.url, user[0], user[1], **opts)
        self.assertIsNotNone(seen, "no connect within %ss" % WAIT)
        self.assertEqual(seen["kind"], "connect", seen)
        return name

    def notify(self, node, user_id, title):
        status, body = self.cluster.request(node, "POST", "/notifications/create",
                                            {"userId": user_id, "title": title, "message": "teste"},
                                            token=self.admin_token())
        self.assertEqual(status, 201, body)

    def titles(self, name):
        return [args[0]["title"] for args in self.clients.events(name, "notification")]

    def wait_titles(self, name, expected):
        self.clients.wait_for(lambda o: o.get("name") == name and o.get("event") == "notification"
                              and o["args"][0]["title"] == expected[-1])
        time.sleep(QUIET)
        self.assertEqual(sorted(self.titles(name)), sorted(expected))

    def test_notifications_reach_every_process_exactly_once(self):
        user = self.user()
        on1 = self.connect(user, node=1, transports=["websocket"])
        on2 = self.connect(user, node=2, transports=["polling"])
        self.notify(2, user[0], "de dois")
        self.notify(1, user[0], "de um")
        for name in (on1, on2):
            self.wait_titles(name, ["de dois", "de um"])

    def test_chat_message_crosses_processes(self):
        passenger = self.user()
        driver = self.user("DRIVER")
        ride, booking = str(uuid.uuid4()), str(uuid.uuid4())
        self.sql('INSERT INTO "Ride" (id, "driverId", "originName", "originLat", "originLng", "destName",'
                 ' "destLat", "destLng", status, "startTime", "availableSeats", price)'
                 " VALUES (%s, %s, 'A', -23.5, -46.6, 'B', -23.6, -46.7, 'OPEN', now(), 3, 12.5)",
                 (ride, driver[0]))
        self.sql('INSERT INTO "Booking" (id, "rideId", "passengerId", "pickupName", "pickupLat", "pickupLng",'
                 ' "dropoffName", "dropoffLat", "dropoffLng", "priceShare", status)'
                 " VALUES (%s, %s, %s, 'P', -23.5, -46.6, 'D', -23.6, -46.7, 6.0, 'ACCEPTED')",
                 (booking, ride, passenger[0]))
        p = self.connect(passenger, node=1)
        d = self.connect(driver, node=2)
        for name in (p, d):
            self.clients.emit(name, "join:booking", {"bookingId": booking})
        # The joins are checked against the database: wait until both rooms hold them.
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            self.clients.emit(p, "send:message", {"bookingId": booking, "senderId": passenger[0], "text": "oi?"})
            if self.clients.wait_for(lambda o: o.get("name") == d and o.get("event") == "new:message", 0.5):
                break
        got = self.clients.wait_for(lambda o: o.get("name") == d and o.get("event") == "new:message")
        self.assertIsNotNone(got, "the driver on process 2 got no message from process 1")
        self.assertEqual((got["args"][0]["senderId"], got["args"][0]["text"]), (passenger[0], "oi?"))

        self.clients.emit(d, "send:message", {"bookingId": booking, "senderId": driver[0], "text": "Chego já"})
        back = self.clients.wait_for(lambda o: o.get("name") == p and o.get("event") == "new:message"
                                     and o["args"][0]["text"] == "Chego já")
        self.assertIsNotNone(back, "the passenger on process 1 got no reply from process 2")
        self.assertEqual(back["args"][0]["bookingId"], booking)

    def test_long_polling_stays_on_its_process(self):
        """Unpinned clients keep the process nginx chose by its cookie: a
        polling session sends many requests, each of which would fail on the
        other process (its session is unknown there)."""
        user = self.user()
        polling = self.connect(user, transports=["polling"], cookies=True)
        upgraded = self.connect(user, cookies=True)
        self.assertIsNotNone(self.clients.wait_for(lambda o: o.get("name") == upgraded and o["kind"] == "upgrade"),
                             "no upgrade to WebSocket through nginx")
        titles = []
        for i in range(6):
            titles.append("aviso %d" % i)
            self.notify(1 + i % 2, user[0], titles[-1])
        for name in (polling, upgraded):
            self.wait_titles(name, titles)
            self.assertEqual(self.clients.of_kind(name, "disconnect"), [])

    def test_redis_outage_keeps_local_delivery_and_recovers(self):
        user = self.user()
        on1 = self.connect(user, node=1)
        on2 = self.connect(user, node=2)
        self.notify(1, user[0], "antes")
        self.wait_titles(on2, ["antes"])

        # A process that started before Redis listened has logged one outage
        # already: count from here.
        paused = {node: self.cluster.stderr(node).count(PAUSED) + 1 for node in (1, 2)}
        resumed = {node: self.cluster.stderr(node).count(RESUMED) + 1 for node in (1, 2)}
        self.cluster.stop_redis()
        for node in (1, 2):
            self.assertEqual(self.cluster.wait_log(node, PAUSED, paused[node]), paused[node],
                             self.cluster.stderr(node))
        self.notify(1, user[0], "durante")
        self.wait_titles(on1, ["antes", "durante"])
        self.assertEqual(self.titles(on2), ["antes"], "an event crossed processes without Redis")

        # Reconnection attempts while Redis is away log nothing more.
        time.sleep(1.5)
        self.cluster.start_redis()
        for node in (1, 2):
            self.assertEqual(self.cluster.wait_log(node, RESUMED, resumed[node]), resumed[node],
                             self.cluster.stderr(node))
            self.assertEqual(self.cluster.stderr(node).count(PAUSED), paused[node])
        self.notify(1, user[0], "depois")
        self.wait_titles(on2, ["antes", "depois"])
        self.wait_titles(on1, ["antes", "durante", "depois"])
        for name in (on1, on2):
            self.assertEqual(self.clients.of_kind(name, "disconnect"), [])
        self.assertTrue(self.cluster.alive())
        for node in (1, 2):
            self.assertEqual(self.cluster.request(node, "GET", "/health")[0], 200)


if __name__ == "__main__":
    unittest.main()
