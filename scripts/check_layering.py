#!/usr/bin/env python3
"""Checks what the compiler cannot see of the tree's layering, over a build's compile commands.

    check_layering.py <build dir> [--rules cmake/layers.rules]

The compiler itself refuses a header of a layer that the order forbids or of a library not linked (cmake/Layers.cmake;
scripts/layer_breaks.py tries it). Every translation unit in <build dir>/compile_commands.json is followed through
its #include lines (within the source tree), and two things that would pass the compiler fail this check:

  1. An include by a path that climbs out of the including file's folder ("../"): the compiler finds such a header
     beside the file, past the include folders that keep the layers apart.
  2. Folders that include each other in a cycle: the top-level folders of the tree (outside tests), and the
     sub-folders of each folder that an "acyclic" rule names (the folder's own files count as one more sub-folder),
     which one library holds together, so that the compiler does not keep them apart.

Of the rules file (cmake/layers.rules) only the "acyclic <folder>" lines are read here.
"""
import argparse
import json
import os
import re
import shlex
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)
TEST_FOLDERS = {"tests", "fuzz", "bench", "testsupport"}


def is_test_path(rel):
    return any(part in TEST_FOLDERS for part in rel.split("/")[:-1])


def read_rules(path):
    acyclic = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            words = line.split("#", 1)[0].split()
            if words and words[0] == "acyclic":
                if len(words) != 2:
                    sys.exit(f"{path}:{number}: cannot read the rule (acyclic <folder>)")
                acyclic.append(words[1].rstrip("/"))
    return acyclic


def command_words(entry):
    if "arguments" in entry:
        return entry["arguments"]
    return shlex.split(entry["command"])


def include_dirs(words, directory):
    dirs = []
    for i, w in enumerate(words):
        for flag in ("-I", "-isystem", "-iquote"):
            if w == flag and i + 1 < len(words):
                dirs.append(words[i + 1])
            elif w.startswith(flag) and len(w) > len(flag):
                dirs.append(w[len(flag):])
    return [os.path.normpath(os.path.join(directory, d)) for d in dirs]


class Tree:
    """The source tree's files as the checks see them. Each file is read, each path resolved and each candidate
    header looked for once: a header is reached from hundreds of units, each with its own include folders."""

    def __init__(self, root):
        self.root = os.path.realpath(root)
        self.includes_of = {}
        self.written = {}  # path -> [(kind, name, line)] of its #include lines
        self.found = {}    # (folder, name) -> the file, or None
        self.rels = {}     # path -> its path below the root, or None

    def rel(self, path):
        if path not in self.rels:
            real = os.path.realpath(path)
            self.rels[path] = real[len(self.root) + 1:] if real.startswith(self.root + os.sep) else None
        return self.rels[path]

    def find(self, folder, name):
        """The header `name` in `folder`, or None."""
        key = (folder, name)
        if key not in self.found:
            path = os.path.normpath(os.path.join(folder, name))
            self.found[key] = path if os.path.isfile(path) else None
        return self.found[key]

    def include_lines(self, path):
        if path not in self.written:
            try:
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = f.read()
            except OSError:
                text = ""
            self.written[path] = [(m.group(1), m.group(2), text.count("\n", 0, m.start()) + 1)
                                  for m in INCLUDE.finditer(text)]
        return self.written[path]

    def includes(self, path, dirs):
        """(header path, line number, name as written) for each include of the file that lands in the source tree."""
        key = (path, tuple(dirs))
        if key in self.includes_of:
            return self.includes_of[key]
        found = []
        for kind, name, line in self.include_lines(path):
            candidates = ([os.path.dirname(path)] if kind == '"' else []) + dirs
            for d in candidates:
                p = self.find(d, name)
                if p is not None:
                    if self.rel(p) is not None:
                        found.append((p, line, name))
                    break
        self.includes_of[key] = found
        return found


