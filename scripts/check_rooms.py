#!/usr/bin/env python3
"""Checks that the build graph is the code's graph (the RoomGraph tests of CTest).

  check_rooms.py includes GRAPH SOURCE_ROOT   every folder's #include "room/..." lines
                                              name exactly the rooms its targets link
  check_rooms.py symbols GRAPH                every symbol a room's static library needs
                                              from another room's library comes from a
                                              room it links (directly or through others)
  check_rooms.py graph GRAPH SOURCE_ROOT      prints each folder's included rooms

GRAPH is the file the build writes (build/<preset>/room_graph.txt, see
cmake/Rooms.cmake): the units (rooms, tools, test programs, benchmarks, test support),
the links between them and the generated headers. A folder is one unit even when it
builds several targets (a library and the program around it); its declared rooms are
the union of its targets' links to other folders.

Besides exactness the include check keeps the direction: no cycle between folders, no
room or tool links a test, a benchmark or the test support, no test program or
benchmark includes another test folder (shared helpers live in testing/), and nothing
points up a floor. The floors, from the bottom: the rooms; the build-time tools
(tools/), which may use the rooms but which no room includes or links; the test
support (testing/); the tests and benchmarks.
Exit status 0 when all holds, 1 with one line per fault otherwise.
"""

import os
import re
import subprocess
import sys
from collections import defaultdict

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
CODE = (".cpp", ".h")


class Graph:
    def __init__(self, path):
        self.folder = {}  # target -> folder
        self.kind = {}  # target -> CMake type
        self.library = {}  # target -> static library file
        self.links = defaultdict(list)  # target -> linked unit targets
        self.generated = {}  # generated header -> target
        with open(path, encoding="utf-8") as f:
            for line in f:
                words = line.split()
                if not words:
                    continue
                if words[0] == "unit":
                    _, target, kind, folder, library = words
                    self.folder[target] = folder
                    self.kind[target] = kind
                    if library != "-":
                        self.library[target] = library
                elif words[0] == "link":
                    self.links[words[1]].append(words[2])
                elif words[0] == "generated":
                    self.generated[words[1]] = words[2]
        self.folders = sorted(set(self.folder.values()))

    def targets_of(self, folder):
        return [t for t, f in self.folder.items() if f == folder]

    def declared(self, folder):
        """Folders the targets of `folder` link directly, with the target that does."""
        out = {}
        for target in self.targets_of(folder):
            for dep in self.links[target]:
                dep_folder = self.folder[dep]
                if dep_folder != folder:
                    out.setdefault(dep_folder, f"{target} -> {dep}")
        return out

    def closure(self, target):
        seen, todo = set(), [target]
        while todo:
            t = todo.pop()
            for dep in self.links[t]:
                if dep not in seen:
                    seen.add(dep)
                    todo.append(dep)
        return seen

    def owner(self, path):
        """The unit folder a source-relative path lies in (the longest match)."""
        best = None
        for folder in self.folders:
            if folder == "." or path.startswith(folder + "/"):
                if best is None or len(folder) > len(best):
                    best = folder
        return best


def kind_of(folder):
    if folder == "testing" or folder.startswith("testing/"):
        return "support"
    if folder == "tools" or folder.startswith("tools/"):
        return "tool"
    if folder.startswith("tests/"):
        return "test"
    if folder == "bench" or folder.startswith("bench/"):
        return "bench"
    return "room"


FLOORS = {"room": 0, "tool": 1, "support": 2, "test": 3, "bench": 3}


def up_a_floor(folder, dep):
    return FLOORS[kind_of(dep)] > FLOORS[kind_of(folder)]


def resolve(graph, root, folder, name):
    """The unit folder an #include "name" written in `folder` reaches, or None."""
    for base in (folder, ".", "tests"):
        candidate = os.path.normpath(os.path.join(base, name))
        if os.path.isfile(os.path.join(root, candidate)):
            return graph.owner(candidate), candidate
    if name in graph.generated:
        return graph.folder[graph.generated[name]], name
    return None, name


