#!/usr/bin/env python3
"""Checks that the dependency graph in docs/ARCHITECTURE.md is the build's own.

Usage: check_map.py <build>/bq_graph.tsv <ARCHITECTURE.md> [--write]

The graph file is written by CMake (bq_write_graph in cmake/BqPackage.cmake).
From it this script makes one line per product package, in the order the
build declares them: the package, then the packages it links directly, in
that same order. The map holds that text between the two marker lines below;
the check fails, printing the text the map should hold, when they differ.
With --write it puts the text into the map instead.

Only packages count: test executables, test support (bq_testing,
bq_app_testing) and link items that are not packages (Qt, zlib, the engine
library's headers) are left out, since the map draws the product's layers.
"""

import sys

BEGIN = "<!-- graph: made from the build by cmake/check_map.py; ./bq test fails when it differs -->"
END = "<!-- end of graph -->"
LEFT_OUT = {"bq_testing", "bq_app_testing"}
ARROW = " \u2500\u2500\u25ba "


def read_graph(path):
    packages = []  # target names, in declaration order
    links = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            parts = line.rstrip("\n").split("\t")
            if len(parts) != 3:
                continue
            kind, a, b = parts
            if kind == "package" and b not in packages:
                packages.append(b)
            elif kind == "link":
                links.setdefault(a, []).append(b)
    return packages, links


def graph_text(packages, links):
    shown = [p for p in packages if p not in LEFT_OUT]
    order = {p: i for i, p in enumerate(shown)}
    # The shared library the runner loads is a target, not a package, but it
    # is the top of the product: show it too.
    rows = shown + (["app"] if "app" in links else [])
    width = max(len(r) for r in rows)
    lines = ["```"]
    for p in rows:
        deps = sorted({d for d in links.get(p, []) if d in order}, key=order.get)
        lines.append(p.ljust(width) + ARROW + (", ".join(deps) if deps else "nothing"))
    lines.append("```")
    return "\n".join(lines) + "\n"


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    packages, links = read_graph(argv[1])
    want = graph_text(packages, links)
    with open(argv[2], encoding="utf-8") as f:
        doc = f.read()
    start = doc.find(BEGIN)
    stop = doc.find(END, start + 1) if start >= 0 else -1
    if start < 0 or stop < 0:
        print(f"{argv[2]} has no graph between the marker lines {BEGIN!r} and {END!r}.")
        return 1
    head = doc[: start + len(BEGIN)] + "\n"
    have = doc[len(head) : stop]
    if have == want:
        return 0
    if "--write" in argv[3:]:
        with open(argv[2], "w", encoding="utf-8") as f:
            f.write(head + want + doc[stop:])
        print(f"Wrote the build's graph into {argv[2]}.")
        return 0
    print(f"The graph in {argv[2]} is not the build's. It should read:\n")
    print(want)
    print("Run: python3 cmake/check_map.py build/bq_graph.tsv docs/ARCHITECTURE.md --write")
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
