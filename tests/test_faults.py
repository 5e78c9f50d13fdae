"""Faults during a migration, against the real servers: the tool killed at
any moment, a server that goes away, a slow server, documents that the
destination refuses. Whatever happens, a rerun completes and the
destination then holds every document exactly once."""

import os
import queue
import re
import signal
import socket
import subprocess
import threading
import time

import pytest

from helpers import (BINARY, DELETE_QUESTION, Historian, JOBS, MIGRATING_HEADER, PROGRESS_FILE, TIMING_GROUP, recorded,
                     skipped_names, wait_for_text, workdir)

# One after another with the other timing-sensitive modules: it cuts
# connections and kills processes at given points.
pytestmark = pytest.mark.xdist_group(TIMING_GROUP)

YES = "y\ny\ny\n"
PROGRESS_LINE = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \S+: .*\d+% \d+/\d+ ")
CONNECTION_LOST = re.compile(r"connection was lost|Empty reply from server|Connection reset|Broken pipe|Send failure|Recv failure|"
                             r"Couldn't connect|Failed to connect")


def run(command, cwd, stdin=YES, timeout=300):
    return subprocess.run(command, cwd=cwd, input=stdin, capture_output=True, text=True, timeout=timeout)


# ---- killed anywhere ----------------------------------------------------------

class Kill:
    """One moment at which to kill a run. `kind` is one of:
    line      the n-th stdout line of the run that matches `pattern`
    bulk      the n-th bulk request of the run, once it has reached the destination
    source    the n-th source request whose path holds `pattern` (and whose
              method is `method`, when given), once sent
    recorded  the progress file gaining a line."""

    def __init__(self, kind, n=1, pattern=None, method=None):
        self.kind, self.n, self.pattern, self.method = kind, n, pattern, method

    def __repr__(self):
        return "Kill(%s, %s, %r)" % (self.kind, self.n, self.pattern)


def run_and_kill(command, cwd, plan, source_proxy, destination_proxy):
    """Starts the command, SIGKILLs it at the planned moment; returns its exit status."""
    progress = os.path.join(cwd, PROGRESS_FILE)
    size_before = os.path.getsize(progress) if os.path.exists(progress) else 0
    killed = threading.Event()
    process = None

    def kill(_seen=None):
        if not killed.is_set():
            killed.set()
            process.send_signal(signal.SIGKILL)

    # The rule is in place before the run starts: the run's first requests
    # may well come before this thread gets to run again on a busy machine.
    rule = None
    if plan.kind == "bulk":
        rule = destination_proxy.add_rule("/_bulk", hook=lambda seen: seen == plan.n and kill())
    elif plan.kind == "source":
        rule = source_proxy.add_rule(plan.pattern, method=plan.method, hook=lambda seen: seen == plan.n and kill())
    with open(os.path.join(cwd, "stderr.log"), "ab") as stderr:
        process = subprocess.Popen(command, cwd=cwd, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=stderr,
                                   text=True)
    process.stdin.write(YES)
    process.stdin.close()
    lines = queue.Queue()
    threading.Thread(target=lambda: [lines.put(l) for l in process.stdout], daemon=True).start()
    matched = 0
    try:
        deadline = time.monotonic() + 120
        while process.poll() is None and not killed.is_set():
            assert time.monotonic() < deadline, "run never reached %r" % plan
            while not lines.empty():
                line = lines.get()
                if plan.kind == "line" and re.search(plan.pattern, line):
                    matched += 1
                    if matched == plan.n:
                        kill()
            if plan.kind == "recorded" and os.path.exists(progress) and os.path.getsize(progress) > size_before:
                kill()
            time.sleep(0.001)
        process.wait(timeout=60)
    finally:
        if rule is not None:
            (destination_proxy if plan.kind == "bulk" else source_proxy).remove_rule(rule)
        if process.poll() is None:
            process.kill()
            process.wait()
    return process.returncode