def folder_includes(graph, root, folder):
    """{included unit folder: first 'file:line: #include' that reaches it}."""
    out, faults = {}, []
    directory = os.path.join(root, folder)
    for entry in sorted(os.listdir(directory)):
        if not entry.endswith(CODE):
            continue
        rel = os.path.normpath(os.path.join(folder, entry))
        with open(os.path.join(root, rel), encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                where = f'{rel}:{number}: #include "{m.group(1)}"'
                owner, path = resolve(graph, root, folder, m.group(1))
                if owner is None:
                    faults.append(f"{where}: no file of the tree or of a generated target")
                    continue
                if owner != folder:
                    out.setdefault(owner, where)
    return out, faults


def check_includes(graph, root):
    faults = []
    edges = {}
    for folder in graph.folders:
        included, unresolved = folder_includes(graph, root, folder)
        faults += unresolved
        declared = graph.declared(folder)
        for dep, where in sorted(included.items()):
            if dep not in declared:
                faults.append(f"{where}: {folder}/ includes {dep}/ but its targets "
                              f"({', '.join(graph.targets_of(folder))}) do not link it")
            if kind_of(folder) in ("test", "bench") and kind_of(dep) == "test":
                faults.append(f"{where}: {folder}/ includes another test folder; "
                              "shared helpers belong in testing/")
            elif up_a_floor(folder, dep):
                faults.append(f"{where}: {folder}/ includes {dep}/, a floor above it")
        for dep, how in sorted(declared.items()):
            if dep not in included:
                faults.append(f"{folder}/: {how} is declared but nothing in {folder}/ "
                              f"includes {dep}/")
            if kind_of(folder) in ("room", "tool", "support") and \
                    kind_of(dep) in ("support", "test", "bench"):
                faults.append(f"{folder}/: {how}: a room or tool links a test, "
                              "a benchmark or the test support")
            elif up_a_floor(folder, dep):
                faults.append(f"{folder}/: {how}: links {dep}/, a floor above it")
        edges[folder] = set(declared)
    faults += cycles(edges)
    return faults


def cycles(edges):
    faults, state = [], {}

    def visit(node, path):
        state[node] = "open"
        for dep in sorted(edges.get(node, ())):
            if state.get(dep) == "open":
                loop = path[path.index(dep):] + [dep] if dep in path else [node, dep]
                faults.append("rooms in a cycle: " + " -> ".join(f"{f}/" for f in loop))
            elif dep not in state:
                visit(dep, path + [dep])
        state[node] = "done"

    for node in sorted(edges):
        if node not in state:
            visit(node, [node])
    return faults


def symbols(library, undefined):
    flag = "--undefined-only" if undefined else "--defined-only"
    out = subprocess.run(["nm", flag, "--format=posix", library], check=True,
                         capture_output=True, text=True).stdout
    found = set()
    for line in out.splitlines():
        words = line.split()
        if len(words) < 2 or line.endswith(":"):
            continue
        name, kind = words[0], words[1]
        if undefined and kind == "U":
            found.add(name)
        elif not undefined and kind != "U" and (kind.isupper() or kind in "uvi"):
            found.add(name)
    return found


def demangle(name):
    try:
        return subprocess.run(["c++filt", name], check=True, capture_output=True,
                              text=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return name


def check_symbols(graph):
    faults = []
    missing = [f"{t}: {lib} is not built" for t, lib in graph.library.items()
               if not os.path.isfile(lib)]
    if missing:
        return missing
    defined = {t: symbols(lib, False) for t, lib in graph.library.items()}
    definers = defaultdict(set)
    for target, names in defined.items():
        for name in names:
            definers[name].add(target)
    for target, lib in sorted(graph.library.items()):
        reachable = graph.closure(target)
        for name in sorted(symbols(lib, True) - defined[target]):
            others = definers.get(name, set()) - {target}
            if others and not others & reachable:
                faults.append(f"{target} ({graph.folder[target]}/) needs {demangle(name)} "
                              f"from {', '.join(sorted(others))}, which it does not link")
    return faults


def main(argv):
    if len(argv) < 3 or argv[1] not in ("includes", "symbols", "graph"):
        print(__doc__, file=sys.stderr)
        return 2
    graph = Graph(argv[2])
    if argv[1] == "graph":
        for folder in graph.folders:
            included, _ = folder_includes(graph, argv[3], folder)
            print(f"{folder}: {' '.join(sorted(included))}")
        return 0
    faults = check_includes(graph, argv[3]) if argv[1] == "includes" else check_symbols(graph)
    for fault in faults:
        print(f"room graph: {fault}", file=sys.stderr)
    if faults:
        print(f"room graph: {len(faults)} fault(s); see cmake/Rooms.cmake and "
              "docs/ARCHITECTURE.md", file=sys.stderr)
        return 1
    print(f"room graph: {argv[1]} agree with the declared links "
          f"({len(graph.folders)} folders)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
