#!/usr/bin/env python3
"""Tries to break the layering: one include per pair of layers that the order forbids must fail to compile.

    layer_breaks.py <build dir> [--rules cmake/layers.rules] [--keep] [--verbose]

The order is cmake/layers.rules; a configured build folder says which target sits where (faces/targets.txt,
written by cmake/Layers.cmake), what each library shows (faces/<target>/face/) and how each target is compiled
(compile_commands.json). For every pair of layers where the lower one must not see the higher one (and for folders
on one floor, which must not see each other, and for the parts that only their one user may see), a probe file
that includes one header of the forbidden layer is written into a scratch folder, at the place of a source of the
including layer, and compiled with that layer's own flags. Each must fail with the header not found. Inside a
folder with "inside" floors (call control), the same is tried between its sub-folders, and every layer above it
tries one header of each of its inner floors: above it only the face of its own files is seen (call control's event
record and the declarations of its exports). Seven breaks are always tried by name: base including call control, the
UI toolkit including the engine's RtpApi.h, call control including voiceengine/Channel.h and sipstack/Parser.h, the
program including call control's SIP channel, and the program's dialogs and records including its forms.

Each header tried is also preprocessed once with the flags of its own library (a control), so that a refusal means
the layering refused it, not a header that is broken or gone. Exits non-zero when a forbidden include compiled, a
probe failed for another reason, or a control did not compile.
"""
import argparse
import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile

TARGET = re.compile(r"CMakeFiles/([^/]+)\.dir/")
NAMED = [  # (including folder, header): the breaks the layering was first asked to stop
    ("base", "callcontrol/EventRecord.h"),
    ("ui", "engine/RtpApi.h"),
    ("callcontrol", "voiceengine/Channel.h"),
    ("callcontrol", "sipstack/Parser.h"),
    ("app", "callcontrol/sip/SipChannel.h"),
    ("app/dialogs", "app/forms/DesktopForm.h"),
    ("app/login", "app/forms/DesktopForm.h"),
    ("app/messaging", "app/forms/DesktopForm.h"),
    ("app/calls", "app/forms/DesktopForm.h"),
    ("app/duties", "app/forms/DesktopForm.h"),
    ("app/contacts", "app/forms/DesktopForm.h"),
    ("app/presence", "app/forms/DesktopForm.h"),
    ("app/filetransfer", "app/forms/DesktopForm.h"),
    ("app/launch", "app/forms/DesktopForm.h"),
    ("app/records", "app/forms/MainWindow.h"),
]


def read_rules(path):
    floors, inside, parts = [], {}, {}
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            words = line.split("#", 1)[0].split()
            if not words:
                continue
            kind, rest = words[0], words[1:]
            if kind == "floor":
                floors.append(rest)
            elif kind == "inside":
                inside.setdefault(rest[0], []).append(rest[1:])
            elif kind == "parts":
                for folder in rest[1:]:
                    parts[folder] = rest[0]
            elif kind not in ("tests", "acyclic"):
                sys.exit(f"{path}:{number}: cannot read the rule")
    return floors, inside, parts


