#!/usr/bin/env python3
"""Fails when a source file includes a header of a folder that its folder may not use.

The folders and what each may include are in allowed_includes.txt beside this script. Every
quoted include of every C and C++ file is resolved the way the build resolves it (beside the
including file, then from each include root) and the folder of the header found is checked
against the including file's row. Usage: check_includes.py [--root DIR] [--self-test]
"""
import argparse
import os
import re
import sys
import tempfile

SOURCE_SUFFIXES = (".c", ".cc", ".cpp", ".h", ".hpp", ".inc")
# Where quoted includes are looked up after the including file's own folder, relative to the
# root: the root itself, the codec's public headers, the tests' and the tools' own roots.
INCLUDE_ROOTS = ("", "codec/include", "codec", "tests", "tools")
INCLUDE_LINE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SKIPPED_FOLDERS = {"build", "out"}


def read_table(path):
    table = {}
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            folder, sep, allowed = line.partition(":")
            if not sep:
                raise SystemExit(f"{path}:{number}: expected 'folder: folders it may include'")
            table[folder.strip()] = set(allowed.split())
    return table


def top_folder(root, path):
    rel = os.path.relpath(path, root)
    return rel.split(os.sep, 1)[0] if os.sep in rel else ""


def resolve(root, including_file, name):
    for base in [os.path.dirname(including_file)] + [os.path.join(root, r) for r in INCLUDE_ROOTS]:
        candidate = os.path.normpath(os.path.join(base, name))
        if os.path.isfile(candidate):
            return candidate
    return None


def source_files(root):
    for entry in sorted(os.listdir(root)):
        folder = os.path.join(root, entry)
        if entry.startswith(".") or entry in SKIPPED_FOLDERS or not os.path.isdir(folder):
            continue
        for directory, subdirs, files in os.walk(folder):
            subdirs[:] = sorted(d for d in subdirs if not d.startswith("."))
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES):
                    yield os.path.join(directory, name)


def check(root, table):
    """Returns the violations as printable lines."""
    problems = []
    unlisted = set()
    for path in source_files(root):
        folder = top_folder(root, path)
        if folder not in table:
            unlisted.add(folder)
            continue
        allowed = table[folder]
        with open(path, encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                match = INCLUDE_LINE.match(line)
                if not match:
                    continue
                header = resolve(root, path, match.group(1))
                if header is None:
                    continue  # not a file of the tree (generated, or a system header)
                target = top_folder(root, header)
                if target == folder or "*" in allowed or target in allowed:
                    continue
                rel = os.path.relpath(path, root)
                may = ", ".join(sorted(allowed)) or "no other folder"
                problems.append(f"{rel}:{number}: {line.strip()}  -- {folder}/ may include "
                                f"{may}, not {target}/")
    for folder in sorted(unlisted):
        problems.append(f"{folder}/: has sources but no row in allowed_includes.txt")
    return problems


def self_test():
    """The check must see a forbidden include, and only that one."""
    table = {"low": set(), "high": {"low"}}
    with tempfile.TemporaryDirectory() as root:
        files = {
            "low/a.h": "#pragma once\n",
            "low/b.cpp": '#include "low/a.h"\n#include "a.h"\n#include <vector>\n',
            "high/c.h": '#include "low/a.h"\n',
            "low/bad.cpp": '#include "low/a.h"\n  #  include "high/c.h"\n',
            "stray/d.cpp": '#include "low/a.h"\n',
        }
        for rel, text in files.items():
            os.makedirs(os.path.join(root, os.path.dirname(rel)), exist_ok=True)
            with open(os.path.join(root, rel), "w", encoding="utf-8") as f:
                f.write(text)
        problems = check(root, table)
    expected_starts = ["low/bad.cpp:2: ", "stray/: has sources but no row"]
    if len(problems) != 2 or not all(
            p.startswith(s) for p, s in zip(problems, expected_starts)):
        print("self-test failed; the check reported:", *problems, sep="\n  ")
        return 1
    print("self-test passed")
    return 0


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", default=os.path.dirname(os.path.dirname(here)))
    parser.add_argument("--table", default=os.path.join(here, "allowed_includes.txt"))
    parser.add_argument("--self-test", action="store_true")
    args = parser.parse_args()
    if args.self_test:
        return self_test()
    problems = check(os.path.abspath(args.root), read_table(args.table))
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} include(s) break the folder layering "
              "(see tests/layering/allowed_includes.txt)")
        return 1
    print("every include keeps to the folder layering")
    return 0


if __name__ == "__main__":
    sys.exit(main())