def strongly_connected(graph):
    """The groups of more than one node that reach one another (Tarjan's algorithm, iterative)."""
    index, low, on_stack, stack, groups, counter = {}, {}, set(), [], [], [0]
    for root in sorted(graph):
        if root in index:
            continue
        work = [(root, iter(sorted(graph.get(root, ()))))]
        index[root] = low[root] = counter[0]
        counter[0] += 1
        stack.append(root)
        on_stack.add(root)
        while work:
            node, children = work[-1]
            child = next(children, None)
            if child is not None:
                if child not in index:
                    index[child] = low[child] = counter[0]
                    counter[0] += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(graph.get(child, ())))))
                elif child in on_stack:
                    low[node] = min(low[node], index[child])
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                group = set()
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    group.add(member)
                    if member == node:
                        break
                if len(group) > 1:
                    groups.append(group)
    return groups


BATCH_FILE = re.compile(r"[/\\]batches[/\\][^/\\]+[/\\]batch_\d+\.cpp$")
BATCH_INCLUDE = re.compile(r'^#include\s+"([^"]+)"', re.M)


def unit_sources(path):
    """The sources a translation unit compiles: the file itself, or for a batch of a unity build (a generated file
    of the build folder) the files it includes, named relative to the batch file."""
    if not BATCH_FILE.search(path):
        return [path]
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
    except OSError:
        return []
    return [os.path.normpath(os.path.join(os.path.dirname(path), name)) for name in BATCH_INCLUDE.findall(text)]


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("build")
    ap.add_argument("--rules", default=None)
    ap.add_argument("--source", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    args = ap.parse_args()
    tree = Tree(args.source)
    rules = args.rules or os.path.join(tree.root, "cmake", "layers.rules")
    acyclic = read_rules(rules)
    with open(os.path.join(args.build, "compile_commands.json"), encoding="utf-8") as f:
        commands = json.load(f)

    units = []  # (source, source rel, include dirs)
    for entry in commands:
        words = command_words(entry)
        dirs = include_dirs(words, entry["directory"])
        for source in unit_sources(os.path.normpath(os.path.join(entry["directory"], entry["file"]))):
            rel = tree.rel(source)
            if rel is not None:
                units.append((source, rel, dirs))

    faults = set()
    folder_edges = {}  # (from folder, to folder) -> one example "file:line"
    for source, rel, dirs in units:
        seen, todo = set(), [(source, rel)]
        while todo:
            path, frm = todo.pop()
            if path in seen:
                continue
            seen.add(path)
            for header, line, name in tree.includes(path, dirs):
                hrel = tree.rel(header)
                if "../" in name or name.startswith(".."):
                    faults.add(f"{frm}:{line}: includes \"{name}\", a path that climbs out of its folder; name the "
                               f"header by its path below the source folder ({hrel})")
                a, b = os.path.dirname(frm), os.path.dirname(hrel)
                if a != b and not is_test_path(frm) and not is_test_path(hrel):
                    folder_edges.setdefault((a, b), f"{frm}:{line}")
                if header not in seen:
                    todo.append((header, hrel))

    # Cycles between folders: each group of folders that reach one another through their includes. The tree is
    # seen as its top-level folders; each "acyclic" folder as its sub-folders.
    views = [(lambda folder: folder.split("/")[0])]
    for top in acyclic:
        def view(folder, top=top):
            if folder != top and not folder.startswith(top + "/"):
                return None
            return "/".join(folder.split("/")[:top.count("/") + 2])
        views.append(view)
    for view in views:
        edges = {}
        for (a, b), where in folder_edges.items():
            va, vb = view(a), view(b)
            if va is not None and vb is not None and va != vb:
                edges.setdefault((va, vb), where)
        graph = {}
        for a, b in edges:
            graph.setdefault(a, set()).add(b)
        for group in strongly_connected(graph):
            inside = sorted(f"{a} -> {b} ({where})" for (a, b), where in edges.items() if a in group and b in group)
            faults.add(f"folder cycle between {', '.join(sorted(group))}: " + "; ".join(inside))

    for fault in sorted(faults):
        print(fault)
    if faults:
        print(f"layering: {len(faults)} fault(s); see {os.path.relpath(rules, tree.root)}")
        return 1
    print(f"layering: {len(units)} translation units checked, no climbing include and no folder cycle")
    return 0


if __name__ == "__main__":
    sys.exit(main())