# Every fault below must leave the same clean state with one copy at a time and
# with two at once.


@JOBS
def test_killed_at_twenty_moments_the_reruns_lose_and_duplicate_nothing(es2, es7, unique, names, tmp_path, proxies,
                                                                        jobs):
    # Two copies of the same size started together also end together, so one
    # kill right after a progress line would find both recorded: two at once,
    # the sizes differ so that the copies end apart.
    data = (1400, 2600, 2000, 1400, 2600, 2000) if jobs else (2000,) * 6
    historian = Historian(es2, names, tags=300, annotations=(300, 300), data=data)
    cwd = workdir(tmp_path / "work")
    source, destination = proxies(es2), proxies(es7)
    command = historian.command("-n", 100, *jobs, urls=(source.url, destination.url))
    tag_line = r"^Migrating \d+ documents from %s to " % re.escape(historian.tag_index)
    # With -n 100 the tag definition index takes 3 bulk requests, each
    # annotation index 3 and each data index 20; recorded indices are skipped
    # by the reruns, the tag definition index is copied again by each.
    plans = [
        Kill("line", pattern=r"^Arguments:"),                         # before any request
        Kill("line", pattern=tag_line),                               # tag copy starting
        Kill("bulk", 2),                                              # inside a tag bulk request
        Kill("line", pattern="^%s$" % re.escape(MIGRATING_HEADER)),  # between phases
        Kill("source", 2, "/_settings"),                              # between indices
        Kill("bulk", 5),                                              # inside the first annotation index
        Kill("recorded"),                                             # right after a progress line
        Kill("bulk", 5),                                              # inside the second annotation index
        Kill("recorded"),
        Kill("line", 2, "^%s$" % re.escape(MIGRATING_HEADER)),       # data phase starting
        Kill("source", 3, "/_search", method="POST"),                 # a data index's first page
        Kill("bulk", 13),                                             # inside the first data index
        Kill("recorded"),
        Kill("bulk", 2),                                              # tag copy again
        Kill("bulk", 23),                                             # the last bulk of a data index
        Kill("recorded"),
        Kill("bulk", 10),
        Kill("recorded"),
        Kill("source", 1, "/_search/scroll", method="POST"),          # between two pages of the tag copy
        Kill("recorded"),
    ]
    assert len(plans) == 20
    failures, completed, trace = [], [], []  # trace: (plan, exit status, indices recorded after it)
    for number, plan in enumerate(plans, 1):
        # A rerun right after a kill may itself end in a run failure (the
        # server was still creating an index that the killed run asked for):
        # the user then simply runs the command again.
        for _ in range(3):
            status = run_and_kill(command, cwd, plan, source, destination)
            if status != 1:
                break
            failures.append(number)
        with open(os.path.join(cwd, "stderr.log")) as f:
            log = f.read()[-2000:]
        # The moments are counted for one index at a time; two at once need
        # fewer requests, so a late plan may find the run complete first.
        trace.append((number, status, len(recorded(cwd))))
        if jobs and status == 0:
            completed.append(number)
            continue
        assert status == -signal.SIGKILL, "run %d, %r ended by itself with status %s: %s" % (number, plan, status, log)
    # Told in full: a repr in the assertion would be cut short.
    assert len(failures) <= 5, "failed runs %s; (plan, status, recorded) %s; %s" % (failures, trace, log)
    assert len(completed) <= 4, "completed runs %s; (plan, status, recorded) %s" % (completed, trace)
    assert completed or len(recorded(cwd)) < len(historian.family_indices), "the kills left nothing to resume"

    final = run(command, cwd)
    assert final.returncode == 0, final.stderr
    historian.check_destination(es7)
    historian.check_recorded_once(cwd)


# ---- a server that goes away ----------------------------------------------------

