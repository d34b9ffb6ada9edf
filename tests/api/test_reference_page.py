"""The reference page built by scripts/docs.sh shows every operation of
api/openapi.yaml, as rendered by a real (headless) browser."""

import json
import os
import subprocess
import sys
import tempfile
import unittest

_HERE = os.path.dirname(os.path.abspath(__file__))
_REPO = os.path.dirname(os.path.dirname(_HERE))
sys.path.insert(0, os.path.join(_REPO, "tests", "integration"))
import api_description  # noqa: E402


class ReferencePageTest(unittest.TestCase):
    maxDiff = None

    def test_every_operation_is_on_the_page(self):
        ops = [{"operationId": op.get("operationId"), "method": m, "path": p}
               for m, p, op in api_description.operations(api_description.load())]
        self.assertEqual([o for o in ops if not o["operationId"]], [], "operations without an operationId")
        with tempfile.TemporaryDirectory(prefix="velmio-docs-") as tmp:
            page = os.path.join(tmp, "velmio-api.html")
            out = subprocess.run(["bash", os.path.join(_REPO, "scripts", "docs.sh"), page],
                                 check=True, stdout=subprocess.PIPE, timeout=120).stdout.decode()
            self.assertEqual(out.strip(), page)
            with open(page, encoding="utf-8") as f:
                html = f.read()
            # Self-contained: the page's own scripts are inside it.
            self.assertNotIn("<script src=", html)
            check = subprocess.run(["node", os.path.join(_HERE, "reference_page_check.mjs"), page],
                                   input=json.dumps(ops).encode(), stdout=subprocess.PIPE,
                                   timeout=120, cwd=_HERE)
        missing = json.loads(check.stdout or b'{"missing": null}')["missing"]
        self.assertEqual(missing, [], "operations not on the reference page")
        self.assertEqual(check.returncode, 0)


if __name__ == "__main__":
    unittest.main()
