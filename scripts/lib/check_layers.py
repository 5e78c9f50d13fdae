#!/usr/bin/env python3
"""Checks the include rule of ARCHITECTURE.md: a lower layer never includes a
higher one. From the bottom: the transport, the client, the migration and
verify, the handlers, the command line. The small shared pieces flat at src/
may be included from any layer; each ranks as high as the highest thing it
includes, so a transport file cannot reach the client through one of them.
Prints every include that breaks the rule and exits 1 when there is one."""
import pathlib
import re
import sys

LAYERS = ["transport", "client", "migration", "handlers", "command line"]
COMMAND_LINE = {"morvane_tool.cpp", "command_line", "subcommand_table"}
HANDLERS = {"migrate/migrate", "verify/verify"}


def stem(path):
    name = str(path)
    for suffix in ("_test.cpp", ".cpp", ".h"):
        if name.endswith(suffix):
            return name[: -len(suffix)]
    return name


def fixed_layer(rel):
    """The layer of a file by its place, or None for a shared piece."""
    top = rel.parts[0] if len(rel.parts) > 1 else ""
    if top == "docs" or stem(rel) in COMMAND_LINE or str(rel) in COMMAND_LINE:
        return 4
    if top == "commands" or stem(rel) in HANDLERS:
        return 3
    if top in ("migrate", "verify"):
        return 2
    if top == "client":
        return 1
    if top in ("transport", "testing"):
        return 0
    return None


def main():
    root = pathlib.Path(__file__).resolve().parents[2] / "src"
    include = re.compile(r'^#include "([^"]+)"', re.M)
    files = {p.relative_to(root): include.findall(p.read_text())
             for p in root.rglob("*") if p.suffix in (".h", ".cpp")}
    rank = {rel: fixed_layer(rel) for rel in files}
    shared = [rel for rel, layer in rank.items() if layer is None]
    for rel in shared:
        rank[rel] = 0
    changed = True
    while changed:
        changed = False
        for rel in shared:
            high = max([rank.get(pathlib.Path(i), 0) for i in files[rel]] + [0])
            if high > rank[rel]:
                rank[rel], changed = high, True
    broken = []
    for rel, includes in sorted(files.items()):
        if rel in shared:
            continue
        for name in includes:
            target = pathlib.Path(name)
            if target not in files:
                broken.append(f"src/{rel}: includes {name}, which is not under src/")
            elif rank[target] > rank[rel]:
                broken.append(f"src/{rel} ({LAYERS[rank[rel]]}) includes {name} ({LAYERS[rank[target]]})")
    for line in broken:
        print(line)
    if broken:
        print("layers: a lower layer includes a higher one (ARCHITECTURE.md, Layers)")
        return 1
    print(f"== layers ({len(files)} files): every include points down or sideways")
    return 0


if __name__ == "__main__":
    sys.exit(main())