@JOBS
@pytest.mark.parametrize("side, path, nth, operation", [
    ("destination", "/_bulk", 8, "bulk"),             # the fifth bulk request of the first data index
    ("source", "/_search/scroll", 3, "scan"),         # the second page of the first data index
])
def test_a_server_that_goes_away_ends_the_run_and_the_rerun_completes(es2, es7, unique, names, tmp_path, proxies, side,
                                                                      path, nth, operation, jobs):
    historian = Historian(es2, names, tags=100, annotations=(200,), data=(1000, 1000))
    cwd = workdir(tmp_path / "work")
    proxy = proxies(es7 if side == "destination" else es2)
    proxy.add_rule(path, method="POST", cut_at=nth)
    urls = (es2.url, proxy.url) if side == "destination" else (proxy.url, es7.url)
    result = run(historian.command("-n", 100, *jobs, urls=urls), cwd)

    assert proxy.stopped
    assert result.returncode == 1, result
    lines = result.stderr.splitlines()
    error = lines[-1]
    # Two at once, either data index may be the one under way, and the
    # second one's creation may be what the server's going away cut first.
    under_way = historian.data_indices[:2] if jobs else historian.data_indices[:1]
    operations = (operation, "create_index") if jobs and side == "destination" else (operation,)
    assert any(error.startswith("%s of '%s' on %s failed: " % (done, index, proxy.url))
               for index in under_way for done in operations), error
    assert CONNECTION_LOST.search(error), error
    closing = [i for i, line in enumerate(lines) if PROGRESS_LINE.search(line)]
    assert closing and closing[-1] < len(lines) - 1, result.stderr
    assert recorded(cwd) == historian.annotation_indices

    rerun = run(historian.command(), cwd)
    assert rerun.returncode == 0, rerun.stderr
    historian.check_destination(es7)
    historian.check_recorded_once(cwd)


@JOBS
@pytest.mark.parametrize("side, path", [
    pytest.param("source", "/_search/scroll"),
])
def test_an_answer_lost_after_the_server_acted_is_a_failure_never_a_resend(es2, es7, unique, names, tmp_path, proxies,
                                                                           side, path, jobs):
    # The server receives the request and acts on it; the connection then
    # drops before the answer is back. Sending it again would skip a page, so
    # the run must end instead. (A bulk whose answer is lost is not sent
    # again either, but its index is copied again: see below.)
    historian = Historian(es2, names, tags=0, annotations=(), data=(3000,))
    cwd = workdir(tmp_path / "work")
    proxy = proxies(es7 if side == "destination" else es2)
    proxy.add_rule(path, method="POST", drop_answer_at=1)
    urls = (es2.url, proxy.url) if side == "destination" else (proxy.url, es7.url)
    result = run(historian.command("--skip_tags", "--skip_annotations", "-n", 500, *jobs, urls=urls), cwd)

    # Nothing is sent twice. A copy writes over two connections, so the other
    # writer's batch may have gone out beside the one whose answer was lost.
    assert proxy.sent_again(path) == []
    assert proxy.count(path, "POST") == 1 or path == "/_bulk", proxy.requests
    assert result.returncode == 1, result
    assert "on %s failed: " % proxy.url in result.stderr, result.stderr
    assert recorded(cwd) == []
    rerun = run(historian.command("--skip_tags", "--skip_annotations"), cwd)
    assert rerun.returncode == 0, rerun.stderr
    historian.check_recorded_once(cwd)
    historian.check_destination(es7, tags=False)


COPIES_OF_AN_INDEX = 4  # k_copy_attempts


def bulk_bodies_per_copy(proxy, index):
    """The bodies of the bulk requests into `index`, one list per index of
    that name that the run created (each creation starts a list)."""
    copies = []
    for method, path, body in list(proxy.bodies):
        if method == "PUT" and path.split("?")[0] == "/" + index:
            copies.append([])
        elif method == "POST" and path.startswith("/%s/_bulk" % index):
            copies[-1].append(body)
    return copies


