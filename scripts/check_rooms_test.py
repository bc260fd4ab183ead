#!/usr/bin/env python3
"""The faults check_rooms.py must find, each in a small tree of its own.

Run by CTest (RoomGraph.CheckerFindsFaults) with CXX and AR naming the build's compiler
and archiver, which make the static libraries of the symbol cases.
"""

import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_rooms.py")
CXX = os.environ.get("CXX", "c++")
AR = os.environ.get("AR", "ar")


def run_check(mode, graph, root=None):
    args = [sys.executable, CHECK, mode, graph] + ([root] if root else [])
    done = subprocess.run(args, capture_output=True, text=True)
    return done.returncode, done.stderr


class Tree:
    """Folders of sources, and the graph file a build would write for them."""

    def __init__(self, base):
        self.root = base
        self.lines = []

    def file(self, path, text):
        full = os.path.join(self.root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)

    def unit(self, target, folder, kind="INTERFACE_LIBRARY", library="-", links=()):
        self.lines.append(f"unit {target} {kind} {folder} {library}")
        self.lines += [f"link {target} {dep}" for dep in links]

    def library(self, target, folder, source, links=()):
        """A static library of one source file, built now."""
        self.file(f"{folder}/{target}.cpp", source)
        obj = os.path.join(self.root, f"{target}.o")
        lib = os.path.join(self.root, f"lib{target}.a")
        subprocess.run([CXX, "-c", "-I", self.root, os.path.join(self.root, folder, f"{target}.cpp"),
                        "-o", obj], check=True)
        subprocess.run([AR, "rcs", lib, obj], check=True)
        self.unit(target, folder, "STATIC_LIBRARY", lib, links)

    def graph(self):
        path = os.path.join(self.root, "room_graph.txt")
        with open(path, "w", encoding="utf-8") as f:
            f.write("\n".join(self.lines) + "\n")
        return path


class IncludeCheck(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.tree = Tree(self.tmp.name)
        self.tree.file("low/low.h", "#pragma once\nint Low();\n")
        self.tree.file("high/high.h", '#pragma once\n#include <vector>\n#include "low/low.h"\n')

    def tearDown(self):
        self.tmp.cleanup()

    def check(self):
        return run_check("includes", self.tree.graph(), self.tree.root)

    def test_exact_links_pass(self):
        self.tree.unit("dp_low", "low")
        self.tree.unit("dp_high", "high", links=["dp_low"])
        self.assertEqual(self.check(), (0, ""))

    def test_faults(self):
        cases = [
            # (label, units, extra files, what the report must say)
            ("undeclared include",
             [("dp_low", "low", []), ("dp_high", "high", [])], {},
             'high/high.h:3: #include "low/low.h": high/ includes low/ but its targets '
             "(dp_high) do not link it"),
            ("declared, never included",
             [("dp_low", "low", []), ("dp_high", "high", ["dp_low"]),
              ("dp_side", "side", ["dp_low"])], {"side/side.h": "#pragma once\n"},
             "side/: dp_side -> dp_low is declared but nothing in side/ includes low/"),
            ("cycle",
             [("dp_low", "low", ["dp_high"]), ("dp_high", "high", ["dp_low"])],
             {"low/up.h": '#include "high/high.h"\n'},
             "rooms in a cycle: high/ -> low/ -> high/"),
            ("room links a test",
             [("dp_low", "low", []), ("dp_high", "high", ["dp_low", "test_low"]),
              ("test_low", "tests/low", ["dp_low"])],
             {"tests/low/low_test.cpp": '#include "low/low.h"\n',
              "high/uses_test.h": '#include "tests/low/helper.h"\n',
              "tests/low/helper.h": "#pragma once\n"},
             "high/: dp_high -> test_low: a room or tool links a test"),
            ("test includes another test folder",
             [("dp_low", "low", []), ("dp_high", "high", ["dp_low"]),
              ("test_a", "tests/a", ["dp_low", "test_b"]), ("test_b", "tests/b", ["dp_low"])],
             {"tests/b/fixture.h": '#include "low/low.h"\n',
              "tests/a/a_test.cpp": '#include "low/low.h"\n#include "b/fixture.h"\n'},
             'tests/a/a_test.cpp:2: #include "b/fixture.h": tests/a/ includes another '
             "test folder"),
            ("room includes a tool",
             [("dp_low", "low", ["dp_gen"]), ("dp_gen", "tools/gen", []),
              ("dp_high", "high", ["dp_low"])],
             {"tools/gen/gen.h": "#pragma once\n", "low/made.h": '#include "tools/gen/gen.h"\n'},
             'low/made.h:1: #include "tools/gen/gen.h": low/ includes tools/gen/, a floor above it'),
            ("room links a tool",
             [("dp_low", "low", ["dp_gen"]), ("dp_gen", "tools/gen", []),
              ("dp_high", "high", ["dp_low"])],
             {"tools/gen/gen.h": "#pragma once\n", "low/made.h": '#include "tools/gen/gen.h"\n'},
             "low/: dp_low -> dp_gen: links tools/gen/, a floor above it"),
            ("include of nothing",
             [("dp_low", "low", []), ("dp_high", "high", ["dp_low"])],
             {"high/lost.h": '#include "nowhere/lost.h"\n'},
             'high/lost.h:1: #include "nowhere/lost.h": no file of the tree'),
        ]
        for label, units, files, expected in cases:
            with self.subTest(label):
                self.tree.lines = []
                for path, text in files.items():
                    self.tree.file(path, text)
                for target, folder, links in units:
                    self.tree.unit(target, folder, links=links)
                status, report = self.check()
                self.assertEqual(status, 1, report)
                self.assertIn(expected, report)
                for path in files:
                    os.remove(os.path.join(self.tree.root, path))


class SymbolCheck(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.tree = Tree(self.tmp.name)
        self.tree.library("dp_low", "low", "int LowValue() { return 7; }\n")

    def tearDown(self):
        self.tmp.cleanup()

    def test_needs_met_through_links(self):
        self.tree.library("dp_mid", "mid", "int LowValue();\nint MidValue() { return LowValue(); }\n",
                          links=["dp_low"])
        # dp_top reaches dp_low only through dp_mid: that counts.
        self.tree.library("dp_top", "top", "int LowValue();\nint TopValue() { return LowValue(); }\n",
                          links=["dp_mid"])
        self.assertEqual(run_check("symbols", self.tree.graph()), (0, ""))

    def test_need_from_an_unlinked_room_is_named(self):
        self.tree.library("dp_mid", "mid", "int LowValue();\nint MidValue() { return LowValue(); }\n")
        status, report = run_check("symbols", self.tree.graph())
        self.assertEqual(status, 1)
        self.assertIn("dp_mid (mid/) needs LowValue() from dp_low, which it does not link", report)

    def test_library_not_built(self):
        self.tree.unit("dp_gone", "gone", "STATIC_LIBRARY", os.path.join(self.tree.root, "none.a"))
        status, report = run_check("symbols", self.tree.graph())
        self.assertEqual(status, 1)
        self.assertIn("dp_gone: ", report)
        self.assertIn("is not built", report)


if __name__ == "__main__":
    unittest.main()
