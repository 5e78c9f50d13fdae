#!/usr/bin/env python3
"""Regenerates the generated blocks of the documents from the current build:
every subcommand's --help (doc/reference.md), and the examples (doc/manual.md,
doc/troubleshooting.md), run for real against the local servers (seeded with
the demo historian).

  scripts/update_docs.py                rewrite every block
  scripts/update_docs.py --help-blocks  rewrite the --help blocks only (no server needed)
  scripts/update_docs.py --check        exit 1 when a --help block is out of date, or an
                                        example is missing from the documents or unknown
"""

import os
import re
import subprocess
import sys

import ports
import cutover_example

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TOOL = os.path.join(ROOT, "build", "morvane_tool")
# Every document that may hold a generated block.
DOCUMENTS = [os.path.join(ROOT, name) for name in
             ("README.md", "doc/manual.md", "doc/troubleshooting.md", "doc/reference.md")]
ES2, ES7 = ports.url("es24"), ports.url("es7")
SUBCOMMANDS = ["info", "list", "migrate", "delete", "read_test", "get_setting", "set_setting", "verify"]

# name -> (shell command shown, stdin)
NAMES = "-t demo.edge.morvanetags -a demo.edge.morvaneannotations -d demo.edge.morvane"
EXAMPLES = {
    "info": ("morvane_tool info %s" % ES7, ""),
    "info-v2": ("morvane_tool info -v 2 %s" % ES2, ""),
    "migrate": ("morvane_tool migrate %s %s %s" % (ES2, ES7, NAMES), ""),
    "list": ("morvane_tool list -a -f '*demo.edge.morvane*' %s" % ES7, ""),
    "list-v2": ("morvane_tool ls -v 2 -f '*demo.edge.morvane' %s" % ES2, ""),
    "resume": ("morvane_tool migrate --skip_tags %s %s %s" % (ES2, ES7, NAMES), ""),
    "verify": ("morvane_tool verify --content %s %s %s" % (ES2, ES7, NAMES), ""),
    "get": ("morvane_tool get_setting %s number_of_replicas -f '*demo.edge.morvane'" % ES7, ""),
    "set": ("morvane_tool set_setting %s number_of_replicas 0 -f '*demo.edge.morvaneannotations'" % ES7, "y\n"),
    "delete": ("morvane_tool delete %s '2026.12.0*.demo.edge.morvane'" % ES7, "n\n"),
    "read_test": ("morvane_tool read_test -v 2 -d demo.edge.morvane %s" % ES2, ""),
    "unreachable": ("morvane_tool info http://127.0.0.1:9299", ""),
}


def run(args, stdin="", cwd=ROOT):
    # One stream, as a terminal or a log shows the two interleaved.
    proc = subprocess.run(args, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, cwd=cwd)
    return proc.stdout, proc.returncode


def help_block(sub):
    text, _ = run([TOOL] + ([sub] if sub else []) + ["--help"])
    return "```\n$ morvane_tool %s--help\n%s```" % (sub + " " if sub else "", text)


def example_block(name, work):
    command, stdin = EXAMPLES[name]
    args = ["sh", "-c", command.replace("morvane_tool", TOOL, 1)]
    text, status = run(args, stdin, cwd=work)
    shown = command if not stdin else "echo %s | %s" % (stdin.strip(), command)
    return "```\n$ %s\n%s%s```" % (shown, text, "" if status == 0 else "(exit status %d)\n" % status)


def replace_blocks(text, kind, make):
    pattern = re.compile(r"(<!-- %s:([\w-]*) -->\n)(.*?)(<!-- /%s -->)" % (kind, kind), re.S)
    return pattern.sub(lambda m: m.group(1) + make(m.group(2)) + "\n" + m.group(4), text)


def read_documents():
    texts = {}
    for path in DOCUMENTS:
        with open(path) as f:
            texts[path] = f.read()
    return texts


def write_documents(texts):
    for path, text in texts.items():
        with open(path, "w") as f:
            f.write(text)


def example_names(texts):
    pattern = re.compile(r"<!-- example:([\w-]*) -->")
    return [name for text in texts.values() for name in pattern.findall(text)]


def check(texts):
    """The --help blocks as the build prints them, and every example made
    shown once: a block left behind when a section moves fails here."""
    faults = []
    for path, text in texts.items():
        if replace_blocks(text, "help", help_block) != text:
            faults.append("%s: the --help blocks are out of date; run scripts/update_docs.py --help-blocks" %
                          os.path.relpath(path, ROOT))
    shown = example_names(texts)
    made = set(EXAMPLES) | set(cutover_example.NAMES)
    for name in sorted(made):
        if shown.count(name) != 1:
            faults.append("example %s is shown %d times in the documents, not once" % (name, shown.count(name)))
    for name in sorted(set(shown) - made):
        faults.append("example %s is shown in the documents but made by nothing" % name)
    if not any("<!-- help:" in text for text in texts.values()):
        faults.append("no document holds the --help blocks")
    if faults:
        sys.exit("\n".join(faults))


def make_examples():
    work = os.path.join(ROOT, "build", "readme")
    subprocess.run(["rm", "-rf", work], check=True)
    os.makedirs(work)
    os.symlink(os.path.join(ROOT, "index_mappings"), os.path.join(work, "index_mappings"))
    subprocess.run([sys.executable, os.path.join(ROOT, "scripts", "seed_demo.py"), ES2, ES7], check=True)
    order = ["info", "info-v2", "migrate", "list", "list-v2", "resume", "verify", "get", "set", "delete", "read_test",
             "unreachable"]
    made = {name: example_block(name, work) for name in order}
    # The cutover sequence runs in a directory of its own: its progress file
    # belongs to another historian.
    cutover_work = os.path.join(ROOT, "build", "readme-cutover")
    subprocess.run(["rm", "-rf", cutover_work], check=True)
    os.makedirs(cutover_work)
    os.symlink(os.path.join(ROOT, "index_mappings"), os.path.join(cutover_work, "index_mappings"))
    made.update(cutover_example.blocks(TOOL, cutover_work, ES2, ES7))
    return made


def main():
    texts = read_documents()
    if "--check" in sys.argv:
        check(texts)
        return
    texts = {path: replace_blocks(text, "help", help_block) for path, text in texts.items()}
    if "--help-blocks" not in sys.argv:
        made = make_examples()
        texts = {path: replace_blocks(text, "example", lambda name: made[name]) for path, text in texts.items()}
    write_documents(texts)


main()
