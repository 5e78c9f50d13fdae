"""What the end-to-end tests share: the built binary, direct access to a
server, working directories, the index names of one test and a small
version 2 historian made from them, the migrate command line, the progress
file, the reading of the tool's output, document comparisons, and the
tool's messages that tests expect."""

import collections
import json
import math
import os
import re
import subprocess
import time
import urllib.error
import urllib.request

import pytest

# The tests run side by side under pytest-xdist (scripts/test: -n N --dist
# loadgroup): each test has its own index prefix and directories. A module
# whose tests measure time, hold the tool at a delay, kill processes or build
# shared files marks itself with one of these groups, whose tests then run
# one after another on one worker.
TIMING_GROUP = "timing"  # times, delays, signals, progress display
PACKAGE_GROUP = "package"  # builds dist/ once for the module
# Tests on multi-node clusters (they stop and start nodes) are marked
# `cluster`: they go to a group of their own and scripts/test runs them in a
# stage of their own, after the cluster's nodes are up.
CLUSTER_GROUP = "cluster"

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BINARY = os.environ.get("MORVANE_TOOL", os.path.join(ROOT, "build", "morvane_tool"))
MAPPINGS = os.path.join(ROOT, "index_mappings")
PROGRESS_FILE = "migration_progress.txt"
LOCK_FILE = PROGRESS_FILE + ".lock"

# ---- the tool's messages ------------------------------------------------------------

DELETE_HEADER = "The following indices will be deleted"
DELETE_QUESTION = "Confirm deletion? (y/n)"
SET_QUESTION = "Confirm modification? (y/n)"
MIGRATING_HEADER = "Migrating the following indices:"
UNKNOWN_STATE = "The following indices have an unknown migration state and must be deleted before resuming"
MIGRATION_CANCELLED = "User cancelled migration"
OPERATION_CANCELLED = "User cancelled operation"
UNSUPPORTED_VERSION = "Unspported Morvane version "

# A server address where nothing listens.
UNREACHABLE = "http://127.0.0.1:1"

# The largest value of a 64-bit integer, and one beyond it.
BIG = "9223372036854775807"
TOO_BIG = "99999999999999999999"

# A document that a test leaves where the tool must not write.
JUNK = {"junk": "left by someone else"}

# Samples stored without dynamic mapping, so that one index can hold every
# shape of "numValue", as version 2 historians did.
LOOSE_DATA_MAPPING = {"doc": {"dynamic": False}}

# Copies one index at a time, and two side by side.
JOBS = pytest.mark.parametrize("jobs", [[], ["--jobs", "2"]], ids=["one-at-a-time", "two-at-once"])


# ---- running the tool ---------------------------------------------------------------

def project_version():
    """The version the build was made with: the tool prints none of its own
    outside a report."""
    with open(os.path.join(ROOT, "CMakeLists.txt")) as f:
        return re.search(r"project\(morvane_tool VERSION ([0-9.]+)", f.read()).group(1)


def run_tool(*args, stdin="", cwd=None, timeout=300, env=None):
    """Runs the built binary; returns the CompletedProcess (text mode)."""
    return subprocess.run([BINARY, *[str(a) for a in args]], input=stdin, capture_output=True, text=True,
                          cwd=cwd, timeout=timeout, env=env)


def workdir(path, mappings=True):
    """Makes `path` a working directory for the tool, with the tool's
    index_mappings linked into it unless mappings is False."""
    os.makedirs(path, exist_ok=True)
    link = os.path.join(path, "index_mappings")
    if mappings and not os.path.lexists(link):
        os.symlink(MAPPINGS, link)
    return str(path)


# ---- a server -----------------------------------------------------------------------

