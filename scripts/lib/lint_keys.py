#!/usr/bin/env python3
"""Prints "UNIT KEY" for each unit named on standard input: the key of what
clang-tidy's verdict on that unit depends on. That is the shared part given
as the first argument (clang-tidy's version, the library packages,
.clang-tidy), the unit's own compile command (this clone's path and the
tree's own name left out, so that every clone and tree shares the results),
and the text of the unit and of every
project header it includes, directly or through another. A unit is analysed
again once any of these changes, and only then: a header change reaches the
units that include it, not the whole tree."""
import hashlib
import json
import os
import re
import sys

INCLUDE = re.compile(rb'^\s*#\s*include\s+"([^"]+)"', re.M)


def project_headers(path, roots, seen):
    """Every project file that `path` includes, directly or not."""
    with open(path, "rb") as source:
        text = source.read()
    for name in INCLUDE.findall(text):
        name = name.decode()
        for root in [os.path.dirname(path)] + roots:
            candidate = os.path.normpath(os.path.join(root, name))
            if os.path.isfile(candidate):
                if candidate not in seen:
                    seen.add(candidate)
                    project_headers(candidate, roots, seen)
                break
    return seen


def main():
    shared, build_dir = sys.argv[1], sys.argv[2]
    here = os.getcwd()
    # Every tree's commands are keyed as build/'s would be.
    tree = os.path.abspath(build_dir)
    with open(os.path.join(build_dir, "compile_commands.json")) as commands:
        by_file = {os.path.relpath(entry["file"], here): entry for entry in json.load(commands)}
    roots = ["src"]
    for unit in sys.stdin.read().split():
        digest = hashlib.sha256(shared.encode())
        entry = by_file.get(unit, {})
        command = json.dumps(entry, sort_keys=True).replace(tree, os.path.join(here, "build"))
        digest.update(command.replace(here, ".").encode())
        for path in [unit] + sorted(project_headers(unit, roots, set())):
            digest.update(b"\0" + path.encode() + b"\0")
            with open(path, "rb") as text:
                digest.update(text.read())
        print(unit, digest.hexdigest())


if __name__ == "__main__":
    main()
