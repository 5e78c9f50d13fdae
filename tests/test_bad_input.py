"""Hostile and broken input, one table: each row is a command line, what is
typed on standard input and what the working directory holds; the tool
must answer with the expected exit status and a message holding the
expected words, and leave every index on both servers as it was (rows that
copy on purpose name the one index they create)."""

import os
import time
import uuid

import pytest

from helpers import (BIG, DELETE_QUESTION, MAPPINGS, MIGRATING_HEADER, MIGRATION_CANCELLED, PROGRESS_FILE, TIMING_GROUP,
                     TOO_BIG, workdir)

# One after another with the other timing-sensitive modules: it bounds how long
# the tool takes to give up.
pytestmark = pytest.mark.xdist_group(TIMING_GROUP)


@pytest.fixture(scope="module")
def world(es2, es7, nginx, fake):
    """Indices every row may touch, and the values its command line uses."""
    u = "t" + uuid.uuid4().hex[:10]
    w = {"u": u, "es2": es2.url, "es7": es7.url, "es7_address": es7.address, "fake": fake.url,
         "keep": u + "-keep", "tags": u + ".edge.morvanetags", "data_name": u + ".edge.morvane",
         "annotations": u + ".edge.morvaneannotations",
         "batch_name": u + ".batch.morvane",
         "self_signed": nginx.url("SELF_SIGNED", "https"),
         "untrusted": nginx.url("TLS", "https"), "tls_to_plain": "https://127.0.0.1:%d" % nginx.ports["BASIC7"],
         "basic7": nginx.url("BASIC7"), "bearer7": nginx.url("BEARER7")}
    w["data"] = u + "-d0-" + w["data_name"]
    w["batch"] = u + "-b0-" + w["batch_name"]
    try:
        es7.create_index(w["keep"], docs=[{"n": i} for i in range(3)])
        es2.create_index(w["tags"], docs=[{"name": "a"}, {"name": "b"}])
        es7.create_index(w["tags"], docs=[{"name": "a"}])
        es2.create_index(w["data"], docs=[{"timestamp": i, "numValue": i} for i in range(2)])
        es7.create_index(w["data"], docs=[{"timestamp": 0, "numValue": 0}])
        es2.create_index(w["batch"], docs=[{"timestamp": i, "numValue": i} for i in range(5)])
        yield w
    finally:
        for server in (es2, es7):
            server.request("DELETE", "/%s*" % u)


def snapshot(servers, prefix):
    """Every index under the prefix on both servers: documents, replicas, shards."""
    state = {}
    for server in servers:
        for name in server.indices(prefix + "*"):
            index = server.ok("GET", "/%s/_settings" % name)[name]["settings"]["index"]
            state[(server.generation, name)] = (server.count(name), index["number_of_replicas"],
                                                index["number_of_shards"])
    return state


# ---- working directories ----------------------------------------------------------

def linked(cwd, w):
    workdir(cwd)


def progress_file(content):
    def prepare(cwd, w):
        workdir(cwd)
        data = content(w) if callable(content) else content
        with open(os.path.join(cwd, PROGRESS_FILE), "wb") as f:
            f.write(data)
    return prepare


def progress_directory(cwd, w):
    workdir(cwd)
    os.mkdir(os.path.join(cwd, PROGRESS_FILE))


def progress_symlink_loop(cwd, w):
    workdir(cwd)
    os.symlink(PROGRESS_FILE, os.path.join(cwd, PROGRESS_FILE))


def mappings(file_name, content):
    """index_mappings with one file missing (None), a directory ("dir") or replaced."""
    def prepare(cwd, w):
        os.makedirs(os.path.join(cwd, "index_mappings"))
        for name in os.listdir(MAPPINGS):
            if name != file_name:
                os.symlink(os.path.join(MAPPINGS, name), os.path.join(cwd, "index_mappings", name))
        target = os.path.join(cwd, "index_mappings", file_name)
        if content == "dir":
            os.mkdir(target)
        elif content is not None:
            with open(target, "wb") as f:
                f.write(content)
    return prepare


ODD_LINES = lambda w: (b"\x00\xff\xfe binary\n" + b"x" * 100000 + b"\n\n  \r\n" + (w["data"] + " \n").encode() +
                       b"../../etc/passwd\n\xef\xbb\xbf" + w["data"].encode() + b"\n" + w["data"].upper().encode() +
                       b"\r\r\n" + b"no line break at the end")
RECORDED_CRLF = lambda w: b"junk \x01\r\n" + w["data"].encode() + b"\r\n\x00"

# Skipped phases keep names of the row's own: a run's lease covers them too.
OWN_FAMILIES = ["-a", "{annotations}", "-d", "{data_name}"]
MIGRATE_TAGS = ["migrate", "{es2}", "{es7}", "-t", "{tags}", *OWN_FAMILIES, "--new_tag_index_name", "{u}-newtag",
                "--skip_annotations", "--skip_data"]