# The server receives a bulk request and writes its documents; the
# connection then drops before the answer is back. Sending it again could
# write its documents twice, so it is not: the index, created by this run, is
# deleted and copied again from the start, while the other copies go on. A
# copy that loses an answer every time ends the run once the index has been
# copied COPIES_OF_AN_INDEX times, recording nothing of it.
@JOBS
@pytest.mark.parametrize("lost", [1, COPIES_OF_AN_INDEX], ids=["once", "every-copy"])
def test_a_bulk_answer_lost_is_never_sent_again_its_index_is_copied_again(es2, es7, unique, names, tmp_path, proxies,
                                                                          lost, jobs):
    historian = Historian(es2, names, tags=0, annotations=(), data=(3000, 3000))
    first = historian.data_indices[0]
    cwd = workdir(tmp_path / "work")
    proxy = proxies(es7)
    # One bulk request per copy (3000 documents of a batch of 5000): the n-th
    # into the first index is its n-th copy's.
    for n in range(1, lost + 1):
        proxy.add_rule("/%s/_bulk" % first, method="POST", drop_answer_at=n)
    result = run(historian.command("--skip_tags", "--skip_annotations", "-n", 5000, *jobs, urls=(es2.url, proxy.url)),
                 cwd)

    copies = bulk_bodies_per_copy(proxy, first)
    copied = min(lost + 1, COPIES_OF_AN_INDEX)
    assert [len(bodies) for bodies in copies] == [1] * copied, proxy.requests
    assert proxy.count("/" + first, "DELETE") == copied - 1, proxy.requests
    for attempt in range(2, copied + 1):
        assert "Copying %s to %s again (attempt %d of %d): the answer of a bulk request was lost (bulk of '%s' on %s " \
               "failed: " % (first, first, attempt, COPIES_OF_AN_INDEX, first, proxy.url) in result.stderr, \
               result.stderr
    assert result.stdout.count("Migrating 3000 documents from %s to %s" % (first, first)) == copied, result.stdout
    if lost < COPIES_OF_AN_INDEX:
        assert result.returncode == 0, result.stderr
        historian.check_destination(es7, tags=False)
        historian.check_recorded_once(cwd)
        return
    assert result.returncode == 1, result
    error = result.stderr.splitlines()[-1]
    assert error.startswith("bulk of '%s' on %s failed: " % (first, proxy.url)), error
    assert CONNECTION_LOST.search(error), error
    assert error.endswith("; %s was copied %d times, and each copy lost the answer of a bulk request: run the same "
                          "command again once the destination's nodes answer steadily" % (first, COPIES_OF_AN_INDEX)), \
        error
    assert first not in recorded(cwd)
    if not jobs:
        assert recorded(cwd) == []
    rerun = run(historian.command("--skip_tags", "--skip_annotations"), cwd)
    assert rerun.returncode == 0, rerun.stderr
    historian.check_recorded_once(cwd)
    historian.check_destination(es7, tags=False)


# ---- a change whose answer is lost -----------------------------------------------

MAY_HAVE_BEEN_APPLIED = "; the change may have been applied on the server"


def replicas(es7, name):
    return es7.ok("GET", "/%s/_settings" % name)[name]["settings"]["index"]["number_of_replicas"]


# command, the request that makes the change, and whether the server then shows it
CHANGES = [
    ("delete", "DELETE", "", "delete_index", lambda es7, name: not es7.exists(name)),
    ("set_setting", "PUT", "/_settings", "put_settings", lambda es7, name: replicas(es7, name) == "0"),
]


