"""scripts/check_includes.py: the room order and the links it enforces, on
small trees made here (ctest rooms_order runs it on this checkout)."""
import os
import subprocess
import sys
import tempfile
import unittest

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCRIPT = os.path.join(REPO, "scripts", "check_includes.py")

# A tree that keeps every rule: db builds on json (a header includes it) and
# on text (a source alone includes it).
GOOD = {
    "src/text/number_text.hpp": "#pragma once\n",
    "src/json/json.hpp": '#pragma once\n#include "text/number_text.hpp"\n',
    "src/db/db.hpp": '#pragma once\n#include <string>\n#include "json/json.hpp"\n',
    "src/db/db.cpp": '#include "db/db.hpp"\n#include "text/number_text.hpp"\n',
    "src/main.cpp": '#include "db/db.hpp"\n',
    "CMakeLists.txt": "velmio_room(text)\nvelmio_room(json PUBLIC velmio_text)\n"
                      "velmio_room(db PUBLIC velmio_json Boost::system\n            PRIVATE velmio_text)\n",
}


def run(tree):
    with tempfile.TemporaryDirectory() as root:
        for path, text in tree.items():
            os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
            with open(os.path.join(root, path), "w") as f:
                f.write(text)
        done = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)
        return done.returncode, done.stdout.replace(root + "/", "")


class CheckIncludesTest(unittest.TestCase):
    def test_a_tree_that_keeps_the_rules_passes(self):
        self.assertEqual(run(GOOD), (0, ""))

    def test_each_break_fails_naming_the_offending_line(self):
        cases = [
            ("a lower room includes a higher one",
             {"src/json/json.hpp": '#pragma once\n#include "text/number_text.hpp"\n#include "db/db.hpp"\n'},
             'src/json/json.hpp:3: #include "db/db.hpp": json is below db'),
            ("a file in a folder that is no room",
             {"src/core/old.hpp": "#pragma once\n"},
             "src/core/old.hpp: its folder is no room"),
            ("a header includes a room its library links PRIVATE",
             {"src/db/db.hpp": '#pragma once\n#include "json/json.hpp"\n#include "text/number_text.hpp"\n'},
             'src/db/db.hpp:3: #include "text/number_text.hpp": db must link velmio_text PUBLIC'),
            ("a room includes one its library does not link",
             {"CMakeLists.txt": "velmio_room(text)\nvelmio_room(json)\n"
                                "velmio_room(db PUBLIC velmio_json PRIVATE velmio_text)\n"},
             'src/json/json.hpp:2: #include "text/number_text.hpp": json must link velmio_text PUBLIC '
             "(CMakeLists.txt: not at all)"),
            ("a library links a room none of its files includes",
             {"CMakeLists.txt": GOOD["CMakeLists.txt"].replace("velmio_room(text)", "velmio_room(text PRIVATE velmio_db)")},
             "CMakeLists.txt: velmio_room(text) links velmio_db, which none of its files includes"),
            ("a room without a library",
             {"CMakeLists.txt": "velmio_room(text)\nvelmio_room(json PUBLIC velmio_text)\n"},
             "CMakeLists.txt: no velmio_room(db ...) for the room src/db"),
        ]
        for what, change, expected in cases:
            with self.subTest(what):
                code, out = run({**GOOD, **change})
                self.assertEqual(code, 1, out)
                self.assertIn(expected, out)


if __name__ == "__main__":
    unittest.main()
