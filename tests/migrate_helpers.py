"""Helpers shared by the migrate tests: working directories, the command
line, the progress file and document comparisons."""

import json
import math
import os
import re
import subprocess
import time
import urllib.request

from conftest import BINARY, ROOT

PROGRESS_FILE = "migration_progress.txt"
MAPPINGS = os.path.join(ROOT, "index_mappings")


def workdir(path, mappings=True):
    """Makes `path` a working directory for the tool, with the tool's
    index_mappings linked into it unless mappings is False."""
    os.makedirs(path, exist_ok=True)
    if mappings:
        os.symlink(MAPPINGS, os.path.join(path, "index_mappings"))
    return path


class Names:
    """The tag, annotation and data names of one test, all under its prefix.
    Every family member starts with the prefix too, so the prefix clean-up
    removes it."""

    def __init__(self, unique):
        self.prefix = unique
        self.tags = unique + ".edge.morvanetags"
        self.annotations = unique + ".edge.morvaneannotations"
        self.data = unique + ".edge.morvane"

    def annotation(self, part):
        return "%s-%s-%s" % (self.prefix, part, self.annotations)

    def datum(self, part):
        return "%s-%s-%s" % (self.prefix, part, self.data)

    def options(self):
        return ["-t", self.tags, "-a", self.annotations, "-d", self.data]


def migrate(tool, names, cwd, *extra, stdin="", source="http://127.0.0.1:9202", destination="http://127.0.0.1:9207"):
    return tool("migrate", source, destination, *names.options(), *[str(e) for e in extra], stdin=stdin, cwd=cwd)


def migrate_command(names, *extra, source="http://127.0.0.1:9202"):
    return [BINARY, "migrate", source, "http://127.0.0.1:9207", *names.options(), *[str(e) for e in extra]]


def console_lines(text):
    """The lines of standard output, without any redraw of a progress display."""
    return [line for line in text.splitlines() if "\r" not in line and "\x1b" not in line]


SUMMARY = re.compile(r"^Migration complete: ([\d,]+) (?:index|indices) copied, ([\d,]+) skipped as already recorded, "
                     r"([\d,]+) documents? in (\d\d+):(\d\d):(\d\d) \(([\d,]+) docs/s\)$")


def summary(result):
    """The summary a migration ends with, as (copied, skipped, documents,
    seconds, rate); it is the last line of standard output, and only a run
    that succeeded prints it."""
    lines = console_lines(result.stdout)
    found = [SUMMARY.match(line) for line in lines]
    if result.returncode != 0:
        assert not any(found), result.stdout
        return None
    assert found and found[-1], result.stdout
    assert not any(found[:-1]), result.stdout
    numbers = [int(g.replace(",", "")) for g in found[-1].groups()]
    copied, skipped, documents, hours, minutes, seconds, rate = numbers
    return copied, skipped, documents, hours * 3600 + minutes * 60 + seconds, rate


def after_echo(result):
    """The console lines that follow the echo line, up to the summary."""
    lines = console_lines(result.stdout)
    assert lines, result
    return lines[1:-1] if summary(result) else lines[1:]


def migrating_line(count, name):
    return "Migrating %d documents from %s to %s" % (count, name, name)


def progress_bytes(cwd):
    path = os.path.join(cwd, PROGRESS_FILE)
    if not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        return f.read()


def progress_lines(cwd):
    content = progress_bytes(cwd)
    assert content is not None, "no progress file in %s" % cwd
    assert content == b"" or content.endswith(b"\n"), content
    return content.decode().splitlines()


def write_progress(cwd, content):
    with open(os.path.join(cwd, PROGRESS_FILE), "wb") as f:
        f.write(content)


def canonical(doc):
    return json.dumps(doc, sort_keys=True)


def multiset(docs):
    return sorted(canonical(d) for d in docs)


def transform(doc):
    """The version 3 form of a version 2 data sample."""
    doc = dict(doc)
    value = doc["numValue"]
    usable = isinstance(value, (bool, int)) or (isinstance(value, float) and not math.isnan(value))
    if not usable:
        del doc["numValue"]
    return doc


def samples(count, tag="s", start=0):
    return [{"timestamp": 1500000000000 + i * 1000, "tag": tag, "seq": i, "numValue": i * 0.5}
            for i in range(start, start + count)]


def aliases(server, name):
    return server.ok("GET", "/%s/_alias" % name)[name]["aliases"]


def shards_and_replicas(server, name):
    index = server.ok("GET", "/%s/_settings" % name)[name]["settings"]["index"]
    return int(index["number_of_shards"]), int(index["number_of_replicas"])


def raw_search(server, name):
    """The text of a search answer, unparsed, holding every document."""
    server.ok("POST", "/%s/_refresh" % name)
    with urllib.request.urlopen(server.url + "/%s/_search?size=10000" % name, timeout=60) as resp:
        return resp.read().decode()


def created_indices(server, names):
    return server.indices(names.prefix + "*")


def wait_for_line(process, wanted, deadline):
    """Reads lines of the process's standard output until one equals `wanted`;
    returns every line read."""
    seen = []
    while time.monotonic() < deadline:
        line = process.stdout.readline()
        if not line:
            break
        seen.append(line.rstrip("\n"))
        if seen[-1] == wanted:
            return seen
    raise AssertionError("never saw %r; output: %r" % (wanted, seen))


def wait_until_filling(server, name, total, deadline):
    """Waits until the destination index holds some, but not all, documents."""
    while time.monotonic() < deadline:
        if server.exists(name):
            server.request("POST", "/%s/_refresh" % name)
            status, answer = server.request("GET", "/%s/_count" % name)
            if status == 200 and 0 < answer["count"]:
                return answer["count"]
        time.sleep(0.02)
    raise AssertionError("destination index %s never started filling" % name)


def interrupt_during_copy(names, cwd, index, server, total, sig, *extra, source="http://127.0.0.1:9202"):
    """Starts a migration, sends `sig` once the copy of `index` has begun
    writing, and returns (exit status, stdout lines, stderr)."""
    process = subprocess.Popen(migrate_command(names, *extra, source=source), cwd=cwd, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        deadline = time.monotonic() + 120
        seen = wait_for_line(process, migrating_line(total, index), deadline)
        wait_until_filling(server, index, total, deadline)
        process.send_signal(sig)
        out, err = process.communicate(timeout=60)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    return process.returncode, seen + out.splitlines(), err