@pytest.mark.parametrize("command, method, suffix, operation, changed", CHANGES, ids=[c[0] for c in CHANGES])
def test_a_change_whose_answer_was_lost_is_sent_once_and_may_have_been_applied(es7, unique, tool, proxies, command,
                                                                               method, suffix, operation, changed):
    name = es7.create_index(unique + "-change", replicas=1)
    proxy = proxies(es7)
    proxy.add_rule("/" + name + suffix, method=method, drop_answer_at=1)
    args = [proxy.url, name] if command == "delete" else [proxy.url, "number_of_replicas", "0", "-f", name]
    result = tool(command, *args, "--max_retries", "3", stdin="y\n")

    assert proxy.count("/" + name + suffix, method) == 1, proxy.requests
    assert result.returncode == 1, result
    error = result.stderr.splitlines()[-1]
    assert error.startswith("%s of '%s' on %s failed: " % (operation, name, proxy.url)), error
    assert error.endswith(MAY_HAVE_BEEN_APPLIED), error
    assert changed(es7, name)


def test_a_deletion_asked_by_a_migration_whose_answer_was_lost_is_sent_once(es2, es7, unique, names, tmp_path, proxies):
    # The tag definition index left at the destination is deleted by name
    # (the list form), once the question is answered.
    historian = Historian(es2, names, tags=3, annotations=(), data=(5,))
    es7.create_index(historian.tag_index)
    proxy = proxies(es7)
    proxy.add_rule("/" + historian.tag_index, method="DELETE", drop_answer_at=1)
    result = run(historian.command("--destination_max_retries", "3", urls=(es2.url, proxy.url)),
                 workdir(tmp_path / "w"))

    assert proxy.count("/" + historian.tag_index, "DELETE") == 1, proxy.requests
    assert result.returncode == 1, result
    error = result.stderr.splitlines()[-1]
    assert error.startswith("delete_index of '%s' on %s failed: " % (historian.tag_index, proxy.url)), error
    assert error.endswith(MAY_HAVE_BEEN_APPLIED), error
    assert not es7.exists(historian.tag_index)


def refused_connection(port, deadline):
    """Waits until the port refuses connections (a closed listener goes once no
    thread waits on it any more)."""
    while True:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
        except ConnectionRefusedError:
            return
        assert time.monotonic() < deadline, "port %d still accepts connections" % port
        time.sleep(0.02)


