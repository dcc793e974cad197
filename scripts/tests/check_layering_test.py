#!/usr/bin/env python3
"""The layering check on small trees: what it must refuse and what it must let through."""
import json
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "check_layering.py")

RULES = """\
floor lib
floor app
acyclic base
"""


def run_check(files, units, batches=()):
    """files: {path: text}; units: [(source, target)]; batches: [(target, [sources])], each compiled as one generated
    batch file of the build folder that includes them by their path in the tree. Returns (exit code, output)."""
    with tempfile.TemporaryDirectory() as root:
        src, build = os.path.join(root, "src"), os.path.join(root, "build")
        os.makedirs(build)
        for path, text in dict(files, **{"rules": RULES}).items():
            full = os.path.join(src, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as f:
                f.write(text)
        commands = [{"directory": build, "file": os.path.join(src, source),
                     "command": f"c++ -I{src} -o CMakeFiles/{target}.dir/{source}.o -c {os.path.join(src, source)}"}
                    for source, target in units]
        for target, sources in batches:
            batch = os.path.join(build, "batches", target, "batch_0.cpp")
            os.makedirs(os.path.dirname(batch), exist_ok=True)
            with open(batch, "w", encoding="utf-8") as f:
                f.write("".join(f'#include "../../../src/{source}"\n' for source in sources))
            commands.append({"directory": build, "file": batch,
                             "command": f"c++ -I{src} -o CMakeFiles/{target}.dir/batches/batch_0.cpp.o -c {batch}"})
        with open(os.path.join(build, "compile_commands.json"), "w", encoding="utf-8") as f:
            json.dump(commands, f)
        done = subprocess.run([sys.executable, SCRIPT, build, "--source", src, "--rules", os.path.join(src, "rules")],
                              capture_output=True, text=True)
        return done.returncode, done.stdout + done.stderr


LIBRARY = {
    "lib/Lib.cpp": '#include "lib/inner/Hidden.h"\n#include "lib/inner/Face.h"\n',
    "lib/inner/Impl.cpp": '#include "lib/inner/Hidden.h"\n',
    "lib/inner/Hidden.h": "",
    "lib/inner/Face.h": '#include "lib/inner/Hidden.h"\n',
}
LIBRARY_UNITS = [("lib/Lib.cpp", "lib"), ("lib/inner/Impl.cpp", "lib")]


class LayeringCheck(unittest.TestCase):
    def test_climbing_includes(self):
        cases = [
            # (name, client file, its text, passes)
            ("by its path below the source folder", "app/Main.cpp", '#include "lib/inner/Face.h"\n', True),
            ("out of its folder", "app/Main.cpp", '#include "../lib/inner/Hidden.h"\n', False),
            ("through a header of the client", "app/Main.cpp", '#include "app/Mid.h"\n', False),
            ("a test as well", "lib/tests/LibTest.cpp", '#include "../inner/Hidden.h"\n', False),
        ]
        for name, client, text, passes in cases:
            with self.subTest(name):
                files = dict(LIBRARY, **{client: text, "app/Mid.h": '#include "../lib/inner/Hidden.h"\n'})
                code, out = run_check(files, LIBRARY_UNITS + [(client, "client")])
                self.assertEqual(code == 0, passes, out)
                if not passes:
                    self.assertIn("climbs out of its folder", out)
                    self.assertIn("(lib/inner/Hidden.h)", out)

    def test_unity_batches_are_checked_file_by_file(self):
        client = {"app/Main.cpp": '#include "../lib/inner/Hidden.h"\n', "app/Other.cpp": ""}
        code, out = run_check(dict(LIBRARY, **client), [],
                              batches=[("lib", ["lib/Lib.cpp", "lib/inner/Impl.cpp"]),
                                       ("client", ["app/Other.cpp", "app/Main.cpp"])])
        self.assertNotEqual(code, 0, out)
        self.assertIn("app/Main.cpp:1: includes \"../lib/inner/Hidden.h\"", out)
        self.assertNotIn("lib/Lib.cpp", out)

    def test_folder_cycles(self):
        cases = [
            ("top-level folders in a cycle", {"one/A.cpp": '#include "two/B.h"\n', "two/B.h": "",
                                              "two/B.cpp": '#include "one/A.h"\n', "one/A.h": ""}, False),
            ("sub-folders of an acyclic folder", {"base/x/A.cpp": '#include "base/y/B.h"\n', "base/y/B.h": "",
                                                  "base/y/B.cpp": '#include "base/x/A.h"\n', "base/x/A.h": ""},
             False),
            ("layers in one direction", {"base/x/A.cpp": '#include "base/y/B.h"\n', "base/y/B.h": "",
                                         "base/y/B.cpp": '#include "base/B.h"\n', "base/B.h": ""}, True),
            ("a cycle through tests is no cycle", {"one/A.cpp": '#include "two/B.h"\n', "two/B.h": "",
                                                   "two/tests/T.cpp": '#include "one/A.h"\n', "one/A.h": ""}, True),
        ]
        for name, files, passes in cases:
            with self.subTest(name):
                units = [(path, path.split("/")[0]) for path in files if path.endswith(".cpp")]
                code, out = run_check(files, units)
                self.assertEqual(code == 0, passes, out)
                if not passes:
                    self.assertIn("folder cycle", out)


if __name__ == "__main__":
    unittest.main()
