"""The service's container image and deploy/pod.yaml, run with podman.

setUpClass builds the images with scripts/image.sh (the layers already
built are reused). The service's container runs with the host's network
against the test cluster, walks a short life of a ride, answers its
HEALTHCHECK and stops cleanly; the pod runs PostgreSQL, Redis and two
service containers, shares realtime rooms between them and leaves nothing
behind. Host networking throughout: no bridge, no firewall rule."""

import http.client
import json
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest
import uuid

import yaml

ROOT = os.environ.get("VELMIO_SOURCE_DIR") or os.path.abspath(os.path.join(os.path.dirname(__file__), "../.."))
sys.path.insert(0, os.path.join(ROOT, "tests", "integration"))

from harness import create_database, database_url, drop_database, free_port  # noqa: E402
from realtime_listener import Listener  # noqa: E402

IMAGE = "localhost/velmio:latest"
SIZE_LIMIT = 120 * 1000 * 1000
ENV = dict(os.environ, CONTAINERS_CONF=os.environ.get("CONTAINERS_CONF",
                                                      os.path.join(ROOT, "scripts", "containers.conf")))
# mmdebstrap's helpers are Python scripts: the system's Python, whatever the caller's PATH.
ENV["PATH"] = "/usr/sbin:/usr/bin:/sbin:/bin"


def podman(*args, check=True, timeout=120):
    p = subprocess.run(["podman", *args], env=ENV, capture_output=True, text=True, timeout=timeout)
    if check and p.returncode != 0:
        raise AssertionError("podman %s: exit %d\n%s%s" % (" ".join(args), p.returncode, p.stdout, p.stderr))
    return p


def call(port, method, path, body=None, token=None, timeout=5):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    headers = {"Content-Type": "application/json"}
    if token:
        headers["Authorization"] = "Bearer " + token
    try:
        conn.request(method, path, body=None if body is None else json.dumps(body), headers=headers)
        r = conn.getresponse()
        data = r.read()
        return r.status, (json.loads(data) if data and r.getheader("Content-Type", "").startswith("application/json") else data)
    finally:
        conn.close()


def wait_for(port, path, deadline_s=60):
    """Seconds until GET path answers 200 on port."""
    t0 = time.monotonic()
    while time.monotonic() - t0 < deadline_s:
        try:
            if call(port, "GET", path, timeout=1)[0] == 200:
                return time.monotonic() - t0
        except OSError:
            pass
        time.sleep(0.05)
    raise AssertionError("GET %s on port %d: no 200 within %d s" % (path, port, deadline_s))


def register(port, name):
    email = "%s-%s@example.com" % (name.lower(), uuid.uuid4().hex[:8])
    status, body = call(port, "POST", "/auth/register", {"name": name, "email": email, "password": "senha-" + name})
    assert status == 201, (status, body)
    return body["user"]["id"], body["access_token"]


def ride_until_booked(publish_port, book_port, listen_port):
    """A driver and a passenger register, the driver publishes a ride and
    listens on listen_port; the passenger finds it and books it through
    book_port. Returns the booking and the notification the driver heard."""
    driver, driver_token = register(publish_port, "Bia")
    passenger, passenger_token = register(publish_port, "Caio")
    status, ride = call(publish_port, "POST", "/matching/publish", {
        "driverId": driver, "originName": "MASP", "originLat": "-23.5614", "originLng": "-46.6559",
        "destName": "Largo da Batata", "destLat": "-23.5670", "destLng": "-46.6935", "price": "12.50"},
        token=driver_token)
    assert status in (200, 201), (status, ride)
    status, found = call(book_port, "GET", "/matching?pickupLat=-23.5616&pickupLng=-46.6560"
                                           "&dropoffLat=-23.5668&dropoffLng=-46.6930")
    assert status == 200 and ride["id"] in [r["rideId"] for r in found], (status, found)
    listener = Listener(listen_port, driver, driver_token)
    try:
        status, booking = call(book_port, "POST", "/bookings", {
            "rideId": ride["id"], "passengerId": passenger, "pickupName": "MASP", "pickupLat": -23.5616,
            "pickupLng": -46.6560, "dropoffName": "Largo da Batata", "dropoffLat": -23.5668,
            "dropoffLng": -46.6930, "priceShare": 12.5}, token=passenger_token)
        assert status == 201, (status, booking)
        notes = listener.notes_until("Nova Solicitacao!")
    finally:
        listener.close()
    return booking, notes[-1]


class ImageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        t0 = time.monotonic()
        for what in (["velmio"], ["support", "postgres", "redis"]):
            p = subprocess.run([os.path.join(ROOT, "scripts", "image.sh"), *what], env=ENV, cwd=ROOT,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=1500)
            if p.returncode != 0:
                raise AssertionError("scripts/image.sh %s failed:\n%s" % (" ".join(what), p.stdout[-6000:]))
        print("images built in %.0f s" % (time.monotonic() - t0), file=sys.stderr)
        cls.containers = []

    @classmethod
    def tearDownClass(cls):
        for name in cls.containers:
            podman("rm", "--force", "--time", "0", name, check=False)

    def run_container(self, *args, env=None):
        name = "velmio-test-" + uuid.uuid4().hex[:10]
        self.containers.append(name)
        flags = []
        for k, v in (env or {}).items():
            flags += ["--env", "%s=%s" % (k, v)]
        podman("run", "--detach", "--name", name, "--network", "host", *flags, *args, IMAGE)
        return name

    def test_image_shape(self):
        """Small, not root, stopped by SIGTERM, a health check of its own."""
        info = json.loads(podman("image", "inspect", IMAGE).stdout)[0]
        print("image size: %.1f MB" % (info["Size"] / 1e6), file=sys.stderr)
        self.assertLessEqual(info["Size"], SIZE_LIMIT)
        config = info["Config"]
        self.assertEqual(config["User"], "10001:10001")
        self.assertEqual(config["StopSignal"], "SIGTERM")
        health = json.loads(podman("image", "inspect", "--format", "{{json .HealthCheck}}", IMAGE).stdout)
        self.assertEqual(health["Test"], ["CMD", "/usr/local/bin/velmio-healthcheck"])
        # Every shared library the binary needs is in the image.
        ldd = podman("run", "--rm", "--network", "none", "--entrypoint", "ldd", IMAGE, "/usr/local/bin/velmio").stdout
        self.assertNotIn("not found", ldd)
        self.assertTrue(podman("run", "--rm", "--network", "none", "--entrypoint", "ls", IMAGE,
                               "/usr/share/velmio/schema/schema.sql").returncode == 0)

    def test_refuses_development_fallbacks(self):
        p = podman("run", "--rm", "--network", "none", "--env", "DATABASE_URL=postgresql://x@127.0.0.1/x",
                   IMAGE, check=False)
        self.assertEqual(p.returncode, 78)
        self.assertIn("JWT_SECRET", p.stderr)

    def test_life_of_a_ride_then_clean_stop(self):
        db = "image_" + uuid.uuid4().hex[:8]
        create_database(db)
        self.addCleanup(drop_database, db)
        port, metrics = free_port(), free_port()
        t0 = time.monotonic()
        name = self.run_container(env={"PORT": port, "METRICS_PORT": metrics, "DATABASE_URL": database_url(db),
                                       "JWT_SECRET": "image-test-" + uuid.uuid4().hex})
        wait_for(port, "/health")
        print("first 200 of /health %.2f s after podman run" % (time.monotonic() - t0), file=sys.stderr)
        wait_for(metrics, "/ready", 10)

        booking, note = ride_until_booked(port, port, port)
        self.assertEqual(booking["status"], "REQUESTED")
        self.assertIn("solicitou", note["message"])

        health = podman("healthcheck", "run", name, check=False)
        self.assertEqual(health.returncode, 0, health.stdout + health.stderr)
        state = json.loads(podman("inspect", name).stdout)[0]["State"]
        self.assertEqual(state["Health"]["Status"], "healthy")

        podman("stop", "--time", "40", name, timeout=60)
        state = json.loads(podman("inspect", name).stdout)[0]["State"]
        self.assertEqual(state["ExitCode"], 0)
        logs = podman("logs", name)
        self.assertRegex(logs.stdout + logs.stderr, r"stopped: \d+ requests completed")
        self.assertRegex(logs.stdout + logs.stderr, r"stopping: signal SIGTERM")

    def test_cluster_manifests(self):
        """What deploy/kubernetes/ must keep: two replicas probed on the
        operators' port, a grace period above the pre-stop pause plus the
        shutdown timeout, the secrets from a Secret, images the
        kustomization maps."""
        folder = os.path.join(ROOT, "deploy", "kubernetes")
        kustomization = yaml.safe_load(open(os.path.join(folder, "kustomization.yaml")))
        docs = [d for f in kustomization["resources"] for d in yaml.safe_load_all(open(os.path.join(folder, f)))]
        by_kind_name = {(d["kind"], d["metadata"]["name"]): d for d in docs}
        deployment = by_kind_name[("Deployment", "velmio")]["spec"]
        self.assertEqual(deployment["replicas"], 2)
        pod = deployment["template"]["spec"]
        (c,) = pod["containers"]
        env = {e["name"]: e["value"] for e in c["env"]}
        ports = {p["name"]: p["containerPort"] for p in c["ports"]}
        self.assertEqual(ports["operators"], int(env["METRICS_PORT"]))
        self.assertEqual(env["METRICS_HOST"], "0.0.0.0")
        self.assertEqual((c["readinessProbe"]["httpGet"]["path"], c["readinessProbe"]["httpGet"]["port"]),
                         ("/ready", "operators"))
        self.assertEqual((c["livenessProbe"]["httpGet"]["path"], c["livenessProbe"]["httpGet"]["port"]),
                         ("/live", "operators"))
        pause = int(c["lifecycle"]["preStop"]["exec"]["command"][-1])
        self.assertGreater(pod["terminationGracePeriodSeconds"], pause + int(env["SHUTDOWN_TIMEOUT_SECONDS"]))
        self.assertEqual(pod["securityContext"]["runAsUser"], 10001)
        secret = by_kind_name[("Secret", c["envFrom"][0]["secretRef"]["name"])]
        self.assertEqual(set(secret["stringData"]), {"DATABASE_URL", "JWT_SECRET"})
        self.assertIn("velmio-redis", env["REDIS_URL"])
        self.assertIn("@velmio-pgbouncer:", secret["stringData"]["DATABASE_URL"])
        for kind, name in (("Service", "velmio"), ("Service", "velmio-redis"), ("Service", "velmio-pgbouncer")):
            self.assertIn((kind, name), by_kind_name)
        images = {c["image"] for d in docs if d["kind"] == "Deployment"
                  for c in d["spec"]["template"]["spec"]["containers"]}
        self.assertEqual(images, {i["name"] for i in kustomization["images"]})

    def test_pod(self):
        """deploy/pod.yaml as it stands, with free ports and a name of its own."""
        with open(os.path.join(ROOT, "deploy", "pod.yaml")) as f:
            text = f.read()
        ports = {p: str(free_port()) for p in ("55432", "56379", "4001", "4002", "9101", "9102")}
        for old, new in ports.items():
            text = re.sub(r"(?<![0-9])%s(?![0-9])" % old, new, text)
        pod = "velmio-test-" + uuid.uuid4().hex[:8]
        text = re.sub(r"(?m)^  name: velmio$", "  name: " + pod, text)
        self.assertIn("name: " + pod, text)
        volumes_before = set(podman("volume", "ls", "--quiet").stdout.split())
        with tempfile.NamedTemporaryFile("w", suffix=".yaml", delete=False) as f:
            f.write(text)
        self.addCleanup(os.unlink, f.name)
        try:
            podman("kube", "play", f.name, timeout=180)
            one, two = int(ports["4001"]), int(ports["4002"])
            for port in (one, two):
                wait_for(port, "/health", 60)
            for port in (int(ports["9101"]), int(ports["9102"])):
                wait_for(port, "/ready", 30)  # database reached and Redis connected
            # Booked through the first container, heard on the second.
            _, note = ride_until_booked(one, one, two)
            self.assertEqual(note["title"], "Nova Solicitacao!")
        finally:
            down = podman("kube", "down", f.name, check=False, timeout=120)
        self.assertEqual(down.returncode, 0, down.stderr)
        self.assertFalse(podman("pod", "exists", pod, check=False).returncode == 0)
        left = podman("ps", "--all", "--quiet", "--filter", "name=" + pod).stdout.split()
        self.assertEqual(left, [])
        self.assertEqual(set(podman("volume", "ls", "--quiet").stdout.split()) - volumes_before, set())


if __name__ == "__main__":
    unittest.main()