class Server:
    """Direct access to one server, for arranging and checking state."""

    def __init__(self, url, generation):
        self.url = url
        self.generation = generation

    @property
    def address(self):
        """host:port, for URLs of other schemes or with credentials."""
        return self.url.split("://", 1)[1].rstrip("/")

    @property
    def version(self):
        """The Morvane version flag (-v) that speaks to this server."""
        return "2" if self.generation == 2 else "3"

    def request(self, method, path, body=None, ndjson=False):
        data = None
        headers = {}
        if body is not None:
            data = body.encode() if isinstance(body, str) else json.dumps(body).encode()
            headers["Content-Type"] = "application/x-ndjson" if ndjson else "application/json"
        req = urllib.request.Request(self.url + path, data=data, method=method, headers=headers)
        try:
            with urllib.request.urlopen(req, timeout=60) as resp:
                text = resp.read().decode()
                return resp.status, (json.loads(text) if text else None)
        except urllib.error.HTTPError as e:
            text = e.read().decode()
            try:
                return e.code, json.loads(text)
            except ValueError:
                return e.code, text

    def ok(self, method, path, body=None, ndjson=False):
        status, answer = self.request(method, path, body, ndjson)
        assert 200 <= status < 300, (method, path, status, answer)
        return answer

    def create_index(self, name, shards=1, replicas=0, aliases=None, docs=(), mappings=None):
        body = {"settings": {"number_of_shards": shards, "number_of_replicas": replicas}}
        if aliases:
            body["aliases"] = aliases
        if mappings:
            body["mappings"] = mappings
        self.ok("PUT", "/" + name, body)
        if docs:
            self.index_docs(name, docs)
        return name

    def index_docs(self, name, docs, raw=False):
        """Bulk-indexes documents; raw=True takes each document as JSON text."""
        action = {"index": {"_type": "doc"}} if self.generation == 2 else {"index": {}}
        lines = []
        for doc in docs:
            lines.append(json.dumps(action))
            lines.append(doc if raw else json.dumps(doc))
        answer = self.ok("POST", "/%s/_bulk?refresh=true" % name, "\n".join(lines) + "\n", ndjson=True)
        assert not answer["errors"], answer
        return answer

    def delete(self, expression):
        self.request("DELETE", "/" + expression)

    def exists(self, name):
        return self.request("HEAD", "/" + name)[0] == 200

    def indices(self, expression="*"):
        status, answer = self.request("GET", "/%s/_alias" % expression)
        return sorted(answer) if status == 200 else []

    def sources(self, name):
        """Every document body of an index, as parsed JSON."""
        self.ok("POST", "/%s/_refresh" % name)
        answer = self.ok("POST", "/%s/_search?size=10000" % name, {"sort": ["_doc"]})
        return [hit["_source"] for hit in answer["hits"]["hits"]]

    def raw_search(self, name):
        """The text of a search answer, unparsed, holding every document."""
        self.ok("POST", "/%s/_refresh" % name)
        with urllib.request.urlopen(self.url + "/%s/_search?size=10000" % name, timeout=60) as resp:
            return resp.read().decode()

    def count(self, name):
        self.ok("POST", "/%s/_refresh" % name)
        return self.ok("GET", "/%s/_count" % name)["count"]

    def aliases(self, name):
        return self.ok("GET", "/%s/_alias" % name)[name]["aliases"]

    def shards_and_replicas(self, name):
        index = self.ok("GET", "/%s/_settings" % name)[name]["settings"]["index"]
        return int(index["number_of_shards"]), int(index["number_of_replicas"])


# ---- the names of one test, and a historian made from them ---------------------------

class Names:
    """The tag, annotation and data names of one test, all under its prefix,
    and the servers it migrates between. Every family member starts with the
    prefix too, so the prefix clean-up removes it."""

    def __init__(self, unique, source, destination):
        self.prefix = unique
        self.source = source
        self.destination = destination
        self.tags = unique + ".edge.morvanetags"
        self.annotations = unique + ".edge.morvaneannotations"
        self.data = unique + ".edge.morvane"

    def annotation(self, part):
        return "%s-%s-%s" % (self.prefix, part, self.annotations)

    def datum(self, part):
        return "%s-%s-%s" % (self.prefix, part, self.data)

    def options(self):
        return ["-t", self.tags, "-a", self.annotations, "-d", self.data]


# As a Morvane 2 historian maps its samples: a value that is no number is kept
# in the document but not indexed.
DATA_MAPPING = {"doc": {"properties": {"numValue": {"type": "double", "ignore_malformed": True}}}}


