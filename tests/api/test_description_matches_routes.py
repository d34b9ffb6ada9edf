"""api/openapi.yaml and the service's route table describe the same routes.

The route table comes from the route_table_dump program (VELMIO_ROUTE_DUMP,
set by CTest); the realtime endpoint is described by the top-level
x-realtime extension instead of an operation.
"""

import json
import os
import subprocess
import sys
import unittest

import jsonschema

_HERE = os.path.dirname(os.path.abspath(__file__))
_REPO = os.path.dirname(os.path.dirname(_HERE))
sys.path.insert(0, os.path.join(_REPO, "tests", "integration"))
import api_description  # noqa: E402

REALTIME = ("*", "/socket.io/*")


def route_table():
    program = os.environ.get("VELMIO_ROUTE_DUMP") or os.path.join(_REPO, "build", "tests", "route_table_dump")
    out = subprocess.run([program], check=True, stdout=subprocess.PIPE, timeout=30).stdout
    return json.loads(out)


class DescriptionMatchesRoutesTest(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.doc = api_description.load()
        cls.routes = route_table()
        cls.ops = {(m, p): op for m, p, op in api_description.operations(cls.doc)}

    def test_every_route_is_one_operation_with_its_access_class(self):
        undescribed, wrong_access = [], []
        for r in self.routes:
            key = (r["method"], r["path"])
            if key == REALTIME:
                continue
            op = self.ops.get(key)
            if op is None:
                undescribed.append("%s %s" % key)
            elif op.get("x-access") != r["access"]:
                wrong_access.append("%s %s: route %s, described %r"
                                    % (key + (r["access"], op.get("x-access"))))
        self.assertEqual(undescribed, [], "routes without an operation in api/openapi.yaml")
        self.assertEqual(wrong_access, [], "x-access differs from the route table")

    def test_every_operation_is_a_route(self):
        table = {(r["method"], r["path"]) for r in self.routes}
        extra = ["%s %s" % key for key in self.ops if key not in table]
        self.assertEqual(extra, [], "operations the service does not route")

    def test_realtime_endpoint_is_described_by_its_extension(self):
        self.assertIn(REALTIME, {(r["method"], r["path"]) for r in self.routes})
        self.assertTrue(self.doc.get("x-realtime"), "top-level x-realtime missing")

    def test_every_parameter_is_described(self):
        bare = ["%s %s %s" % (method, path, p.get("name")) for (method, path), op in self.ops.items()
                for p in (op.get("parameters") or []) if not p.get("description")]
        self.assertEqual(bare, [], "parameters without a description")

    def test_every_reply_schema_is_a_valid_schema(self):
        # A misspelt keyword value (type: strng) would make the harness's
        # check fail on every reply, or pass on any: catch it here, once.
        bad = []
        for (method, path), op in self.ops.items():
            for status, response in (op.get("responses") or {}).items():
                for media, entry in (response.get("content") or {}).items():
                    if "schema" not in entry:
                        continue
                    try:
                        jsonschema.Draft202012Validator.check_schema(entry["schema"])
                    except jsonschema.exceptions.SchemaError as e:
                        bad.append("%s %s %s %s: %s" % (method, path, status, media, e.message))
        for name, schema in ((self.doc.get("components") or {}).get("schemas") or {}).items():
            try:
                jsonschema.Draft202012Validator.check_schema(schema)
            except jsonschema.exceptions.SchemaError as e:
                bad.append("components/schemas/%s: %s" % (name, e.message))
        self.assertEqual(bad, [])

    def test_every_example_follows_its_schema(self):
        # Examples are real replies: one that no longer validates means the
        # schema or the example drifted.
        check = api_description.ReplyCheck(self.doc, list(self.ops))
        bad = []
        for (method, path), op in self.ops.items():
            for status, response in (op.get("responses") or {}).items():
                if not status.isdigit():
                    continue
                for media, entry in (check.deref(response).get("content") or {}).items():
                    examples = [check.deref(e) for e in (entry.get("examples") or {}).values()]
                    values = [e["value"] for e in examples if isinstance(e, dict) and "value" in e]
                    if "example" in entry:
                        values.append(entry["example"])
                    for value in values:
                        text = value if isinstance(value, str) and not media.endswith("json") \
                            else json.dumps(value)
                        try:
                            check.check(method, path, int(status), media, text.encode())
                        except AssertionError as e:
                            bad.append(str(e))
        # The HTTP layer's own replies, as a request that is no route gets them.
        for status, response in (self.doc.get("x-transport-replies") or {}).items():
            for media, entry in (check.deref(response).get("content") or {}).items():
                for example in (entry.get("examples") or {}).values():
                    value = check.deref(example)["value"]
                    text = value if isinstance(value, str) else json.dumps(value)
                    try:
                        check.check("GET", "/no-such-route", int(status), media, text.encode())
                    except AssertionError as e:
                        bad.append(str(e))
        self.assertEqual(bad, [])


if __name__ == "__main__":
    unittest.main()