def test_a_change_that_could_not_connect_is_retried_and_not_applied(es7, unique, proxies):
    # The server goes away while the question waits: the deletion finds no
    # connection, so it never reached the server and is tried again.
    name = es7.create_index(unique + "-kept")
    proxy = proxies(es7)
    process = subprocess.Popen([BINARY, "delete", proxy.url, name, "--max_retries", "2"], stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        deadline = time.monotonic() + 30
        wait_for_text(process, DELETE_QUESTION)
        proxy.stop()
        refused_connection(proxy.port, deadline)
        out, err = process.communicate("y\n", timeout=60)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    assert process.returncode == 1, (out, err)
    error = err.splitlines()[-1]
    assert error.startswith("delete_index of '%s' on %s failed: " % (name, proxy.url)), error
    assert "Couldn't connect" in error and MAY_HAVE_BEEN_APPLIED not in error, error
    assert proxy.count("/" + name, "DELETE") == 0
    assert es7.exists(name)


# ---- a slow server --------------------------------------------------------------

@pytest.mark.parametrize("command, delay, options, status, attempts", [
    ("info", 2.0, ["--request_timeout", "0.5"], 1, 1),
    ("info", 2.0, ["--request_timeout", "0.5", "--max_retries", "2"], 1, 1),
    ("info", 2.0, ["--request_timeout", "0.5", "--retry_on_timeout", "--max_retries", "2"], 1, 3),
    ("info", 2.0, ["--request_timeout", "0.5", "--retry_on_timeout", "--max_retries", "0"], 1, 1),
    ("info", 2.0, ["--request_timeout", "0.5", "--retry_on_timeout=no", "--max_retries", "2"], 1, 1),
    ("info", 2.0, ["--request_timeout", "0.5", "--retry_on_timeout=ON", "--max_retries", "2"], 1, 3),
    ("list", 2.0, ["--request_timeout", "0.5", "--retry_on_timeout", "--max_retries", "1"], 1, 2),
    ("info", 0.3, ["--request_timeout", "3", "--retry_on_timeout", "--max_retries", "2"], 0, 1),
])
def test_a_request_slower_than_the_time_out_is_retried_as_often_as_asked(es7, tool, proxies, command, delay, options,
                                                                         status, attempts):
    proxy = proxies(es7)
    proxy.add_rule("/", delay=delay)
    started = time.monotonic()
    result = tool(command, proxy.url, *options)
    assert result.returncode == status, result
    assert proxy.count("/") == attempts, proxy.requests
    if status:
        assert re.fullmatch(r"(info|get_alias of '\*') on %s failed: .*timed out.*\n"
                            % re.escape(proxy.url), result.stderr), result.stderr
    else:
        assert '"cluster_name"' in result.stdout
    assert time.monotonic() - started < attempts * delay + 5


@pytest.mark.parametrize("side, path, options", [
    ("destination", "/_bulk", ["--destination_request_timeout", "3", "--destination_retry_on_timeout",
                               "--destination_max_retries", "2"]),
    ("source", "/_search/scroll", ["--source_request_timeout", "3", "--source_retry_on_timeout",
                                   "--source_max_retries", "2"]),
])
def test_a_timed_out_bulk_write_or_scroll_page_is_never_sent_twice(es2, es7, unique, names, tmp_path, proxies, side,
                                                                   path, options):
    historian = Historian(es2, names, tags=0, annotations=(), data=(50, 50))
    cwd = workdir(tmp_path / "work")
    proxy = proxies(es7 if side == "destination" else es2)
    # Far longer than the time-out, which leaves room for the other requests
    # of a loaded server.
    proxy.add_rule(path, method="POST", delay=10.0)
    urls = (es2.url, proxy.url) if side == "destination" else (proxy.url, es7.url)
    result = run(historian.command("--skip_tags", "--skip_annotations", *options, urls=urls), cwd)

    assert result.returncode == 1, result
    operation = "bulk" if side == "destination" else "scan"
    assert re.search(r"^%s of '%s' on %s failed: .*timed out"
                     % (operation, re.escape(historian.data_indices[0]), re.escape(proxy.url)), result.stderr, re.M), \
        result.stderr
    assert proxy.count(path, "POST") == 1, proxy.requests
    assert recorded(cwd) == []
    assert not es7.exists(historian.data_indices[1])


# ---- documents the destination refuses ------------------------------------------

def test_documents_that_do_not_fit_the_mapping_end_the_run_with_index_count_and_reason(es2, es7, unique, tmp_path,
                                                                                       tool):
    # The source does not map the field, so it holds "attr" both as an object
    # and as text; the destination maps it from the first document, an object.
    first = es2.create_index(unique + "-d0-" + unique + ".edge.morvane", mappings={"doc": {"dynamic": False}})
    second = es2.create_index(unique + "-d1-" + unique + ".edge.morvane")
    docs = [{"timestamp": 1500000000000 + i, "numValue": i, "seq": i} for i in range(20)]
    for i in range(3):
        docs[i]["attr"] = {"unit": "m", "scale": i}
    for i in (5, 9, 12, 17):
        docs[i]["attr"] = "plain text %d" % i
    es2.index_docs(first, docs)
    es2.index_docs(second, [{"timestamp": 1, "numValue": 1}])
    cwd = workdir(tmp_path / "work")

    result = tool("migrate", es2.url, es7.url, "-d", unique + ".edge.morvane", *skipped_names(unique), "--skip_tags",
                  "--skip_annotations", "-n", 1000, cwd=cwd)
    assert result.returncode == 1, result
    error = result.stderr.splitlines()[-1]
    assert error.startswith("bulk of '%s' on %s failed: 4 documents were refused by the "
                            "server, first reason: " % (first, es7.url)), error
    assert "mapper_parsing_exception" in error and "attr" in error, error
    assert recorded(cwd) == []
    assert es7.count(first) == 16
    assert not es7.exists(second)
