#!/usr/bin/env python3
"""Fails when a file under src/ includes a header of a folder that does not stand below its own.

The floors are listed bottom first. A folder is the longest entry of FLOORS that its path starts
with; files directly in src/ stand on the top floor. Within one folder anything goes; between
folders an include must point to a strictly lower floor. docs/ARCHITECTURE.md gives the same
order with what each folder owns: change both together.
"""
import os
import re
import sys

FLOORS = [
    "core",
    "logging",
    "database",
    "store",
    "integrity",
    "analysis/image",
    "analysis/vector",
    "analysis/ingest",
    "watcher",
    "replay",
    "restore",
    "compare",
    "archaeology",
    "memory",
    "continuity",
    "preservation/records",
    "maintenance",
    "preservation",
    "provenance",
    "diagnostics",
    "ipc",
    "shell",
]
TOP = "(src)"
SOURCE_SUFFIXES = (".cpp", ".hpp", ".h", ".c")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def folder_of(relative_path):
    """The floor entry a path under src/ belongs to, TOP for files in src/ itself, None if unplaced."""
    if "/" not in relative_path:
        return TOP
    best = None
    for floor in FLOORS:
        if relative_path.startswith(floor + "/") and (best is None or len(floor) > len(best)):
            best = floor
    return best


def height(folder):
    return len(FLOORS) if folder == TOP else FLOORS.index(folder)


def resolve(src_root, including_dir, name):
    """The included file as a path under src/, or None when it is not one of ours."""
    for base in (src_root, including_dir):
        candidate = os.path.normpath(os.path.join(base, name))
        if os.path.isfile(candidate):
            relative = os.path.relpath(candidate, src_root)
            if not relative.startswith(".."):
                return relative
    return None


def check(src_root):
    faults = []
    for directory, _, names in sorted(os.walk(src_root)):
        for name in sorted(names):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.join(directory, name)
            relative = os.path.relpath(path, src_root)
            own = folder_of(relative)
            if own is None:
                faults.append(f"{relative}: its folder stands on no floor (add it to FLOORS)")
                continue
            with open(path, encoding="utf-8", errors="replace") as source:
                for number, line in enumerate(source, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    target = resolve(src_root, directory, match.group(1))
                    if target is None:
                        continue
                    other = folder_of(target)
                    if other is None or other == own:
                        continue
                    if height(other) >= height(own):
                        faults.append(f"{relative}:{number}: {own} includes {target} of {other}, "
                                      f"which does not stand below it")
    return faults


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "src")
    faults = check(os.path.normpath(root))
    for fault in faults:
        print(fault)
    if faults:
        print(f"layering: {len(faults)} includes point up or sideways")
        return 1
    print("layering: every include points to a lower floor")
    return 0


if __name__ == "__main__":
    sys.exit(main())
