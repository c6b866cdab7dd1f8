#!/usr/bin/env python3
"""Tests of the package dependency check (check_deps.py) on small trees."""

import contextlib
import io
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_deps  # noqa: E402


class Tree:
    """A source tree with a build folder and the graph file CMake would write."""

    def __init__(self, root):
        self.root = root
        self.build = os.path.join(root, "build")
        os.makedirs(self.build)
        self.lines = []

    def file(self, path, *lines):
        full = os.path.join(self.root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")
        return full

    def package(self, name):
        self.lines.append("package\t%s\t%s" % (name, name))

    def target(self, name, folder, sources, links=()):
        self.lines.append("target\t%s\t%s" % (name, os.path.join(self.root, folder)))
        self.lines += ["source\t%s\t%s" % (name, s) for s in sources]
        self.lines += ["link\t%s\t%s" % (name, l) for l in links]

    def graph(self):
        path = os.path.join(self.build, "bq_graph.tsv")
        with open(path, "w", encoding="utf-8") as f:
            f.write("\n".join(self.lines) + "\n")
        return path

    def problems(self):
        return check_deps.check(check_deps.read_graph(self.graph()), self.root, self.build)[0]


class CheckDeps(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.t = Tree(self.dir.name)
        for p in ("low", "mid", "top"):
            self.t.package(p)

    def tearDown(self):
        self.dir.cleanup()

    def test_matching_lists_pass_and_other_links_are_not_judged(self):
        self.t.file("low/src/a.cpp", "#include <low/a.h>", "#include <QString>")
        self.t.file("mid/src/b.cpp", "#include <mid/b.h>", "  #  include <low/a.h>")
        self.t.target("low", "low", ["src/a.cpp"], ["Qt6::Core"])
        self.t.target("mid", "mid", ["src/b.cpp"], ["low", "Qt6::Widgets", "-Wl,--no-as-needed"])
        self.assertEqual(self.t.problems(), [])

    def test_wrong_lists_fail_with_sentences(self):
        self.t.file("top/src/c.cpp", "#include <top/c.h>", "", "#include <low/a.h>")
        self.t.target("top", "top", ["src/c.cpp"], ["mid"])
        self.assertEqual(self.t.problems(), [
            "top includes low but does not declare it (top/src/c.cpp:3).",
            "top declares mid but includes nothing of it.",
        ])

    def test_a_package_reached_through_another_is_not_declared(self):
        self.t.file("mid/src/b.cpp", "#include <low/a.h>")
        self.t.file("top/src/c.cpp", "#include <mid/b.h>", "#include <low/a.h>")
        self.t.target("mid", "mid", ["src/b.cpp"], ["low"])
        self.t.target("top", "top", ["src/c.cpp"], ["mid"])
        self.assertEqual(self.t.problems(), ["top includes low but does not declare it (top/src/c.cpp:2)."])

    def test_local_headers_count_for_their_includers_and_quoted_package_paths_count(self):
        self.t.file("top/test/util.h", '#include "deeper.h"')
        self.t.file("top/test/deeper.h", "#include <low/a.h>")
        self.t.file("top/test/c_test.cpp", '#include "util.h"', '#include "mid/b.h"', '#include "top/c.h"')
        self.t.target("top_tests", "top", ["test/c_test.cpp"], ["top", "GTest::gmock"])
        self.assertEqual(self.t.problems(), [
            "top_tests includes low but does not declare it (top/test/deeper.h:1).",
            "top_tests includes mid but does not declare it (top/test/c_test.cpp:2).",
        ])

    def test_files_of_the_build_folder_and_other_names_are_ignored(self):
        gen = self.t.file("build/gen/moc_c.cpp", "#include <low/a.h>")
        self.t.file("top/src/c.cpp", "#include <top/c.h>", "#include <lowly/a.h>", "#include <gtest/gtest.h>")
        self.t.target("top", "top", ["src/c.cpp", gen])
        self.assertEqual(self.t.problems(), [])

    def test_the_program_fails_on_a_wrong_list_and_names_it(self):
        self.t.file("top/src/c.cpp", "#include <low/a.h>")
        self.t.target("top", "top", ["src/c.cpp"])
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            code = check_deps.main(["check_deps.py", self.t.graph(), self.t.root])
        self.assertEqual(code, 1)
        self.assertIn("top includes low but does not declare it", out.getvalue())


if __name__ == "__main__":
    unittest.main()
