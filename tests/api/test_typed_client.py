"""A typed client of the API, as an app team would generate it: types from
api/openapi.yaml (openapi-typescript), calls through openapi-fetch, the
realtime channel through socket.io-client. typed_client/ride_walk.ts must
pass `tsc --noEmit --strict`, and then walks the life of a ride against a
running service (the integration harness's): registration, login, a
published ride, the search, a booking, the driver's answer, the chat and
the notifications, with the realtime events they cause.

The tools come from package-lock.json next to this file."""

import os
import subprocess
import sys
import unittest

_HERE = os.path.dirname(os.path.abspath(__file__))
_REPO = os.path.dirname(os.path.dirname(_HERE))
sys.path.insert(0, os.path.join(_REPO, "tests", "integration"))
from harness import ServiceTestCase  # noqa: E402

CLIENT = os.path.join(_HERE, "typed_client")
GENERATED = os.path.join(CLIENT, "generated")
BIN = os.path.join(_HERE, "node_modules", ".bin")


def run(args, **kw):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          stdin=subprocess.DEVNULL, timeout=120, **kw)


class TypedClientTest(ServiceTestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(GENERATED, exist_ok=True)
        out = run([os.path.join(BIN, "openapi-typescript"), os.path.join(_REPO, "api", "openapi.yaml"),
                   "-o", os.path.join(GENERATED, "velmio-api.d.ts")])
        if out.returncode != 0:
            raise AssertionError("openapi-typescript failed:\n" + out.stdout)
        super().setUpClass()

    def test_client_type_checks_strictly(self):
        out = run([os.path.join(BIN, "tsc"), "--noEmit", "--strict", "-p", CLIENT])
        self.assertEqual(out.returncode, 0, "tsc --noEmit --strict:\n" + out.stdout)

    def test_ride_walk_against_the_service(self):
        out = run(["node", os.path.join(CLIENT, "transpile.mjs")])
        self.assertEqual(out.returncode, 0, out.stdout)
        out = run(["node", os.path.join(GENERATED, "ride_walk.mjs"), "http://127.0.0.1:%d" % self.service.port])
        sys.stderr.write(out.stdout)
        self.assertEqual(out.returncode, 0, out.stdout)
        self.assertIn("ok 9 - stored notifications", out.stdout)


if __name__ == "__main__":
    unittest.main()
