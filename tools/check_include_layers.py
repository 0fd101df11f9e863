#!/usr/bin/env python3
"""Checks that the include graph of the shared support has no cycle.

Every quoted include of a file under common/ is resolved to the file it
names (relative to common/, or to the including file's folder), and two
graphs are built: one between modules (a header and its source), one between the folders of common/
(common/text, common/files, ...; the platform folders posix/ and windows/
implement the interfaces of all the others and are left out of the folder
graph). A cycle in either is printed and the exit status is 1.

Usage: tools/check_include_layers.py [COMMON_DIR]
"""
import os
import re
import sys

common = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                         os.path.join(os.path.dirname(__file__), "..", "common"))
platform_folders = {"posix", "windows"}
include = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)

files = []
for root, _, names in os.walk(common):
    for name in names:
        if name.endswith((".h", ".cpp")):
            files.append(os.path.relpath(os.path.join(root, name), common))
known = set(files)


def resolve(source, target):
    for candidate in (os.path.normpath(os.path.join(os.path.dirname(source), target)),
                      os.path.normpath(target)):
        if candidate in known:
            return candidate
    return None


def folder(path):
    return path.split(os.sep)[0] if os.sep in path else "."


def module(path):
    # A header and its source are one module: a.cpp including b.h while
    # b.cpp includes a.h is a cycle too.
    return os.path.splitext(path)[0]


edges = {}
for f in files:
    with open(os.path.join(common, f), encoding="utf-8") as stream:
        for target in include.findall(stream.read()):
            resolved = resolve(f, target)
            if resolved and module(resolved) != module(f):
                edges.setdefault(module(f), set()).add(module(resolved))


def find_cycle(graph):
    state = {}
    stack = []

    def visit(node):
        state[node] = "open"
        stack.append(node)
        for nxt in sorted(graph.get(node, ())):
            if state.get(nxt) == "open":
                return stack[stack.index(nxt):] + [nxt]
            if nxt not in state:
                cycle = visit(nxt)
                if cycle:
                    return cycle
        stack.pop()
        state[node] = "done"
        return None

    for node in sorted(graph):
        if node not in state:
            cycle = visit(node)
            if cycle:
                return cycle
    return None


folders = {}
for f, targets in edges.items():
    a = folder(f)
    if a in platform_folders:
        continue
    for t in targets:
        b = folder(t)
        if b != a and b not in platform_folders:
            folders.setdefault(a, set()).add(b)

status = 0
for name, graph in (("modules", edges), ("folders", folders)):
    cycle = find_cycle(graph)
    if cycle:
        print(f"include cycle between {name}: " + " -> ".join(cycle))
        status = 1
if status == 0:
    order = []
    seen = set()

    def place(node):
        if node in seen:
            return
        seen.add(node)
        for nxt in sorted(folders.get(node, ())):
            place(nxt)
        order.append(node)

    for node in sorted(folders):
        place(node)
    print("include graph of common/: no cycle; folders from the lowest: " + ", ".join(order))
sys.exit(status)
