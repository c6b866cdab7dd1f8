#!/usr/bin/env python3
"""Checks that every target declares exactly the packages it includes.

Usage: check_deps.py <build>/bq_graph.tsv <source root>

The graph file is written by CMake (bq_write_graph in cmake/BqPackage.cmake):
the packages (targets whose headers are reached as <name/...>), and for every
target its source folder, its sources and its link items.

The rule: the packages a target links directly are exactly the packages whose
headers its own files include. A package reached only through another one's
links does not count as declared, and a package linked but not included is a
false declaration. Link items that are not packages (Qt6::Widgets, zlib, the
test main) are not judged. A target's files are its sources plus the local
headers they include by a quoted path ("util.h"), followed transitively, so a
test helper header counts for the tests that include it. Includes are
`#include <pkg/...>` or `#include "pkg/..."` where pkg is a package's name.
"""

import os
import re
import sys
from collections import defaultdict

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


class Graph:
    def __init__(self):
        self.packages = {}  # include name -> target
        self.dirs = {}  # target -> source folder
        self.sources = defaultdict(list)
        self.links = defaultdict(list)


def read_graph(path):
    g = Graph()
    with open(path, encoding="utf-8") as f:
        for line in f:
            parts = line.rstrip("\n").split("\t")
            if len(parts) != 3:
                continue
            kind, a, b = parts
            if kind == "package":
                g.packages[a] = b
            elif kind == "target":
                g.dirs[a] = b
            elif kind == "source":
                g.sources[a].append(b)
            elif kind == "link":
                g.links[a].append(b)
    return g


def inside(path, folder):
    folder = os.path.join(os.path.realpath(folder), "")
    return os.path.realpath(path).startswith(folder)


def included_packages(files, packages, root, build):
    """Maps each included package's target to the first place including it."""
    found = {}
    seen = set()
    todo = list(files)
    while todo:
        path = todo.pop(0)
        real = os.path.realpath(path)
        if real in seen:
            continue
        seen.add(real)
        try:
            with open(path, encoding="utf-8", errors="replace") as f:
                lines = f.readlines()
        except OSError:
            continue
        for number, line in enumerate(lines, 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            quote, name = m.groups()
            if quote == '"':
                local = os.path.join(os.path.dirname(path), name)
                if os.path.isfile(local):
                    if inside(local, root) and not inside(local, build):
                        todo.append(local)
                    continue
            first = name.split("/", 1)[0]
            if "/" in name and first in packages:
                where = "%s:%d" % (os.path.relpath(path, root), number)
                found.setdefault(packages[first], where)
    return found


def check(g, root, build):
    """The disagreements, as sentences, and the number of targets judged."""
    package_targets = set(g.packages.values())
    problems = []
    judged = 0
    for target in sorted(g.dirs):
        folder = g.dirs[target]
        files = []
        for s in g.sources.get(target, []):
            path = s if os.path.isabs(s) else os.path.join(folder, s)
            if not os.path.isfile(path) or not inside(path, root) or inside(path, build):
                continue
            if path.endswith((".c", ".cc", ".cpp", ".h", ".hpp")):
                files.append(path)
        if not files:
            continue
        judged += 1
        includes = included_packages(files, g.packages, root, build)
        includes.pop(target, None)
        declared = [l for l in g.links.get(target, []) if l in package_targets and l != target]
        for pkg in sorted(set(includes) - set(declared)):
            problems.append("%s includes %s but does not declare it (%s)." % (target, pkg, includes[pkg]))
        for pkg in sorted(set(declared) - set(includes)):
            problems.append("%s declares %s but includes nothing of it." % (target, pkg))
    return problems, judged


def main(argv):
    if len(argv) != 3:
        print("usage: check_deps.py <build>/bq_graph.tsv <source root>", file=sys.stderr)
        return 2
    graph, root = argv[1], argv[2]
    build = os.path.dirname(os.path.abspath(graph))
    problems, judged = check(read_graph(graph), root, build)
    for p in problems:
        print(p)
    if problems:
        print("%d declared package dependencies disagree with the includes; "
              "make each target's package links exactly the packages it includes." % len(problems))
        return 1
    print("The package links of %d targets are exactly the packages they include." % judged)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