class Historian:
    """A small Morvane version 2 historian made on the source server for one
    test: a tag definition index, annotation indices and data indices, every
    name under the test's prefix."""

    def __init__(self, es2, names, tags=100, annotations=(200,), data=(1000, 1000)):
        self.es2 = es2
        self.names = names
        self.tag_index = names.tags
        self.annotation_indices = [names.annotation("a%d" % i) for i in range(len(annotations))]
        self.data_indices = [names.datum("d%d" % i) for i in range(len(data))]
        self._create(self.tag_index, [{"name": "tag-%d" % i, "unit": "m", "seq": i} for i in range(tags)])
        for index, count in zip(self.annotation_indices, annotations):
            self._create(index, [{"timestamp": 1500000000000 + i, "text": "note %d of %s" % (i, index)}
                                 for i in range(count)])
        for index, count in zip(self.data_indices, data):
            self._create(index, [self._sample(index, i) for i in range(count)], DATA_MAPPING)

    @staticmethod
    def _sample(index, i):
        value = i * 0.25
        if i % 97 == 5:
            value = None
        elif i % 89 == 7:
            value = "n/a"
        return {"timestamp": 1500000000000 + i * 1000, "tag": index[-30:], "seq": i, "numValue": value}

    def _create(self, index, docs, mappings=None):
        self.es2.create_index(index, mappings=mappings)
        for start in range(0, len(docs), 2000):
            self.es2.index_docs(index, docs[start:start + 2000])

    @property
    def family_indices(self):
        return self.annotation_indices + self.data_indices

    def command(self, *extra, urls=None):
        return migrate_command(self.names, *extra, urls=urls)

    def migrate_data(self, cwd, destination, *extra):
        """Migrates the data family alone, to `destination`."""
        command = self.command("--skip_tags", "--skip_annotations", *extra, urls=(self.names.source, destination))
        return run_tool(*command[1:], cwd=cwd)

    def check_destination(self, es7, tags=True):
        """Every destination index holds exactly the transformed documents of
        its source index: none lost, none duplicated."""
        pairs = [(self.tag_index, lambda d: d)] if tags else []
        pairs += [(i, lambda d: d) for i in self.annotation_indices] + [(i, to_version_3) for i in self.data_indices]
        for index, transform in pairs:
            assert es7.exists(index), "%s was not migrated" % index
            want = canonical_docs(transform(d) for d in self.es2.sources(index))
            got = canonical_docs(es7.sources(index))
            assert len(got) == len(want), "%s holds %d documents, its source %d" % (index, len(got), len(want))
            assert got == want, "%s differs from its source" % index

    def check_recorded_once(self, cwd):
        content = progress_bytes(cwd)
        assert content is not None and content.endswith(b"\n"), content
        counts = collections.Counter(content.decode().splitlines())
        assert counts == collections.Counter(self.family_indices), counts


def samples(count, tag="s", start=0):
    return [{"timestamp": 1500000000000 + i * 1000, "tag": tag, "seq": i, "numValue": i * 0.5}
            for i in range(start, start + count)]


def created_indices(server, names):
    return server.indices(names.prefix + "*")


# ---- the migrate command line -------------------------------------------------------

def skipped_names(unique):
    """The tag and annotation options of a run that skips both phases: under
    the test's prefix all the same, since a run's lease covers every name it
    could write under, and a default name would be shared with other tests."""
    names = Names(unique, None, None)
    return ["-t", names.tags, "-a", names.annotations]


def migrate_command(names, *extra, urls=None):
    """The migrate command line for the test's names, between its servers
    unless `urls` gives (source, destination)."""
    source, destination = urls or (names.source, names.destination)
    return [BINARY, "migrate", source, destination, *names.options(), *[str(e) for e in extra]]


def migrate(tool, names, cwd, *extra, stdin="", source=None, destination=None):
    urls = (source or names.source, destination or names.destination)
    return tool(*migrate_command(names, *extra, urls=urls)[1:], stdin=stdin, cwd=cwd)


def interrupt_during_copy(names, cwd, index, server, total, sig, *extra, source=None):
    """Starts a migration, sends `sig` once the copy of `index` has begun
    writing, and returns (exit status, stdout lines, stderr)."""
    command = migrate_command(names, *extra, urls=(source or names.source, names.destination))
    process = subprocess.Popen(command, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True)
    try:
        deadline = time.monotonic() + 120
        seen = wait_for_line(process, migrating_line(total, index), deadline)
        wait_until_filling(server, index, deadline)
        process.send_signal(sig)
        out, err = process.communicate(timeout=60)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    return process.returncode, seen + out.splitlines(), err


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


def wait_for_text(process, wanted):
    """Reads the process's standard output until it ends with `wanted` (a
    question waits without a line end); returns everything read."""
    seen = ""
    while not seen.endswith(wanted):
        char = process.stdout.read(1)
        if not char:
            raise AssertionError("never saw %r; output: %r" % (wanted, seen))
        seen += char
    return seen


def wait_until_filling(server, name, deadline):
    """Waits until the destination index holds some documents."""
    while time.monotonic() < deadline:
        if server.exists(name):
            server.request("POST", "/%s/_refresh" % name)
            status, answer = server.request("GET", "/%s/_count" % name)
            if status == 200 and 0 < answer["count"]:
                return answer["count"]
        time.sleep(0.02)
    raise AssertionError("destination index %s never started filling" % name)


