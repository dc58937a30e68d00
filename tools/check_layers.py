#!/usr/bin/env python3
"""Checks the include graph of src/: no include points up the layer order, no cycle.

Every folder of src/ is a layer; a file may include files of its own layer and of the
layers below it, never above. A file directly in src/ (main.cc) sits on top. Includes
that name no file of src/ (system headers, test helpers) are not looked at.

    tools/check_layers.py [SRC_DIR]   exit 0 when the graph is clean, 1 otherwise
    tools/check_layers.py --self-test checks that the checker catches both faults
"""

import os
import re
import sys
import tempfile

# Top first. A new folder of src/ must be placed here (and in the README's layout).
LAYERS = ["", "run", "users", "notify", "config", "msgbase", "support"]

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def layer_of(path):
    parts = path.split("/")
    return parts[0] if len(parts) > 1 else ""


def read_graph(src):
    graph = {}
    for folder, _, names in os.walk(src):
        for name in names:
            if not name.endswith((".h", ".cc")):
                continue
            full = os.path.join(folder, name)
            rel = os.path.relpath(full, src).replace(os.sep, "/")
            with open(full, encoding="utf-8", errors="replace") as f:
                targets = INCLUDE.findall(f.read())
            graph[rel] = [t for t in targets if os.path.isfile(os.path.join(src, t))]
    return graph


def upward_includes(graph):
    faults = []
    for source in sorted(graph):
        from_layer = layer_of(source)
        if from_layer not in LAYERS:
            faults.append(f"{source}: folder '{from_layer}' has no place in the layer order")
            continue
        for target in graph[source]:
            to_layer = layer_of(target)
            if to_layer not in LAYERS:
                continue  # reported for its own files
            if LAYERS.index(to_layer) < LAYERS.index(from_layer):
                faults.append(f"{source}: includes {target}, a layer above")
    return faults


def cycles(graph):
    """Every include cycle, each once, as a list of files."""
    found = []
    state = {}  # absent: unvisited, 1: on the current path, 2: done
    path = []

    def visit(node):
        state[node] = 1
        path.append(node)
        for target in graph.get(node, []):
            if state.get(target) == 1:
                found.append(path[path.index(target):] + [target])
            elif target not in state:
                visit(target)
        path.pop()
        state[node] = 2

    for node in sorted(graph):
        if node not in state:
            visit(node)
    return found


def check(src):
    graph = read_graph(src)
    faults = upward_includes(graph)
    faults += ["include cycle: " + " -> ".join(c) for c in cycles(graph)]
    return faults


def self_test():
    def tree(files):
        root = tempfile.mkdtemp(prefix="check_layers.")
        for rel, text in files.items():
            os.makedirs(os.path.join(root, os.path.dirname(rel)), exist_ok=True)
            with open(os.path.join(root, rel), "w", encoding="utf-8") as f:
                f.write(text)
        return root

    clean = {
        "main.cc": '#include "run/run.h"\n',
        "run/run.h": '#include "users/a.h"\n#include <vector>\n',
        "users/a.h": '#include "support/b.h"\n#include "scratch_dir.h"\n',
        "support/b.h": "",
    }
    upward = dict(clean, **{"support/b.h": '#include "users/a.h"\n'})
    cycle = dict(clean, **{"support/b.h": '#include "support/c.h"\n',
                           "support/c.h": '#include "support/b.h"\n'})
    stray = dict(clean, **{"extra/d.h": ""})
    results = {name: check(tree(files))
               for name, files in [("clean", clean), ("upward", upward),
                                   ("cycle", cycle), ("stray", stray)]}
    ok = (not results["clean"] and any("a layer above" in f for f in results["upward"])
          and any("cycle" in f for f in results["cycle"])
          and any("no place" in f for f in results["stray"]))
    for name, faults in results.items():
        print(f"{name}: {faults or 'clean'}")
    return 0 if ok else 1


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    src = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "src")
    faults = check(src)
    for fault in faults:
        print(fault, file=sys.stderr)
    if not faults:
        print("layers: " + " -> ".join(l or "main" for l in LAYERS) + ": clean")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