def read_targets(build):
    """target -> (folder it sits in, product?, type)"""
    targets = {}
    with open(os.path.join(build, "faces", "targets.txt"), encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if len(fields) >= 4:
                targets[fields[0]] = (fields[1], fields[2] == "product", fields[3])
    return targets


def face_headers(build, target):
    root = os.path.join(build, "faces", target, "face")
    found = []
    for folder, _, files in os.walk(root):
        for name in files:
            found.append(os.path.relpath(os.path.join(folder, name), root))
    return sorted(found)


def read_commands(build):
    """target -> (directory, argument list) of one of its compile commands"""
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
        entries = json.load(f)
    commands = {}
    for entry in entries:
        words = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
        m = TARGET.search(" ".join(words))
        if m and m.group(1) not in commands:
            commands[m.group(1)] = (entry["directory"], words)
    return commands


def include_dirs(directory, words):
    dirs = []
    for i, w in enumerate(words):
        if w == "-I" and i + 1 < len(words):
            dirs.append(words[i + 1])
        elif w.startswith("-I") and len(w) > 2:
            dirs.append(w[2:])
    return [os.path.normpath(os.path.join(directory, d)) for d in dirs]


def probe_command(words, probe, mode):
    """The target's compile command, for the probe file instead of its source; mode "-fsyntax-only" or "-E"."""
    out, skip = [], False
    for i, w in enumerate(words):
        if skip:
            skip = False
            continue
        if w in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if w in ("-c", "-MD", "-MMD") or (i > 0 and not w.startswith("-") and w.endswith((".cpp", ".cc", ".c"))):
            continue
        out.append(w)
    out += [mode, probe] + (["-o", os.devnull] if mode == "-E" else [])
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("build")
    ap.add_argument("--rules", default=None)
    ap.add_argument("--keep", action="store_true", help="keep the scratch folder")
    ap.add_argument("--verbose", action="store_true", help="one line per probe")
    args = ap.parse_args()
    source = os.path.realpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    build = os.path.realpath(args.build)
    floors, inside, parts = read_rules(args.rules or os.path.join(source, "cmake", "layers.rules"))
    targets = read_targets(build)
    commands = read_commands(build)

    floor_of = {folder: i for i, floor in enumerate(floors) for folder in floor}
    inner_of = {top: {sub: i for i, floor in enumerate(subs) for sub in floor} for top, subs in inside.items()}

    def unit_of(folder):
        """The layer a folder belongs to: its top folder, or top/sub inside a folder with inner floors."""
        parts_ = folder.split("/")
        if parts_[0] in inside:
            return parts_[0] + "/" + (parts_[1] if len(parts_) > 1 else ".")
        return parts_[0]

    # What each layer offers: a target to include from (one with a compile command, a library first) and the
    # headers of its libraries' faces.
    includers, headers = {}, {}
    for target in sorted(targets, key=lambda t: (targets[t][2] == "EXECUTABLE", t)):
        folder, product, kind = targets[target]
        if not product:
            continue
        unit = unit_of(folder)
        if target in commands and unit not in includers:
            includers[unit] = target
        for header in face_headers(build, target):
            if unit_of(os.path.dirname(header)) == unit:
                headers.setdefault(unit, []).append(header)
    # A folder with inner floors, seen from outside: its face is that of its own files (call control's event
    # record), or, when its own files show no header (the program's main()), that of its top sub-folder that shows
    # one; it includes from its top sub-folder.
    for top, subs in inside.items():
        if f"{top}/." in headers:
            headers[top] = headers[f"{top}/."]
        else:
            for floor in reversed(subs):
                unit = next((f"{top}/{sub}" for sub in floor if f"{top}/{sub}" in headers), None)
                if unit:
                    headers[top] = headers[unit]
                    break
        for floor in reversed(subs):
            unit = next((f"{top}/{sub}" for sub in floor if f"{top}/{sub}" in includers), None)
            if unit:
                includers[top] = includers[unit]
                break

    def ordered_pairs(units_by_floor):
        """(lower, higher) for every pair the order forbids the lower to see, and both ways on one floor."""
        pairs = []
        for i, floor in enumerate(units_by_floor):
            for a in floor:
                for b in floor:
                    if a != b:
                        pairs.append((a, b, "one floor"))
                for higher in units_by_floor[i + 1:]:
                    for b in higher:
                        pairs.append((a, b, "below"))
        return pairs

    pairs = ordered_pairs(floors)
    for top, subs in inside.items():
        pairs += [(f"{top}/{a}", f"{top}/{b}", why)
                  for a, b, why in ordered_pairs(subs)]
    # Above a folder with inner floors, only its own files' face is seen: one header of each inner floor is tried
    # from every layer above it.
    for top, subs in inside.items():
        for folder in floor_of:
            if floor_of[folder] <= floor_of[top]:
                continue
            for floor in subs:
                unit = next((f"{top}/{sub}" for sub in floor if sub != "." and f"{top}/{sub}" in headers), None)
                if unit:
                    pairs.append((folder, unit, f"above {top}"))
    for part, user in parts.items():
        for folder in floor_of:
            if folder not in (part, user) and floor_of[folder] > floor_of[part]:
                pairs.append((folder, part, f"a part of {user}"))

    probes, no_includer, no_header = [], set(), set()  # probes: (including unit, header, why, named?)
    for a, b, why in pairs:
        if a not in includers:
            no_includer.add(a)
        if b not in headers:
            no_header.add(b)
        if a in includers and b in headers:
            probes.append((a, headers[b][0], why, False))
    for a, header in NAMED:
        if a not in includers or not os.path.isfile(os.path.join(source, header)):
            sys.exit(f"layer_breaks: cannot try {a} including {header}: no such target or header in this build")
        probes.append((a, header, "named", True))

    # Controls: every header tried is preprocessed with the flags of a target that sees it (its own library
    # first), in that target's folder; when that one cannot (a folder of two libraries, the header the other's),
    # the next that sees it is tried.
    dirs_of = {t: include_dirs(d, words) for t, (d, words) in commands.items()}
    controls = {}
    for _, header, _, _ in probes:
        if header in controls:
            continue
        home = unit_of(os.path.dirname(header))
        seeing = [t for t in sorted(commands, key=lambda t: (unit_of(targets.get(t, ("?",))[0]) != home,
                                                              not targets.get(t, ("", False))[1], t))
                  if t in targets and any(os.path.isfile(os.path.join(d, header)) for d in dirs_of[t])]
        controls[header] = seeing

    scratch = tempfile.mkdtemp(prefix="layer-breaks-")

    def write_probe(folder, header, n):
        path = os.path.join(scratch, folder, f"LayeringProbe{n}.cpp")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(f'#include "{header}"\n')
        return path

    def compile_probe(target, header, n, mode):
        directory, words = commands[target]
        folder = targets[target][0]
        probe = write_probe(folder, header, n)
        done = subprocess.run(probe_command(words, probe, mode), cwd=directory, capture_output=True, text=True)
        return done.returncode, done.stderr

    faults = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 4) as pool:
        def control(header, seeing, n):
            status, err, owner = 1, "", None
            for k, owner in enumerate(seeing[:4]):
                status, err = compile_probe(owner, header, f"Control{n}_{k}", "-E")
                if status == 0:
                    break
            return status, err, owner

        control_jobs = {header: pool.submit(control, header, seeing, i)
                        for i, (header, seeing) in enumerate(sorted(controls.items())) if seeing}
        probe_jobs = [(p, pool.submit(compile_probe, includers[p[0]], p[1], i, "-fsyntax-only"))
                      for i, p in enumerate(probes)]
        for header, seeing in sorted(controls.items()):
            if not seeing:
                faults.append(f"no library of this build shows or holds {header}: nothing to compare with")
                continue
            status, err, owner = control_jobs[header].result()
            if status != 0:
                faults.append(f"control: {header} does not compile even from {owner}:\n{err[-2000:]}")
        refused = 0
        for (unit, header, why, named), job in probe_jobs:
            status, err = job.result()
            target = includers[unit]
            line = f"{unit} ({target}) including {header} [{why}]"
            if status == 0:
                faults.append(f"compiled: {line}: the layering let it through")
            elif f"'{header}' file not found" in err or f"{header}: No such file or directory" in err:
                refused += 1
                if args.verbose or named:
                    print(f"refused   {line}")
            else:
                faults.append(f"failed otherwise: {line}:\n{err[-2000:]}")

    if args.keep:
        print(f"scratch folder: {scratch}")
    else:
        subprocess.run(["rm", "-rf", scratch])
    for fault in faults:
        print(fault)
    print(f"layer_breaks: {len(probes)} forbidden includes tried ({len(probes) - len(NAMED)} pairs of layers and "
          f"{len(NAMED)} named), {refused} refused by the compiler; {len(controls)} headers compiled from their "
          f"own library")
    if no_includer or no_header:
        print("layer_breaks: not tried, for want of a compiled library in it: "
              f"{', '.join(sorted(no_includer)) or 'none'}; for want of a header it shows: "
              f"{', '.join(sorted(no_header)) or 'none'}")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