# ---- the progress file --------------------------------------------------------------

def progress_bytes(cwd):
    """The progress file's content, or None when there is none."""
    path = os.path.join(cwd, PROGRESS_FILE)
    if not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        return f.read()


def progress_lines(cwd):
    """The names the progress file records; the file must exist and end its
    last line."""
    content = progress_bytes(cwd)
    assert content is not None, "no progress file in %s" % cwd
    assert content == b"" or content.endswith(b"\n"), content
    return content.decode().splitlines()


def recorded(cwd):
    """The names the progress file records, none when there is no file."""
    content = progress_bytes(cwd)
    return [] if content is None else content.decode().splitlines()


def write_progress(cwd, content):
    with open(os.path.join(cwd, PROGRESS_FILE), "wb") as f:
        f.write(content)


# ---- the lease of a destination -----------------------------------------------------

LEASE_INDEX = ".morvane_tool_lease"
# What every lease document's path starts with.
LEASE_PATH = "/%s/_doc/" % LEASE_INDEX


def utc_text(seconds_from_now=0.0):
    """A time as a lease document holds it."""
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(time.time() + seconds_from_now))


def lease_id(name):
    """The id of the lease document of a destination name: its 64-bit FNV-1a
    hash in hex, as the tool computes it."""
    value = 0xcbf29ce484222325
    for byte in name.encode():
        value = ((value ^ byte) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return "%016x" % value


def lease(server, name):
    """The lease document of one destination name (its holder), or None when
    none is held."""
    status, answer = server.request("GET", LEASE_PATH + lease_id(name))
    if status == 404:
        return None
    assert status == 200, answer
    return answer["_source"]


def leases(server, names):
    """The lease documents held on the three destination names of a test, by
    name."""
    found = {name: lease(server, name) for name in (names.tags, names.annotations, names.data)}
    return {name: holder for name, holder in found.items() if holder is not None}


def write_lease(server, name, holder):
    """Writes the lease document of a name as another run would, whatever it
    held."""
    server.ok("PUT", LEASE_PATH + lease_id(name), dict(holder, name=name))


def remove_lease(server, under_directory):
    """Removes every lease document that names a directory under
    `under_directory`: a run killed outright leaves its leases for a minute,
    which would refuse the next test's runs on the same names."""
    status, _ = server.request("POST", "/%s/_refresh" % LEASE_INDEX)
    if status == 404:
        return
    answer = server.ok("GET", "/%s/_search?size=10000&seq_no_primary_term=true" % LEASE_INDEX)
    for hit in answer["hits"]["hits"]:
        directory = hit["_source"].get("directory", "")
        if isinstance(directory, str) and (directory + "/").startswith(under_directory.rstrip("/") + "/"):
            server.request("DELETE", "%s%s?if_seq_no=%d&if_primary_term=%d"
                           % (LEASE_PATH, hit["_id"], hit["_seq_no"], hit["_primary_term"]))


# ---- the tool's output --------------------------------------------------------------

def console_lines(text):
    """The lines of standard output, without any redraw of a progress display."""
    return [line for line in text.splitlines() if "\r" not in line and "\x1b" not in line]


SUMMARY = re.compile(r"^Migration complete: ([\d,]+) (?:index|indices) copied, ([\d,]+) skipped as already recorded, "
                     r"([\d,]+) documents? in (\d\d+):(\d\d):(\d\d) \(([\d,]+) docs/s\)"
                     # a run that took a second or more longer than its copies
                     r"(?:, \d\d+:\d\d:\d\d in all)?$")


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


# A line of a log: the time of day, the subject (an index, a family or the
# command) and what is said of it.
LOG_LINE = re.compile(r"^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d) (\S+): (.*)$")


# ---- documents ----------------------------------------------------------------------

def canonical_doc(doc):
    """One document as text that equal documents share."""
    return json.dumps(doc, sort_keys=True)


def canonical_docs(docs):
    """Documents as sorted canonical texts: equal for the same documents in
    any order, a duplicate counting twice."""
    return sorted(canonical_doc(d) for d in docs)


def to_version_3(sample):
    """A data sample as the migration must write it: a numValue that is not a
    number or a boolean is dropped."""
    sample = dict(sample)
    value = sample["numValue"]
    if not (isinstance(value, (bool, int)) or (isinstance(value, float) and not math.isnan(value))):
        del sample["numValue"]
    return sample