MIGRATE_DATA = ["migrate", "{es2}", "{es7}", "-t", "{tags}", "-a", "{annotations}", "-d", "{data_name}", "--skip_tags",
                "--skip_annotations"]
MIGRATE_BATCH = ["migrate", "{es2}", "{es7}", "-t", "{tags}", "-a", "{annotations}", "-d", "{batch_name}",
                 "--skip_tags", "--skip_annotations"]


def row(name, args, status, words, stdin="", prepare=None, out=(), creates=None, marks=()):
    return pytest.param(args, stdin, status, words, prepare, out, creates, id=name, marks=marks)


ROWS = [
    # malformed and unsupported URLs
    row("url-without-scheme", ["info", "{es7_address}"], 1, ["Invalid host URL '{es7_address}'"]),
    row("url-ftp", ["list", "ftp://{es7_address}"], 1, ["Unsupported URL scheme", "only http and https"]),
    row("url-file", ["info", "file:///etc/passwd"], 1, ["Unsupported URL scheme"]),
    row("url-no-host", ["info", "http://"], 1, ["Invalid host URL"]),
    row("url-port-out-of-range", ["info", "http://127.0.0.1:99999"], 1, ["Invalid host URL"]),
    row("url-with-query", ["info", "http://{es7_address}/?pretty"], 1, ["a query or fragment is not allowed"]),
    row("url-with-space", ["info", "http://{es7_address} /"], 1, ["Invalid host URL"]),
    row("url-empty", ["delete", "", "{keep}", "-v", "3"], 1, ["Invalid host URL"], stdin="y\n"),
    row("url-bad-destination", MIGRATE_DATA[:2] + ["gopher://{es7_address}"] + MIGRATE_DATA[3:], 1,
        ["Unsupported URL scheme"], prepare=linked),
    # unreachable hosts
    row("host-refused", ["info", "http://127.0.0.1:1"], 1, ["info on http://127.0.0.1:1 failed", "connect"]),
    row("host-unknown", ["list", "http://no-such-host.invalid:9200"], 1, ["Could not resolve host"]),
    # TLS that does not verify, credentials that do not fit
    row("tls-self-signed", ["info", "{self_signed}"], 1, ["on {self_signed} failed", "self-signed certificate"]),
    row("tls-untrusted-authority", ["info", "{untrusted}"], 1, ["unable to get local issuer certificate"]),
    row("tls-to-plain-server", ["info", "{tls_to_plain}"], 1, ["on {tls_to_plain} failed", "SSL"]),
    row("basic-wrong-password", ["info", "{basic7}", "--basic_username", "operator", "--basic_password", "nope"],
        1, ["HTTP 401", "unable to authenticate user"]),
    row("bearer-missing", ["list", "{bearer7}"], 1, ["HTTP 401", "invalid bearer token"]),
    # servers that answer badly
    row("answer-html", ["info", "{fake}/html"], 1, ["on {fake}/html failed", "not JSON"]),
    row("answer-truncated-json", ["list", "{fake}/truncated"], 1, ["not JSON"]),
    row("answer-empty", ["info", "{fake}/empty"], 1, ["not JSON"]),
    row("answer-json-array", ["list", "{fake}/array"], 1, ["not a JSON object"]),
    row("answer-error-status-text", ["info", "{fake}/status"], 1, ["HTTP 500", "Internal failure in the gateway"]),
    row("answer-50-mb-not-json", ["info", "{fake}/huge"], 1, ["not JSON"]),
    row("answer-2-gib-announced", ["info", "{fake}/announced"], 1, ["transfer closed"]),
    row("answer-html-as-source", ["migrate", "{fake}/html", "{es7}", "-t", "{tags}", *OWN_FAMILIES], 1,
        ["info on {fake}/html failed", "not JSON"], prepare=linked),
    # progress files
    row("progress-directory", MIGRATE_DATA, 1, ["Cannot open progress file migration_progress.txt",
                                                "Is a directory"], prepare=progress_directory),
    row("progress-symlink-loop", MIGRATE_DATA, 1, ["migration_progress.txt", "Too many levels of symbolic links"],
        prepare=progress_symlink_loop),
    row("progress-odd-lines", MIGRATE_DATA, 1, [MIGRATION_CANCELLED], stdin="n\n",
        prepare=progress_file(ODD_LINES), out=[DELETE_QUESTION, "\n{data}\n"]),
    row("progress-recorded-crlf", MIGRATE_DATA, 0, [], prepare=progress_file(RECORDED_CRLF),
        out=[MIGRATING_HEADER + "\n"]),
    # mapping files
    row("mapping-missing", MIGRATE_TAGS, 1, ["Index mapping file not found", "v3_tag_mapping.json"],
        prepare=mappings("v3_tag_mapping.json", None)),
    row("mapping-empty", MIGRATE_TAGS, 1, ["v3_tag_mapping.json is not valid JSON"],
        prepare=mappings("v3_tag_mapping.json", b"")),
    row("mapping-not-json", MIGRATE_DATA, 1, ["v3_data_mapping.json is not valid JSON"],
        prepare=mappings("v3_data_mapping.json", b'{"properties": {"a": ')),
    row("mapping-directory", MIGRATE_TAGS, 1, ["v3_tag_mapping.json", "directory"],
        prepare=mappings("v3_tag_mapping.json", "dir")),
    # end of input at every question
    row("eof-delete", ["delete", "{es7}", "{keep}"], 1, ["standard input ended"]),
    row("eof-set-setting", ["set_setting", "{es7}", "number_of_replicas", "1", "-f", "{keep}"], 1,
        ["standard input ended"]),
    row("eof-migrate-tag-question", ["migrate", "{es2}", "{es7}", "-t", "{tags}", *OWN_FAMILIES,
                                     "--skip_annotations", "--skip_data"], 1, ["standard input ended"], prepare=linked),
    row("eof-migrate-family-question", MIGRATE_DATA, 1, ["standard input ended"], prepare=linked),
    # very large and negative numbers for every numeric option
    row("batch-size-negative", MIGRATE_BATCH + ["-n", "-5"], 0, [], prepare=linked, creates="{batch}"),
    row("batch-size-zero", MIGRATE_BATCH + ["-n", "0"], 0, [], prepare=linked, creates="{batch}"),
    row("batch-size-huge", MIGRATE_BATCH + ["-n", BIG], 0, [], prepare=linked, creates="{batch}"),
    row("batch-size-overflow", MIGRATE_BATCH + ["-n", TOO_BIG], 2, ["not a whole number"], prepare=linked),
    row("shards-negative", MIGRATE_TAGS + ["--number_of_shards", "-1"], 1, ["create_index", "number_of_shards"],
        prepare=linked),
    row("shards-huge", MIGRATE_TAGS + ["--number_of_shards", BIG], 1, ["create_index", "number_of_shards"],
        prepare=linked),
    row("replicas-negative", MIGRATE_TAGS + ["--number_of_replicas", "-1"], 1,
        ["create_index", "number_of_replicas"], prepare=linked),
    row("replicas-huge", MIGRATE_TAGS + ["--number_of_replicas", BIG], 1, ["create_index", "number_of_replicas"],
        prepare=linked),
    row("replicas-overflow", MIGRATE_TAGS + ["--number_of_replicas", TOO_BIG], 2, ["not a whole number"]),
    row("max-retries-negative", ["info", "{es7}", "--max_retries", "-1"], 1, ["max_retries must not be negative"]),
    row("max-retries-huge", ["info", "{es7}", "--max_retries", BIG], 0, [], out=['"cluster_name"']),
    row("max-retries-overflow", ["info", "{es7}", "--max_retries", TOO_BIG], 2, ["not a whole number"]),
    row("source-max-retries-negative", MIGRATE_DATA + ["--source_max_retries", "-3"], 1,
        ["max_retries must not be negative"], prepare=linked),
    row("timeout-negative", ["info", "{es7}", "--request_timeout", "-1"], 1, ["request_timeout must be greater"]),
    row("timeout-zero", ["list", "{es7}", "--request_timeout", "0"], 1, ["request_timeout must be greater"]),
    row("timeout-huge", ["info", "{es7}", "--request_timeout", "1e300"], 0, [], out=['"cluster_name"']),
    row("timeout-infinite", ["info", "{es7}", "--request_timeout", "1e999"], 2, ["not a real number"]),
    row("timeout-nan", ["info", "{es7}", "--request_timeout", "nan"], 2, ["not a real number"]),
    row("destination-timeout-negative", MIGRATE_DATA + ["--destination_request_timeout", "-0.5"], 1,
        ["request_timeout must be greater"], prepare=linked),
]


@pytest.mark.parametrize("args, stdin, status, words, prepare, out, creates", ROWS)
def test_bad_input_is_refused_cleanly_and_changes_nothing(es2, es7, world, tool, tmp_path, args, stdin, status, words,
                                                          prepare, out, creates):
    fill = lambda text: text.format(**world)
    cwd = str(tmp_path / "work")
    os.makedirs(cwd)
    if prepare:
        prepare(cwd, world)
    before = snapshot((es2, es7), world["u"])

    started = time.monotonic()
    result = tool(*[fill(a) for a in args], stdin=stdin, cwd=cwd, timeout=120)
    elapsed = time.monotonic() - started

    assert result.returncode == status, result
    message = result.stderr.splitlines()[-1] if result.stderr else ""
    if status == 1:
        assert message and not message.startswith("morvane_tool"), result.stderr
    for word in words:
        assert fill(word) in (message if status == 1 else result.stderr), (word, result.stderr)
    for word in out:
        assert fill(word) in result.stdout, (word, result.stdout)
    assert elapsed < 30, elapsed

    if creates:
        created = fill(creates)
        assert es7.count(created) == 5
        es7.delete(created)
    assert snapshot((es2, es7), world["u"]) == before
