"""What a migration records, and when it may not: a copy whose index gained a
document from someone else, copies still under way when another copy
failed, a name that could not be written whole, and progress files that are
no regular files. Also that copies under --jobs really run side by side."""

import json
import os
import resource
import signal
import stat
import subprocess
import threading
import time

import pytest

from helpers import (JOBS, JUNK, LOCK_FILE, PROGRESS_FILE, TIMING_GROUP, migrate, migrate_command, progress_bytes,
                     progress_lines, samples)

# One after another with the other timing-sensitive modules: its proxies slow
# requests and its threads meet at a barrier.
pytestmark = [pytest.mark.pairs, pytest.mark.xdist_group(TIMING_GROUP)]

REFUSAL = json.dumps({"error": {"type": "illegal_argument_exception", "reason": "refused on purpose by the test"},
                      "status": 400}).encode()


def wait_until(condition, what, seconds=60):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("never happened: " + what)
        time.sleep(0.01)


# ---- verified before recorded --------------------------------------------------------

@JOBS
def test_an_index_that_gained_a_document_during_its_copy_is_not_recorded(es2, es7, unique, cwd, names, tool,
                                                                         proxies, jobs):
    index = names.datum("a")
    es2.create_index(index, docs=samples(1000, tag="a"))
    destination = proxies(es7)

    def another_client_writes(seen):
        # Before the first batch is forwarded: the copy cannot end before
        # the document is in.
        if seen == 1:
            es7.index_docs(index, [JUNK])

    destination.add_rule("/%s/_bulk" % index, hook_before=another_client_writes)
    result = migrate(tool, names, cwd, "--skip_tags", "--skip_annotations", "-n", 100, *jobs,
                     destination=destination.url)
    assert result.returncode == 1, result
    assert ("The index %s at %s holds 1001 documents after the copy, but 1000 were sent" % (index, destination.url)
            in result.stderr), result.stderr
    assert progress_bytes(cwd) == b""


def test_a_failure_under_jobs_stops_the_copy_beside_it_and_begins_no_other(es2, es7, unique, cwd, names, tool,
                                                                           proxies):
    under_way, failing, last = names.datum("a"), names.datum("b"), names.datum("c")
    for index in (under_way, failing, last):
        es2.create_index(index, docs=samples(3000, tag=index))
    destination = proxies(es7)
    destination.add_rule("/%s/_bulk" % under_way, delay=0.05)  # 30 requests: 1.5 s at least
    answered = []

    def refuse_the_second(method, path, body):
        answered.append(path)
        if len(answered) == 2:
            # Refused while the other copy is surely under way.
            wait_until(lambda: destination.count("/%s/_bulk" % under_way, "POST") >= 3, "the other copy writing")
            return 400, REFUSAL
        return destination.forward(method, path, body, "application/x-ndjson")

    destination.add_rule("/%s/_bulk" % failing, respond=refuse_the_second)
    result = migrate(tool, names, cwd, "--skip_tags", "--skip_annotations", "--jobs", 2, "-n", 100,
                     destination=destination.url)
    assert result.returncode == 1, result
    assert "refused on purpose by the test" in result.stderr and failing in result.stderr, result.stderr
    # Nothing was verified before the failure, so nothing is recorded; the
    # copy under way stopped, and the last index, at most created ahead, was
    # never written and was removed again.
    assert progress_bytes(cwd) == b""
    assert destination.count("/%s/_bulk" % under_way, "POST") < 30
    assert destination.count("/%s/_bulk" % last, "POST") == 0
    assert not es7.exists(last)


# ---- a record that cannot be written whole -------------------------------------------

def test_a_name_that_cannot_be_written_whole_is_undone_and_the_run_fails(es2, es7, unique, cwd, names):
    annotation, datum = names.annotation("x"), names.datum("x")
    assert annotation.startswith(datum)
    es2.create_index(annotation, docs=[{"timestamp": 1, "text": "note"}])
    es2.create_index(datum, docs=samples(5, tag="x"))

    # The signature's record goes first and whole (name, tab, a 22-letter
    # uuid, '/', 32 hexadecimal digits, line feed): the limit on a file's
    # size lets it through, and an earlier line in the progress file leaves
    # room there for the annotation's name as far as the data index's name.
    limit = len(annotation) + 1 + 22 + 1 + 32 + 1
    earlier = ("z" * (limit - len(datum) - 1) + "\n").encode()
    with open(os.path.join(cwd, PROGRESS_FILE), "wb") as f:
        f.write(earlier)

    def full_after_the_data_name():
        # As a full disk: every write past the limit fails.
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, resource.RLIM_INFINITY))

    result = subprocess.run(migrate_command(names, "--skip_tags"), cwd=cwd, capture_output=True, text=True,
                            timeout=120, preexec_fn=full_after_the_data_name)
    assert result.returncode == 1, result
    assert result.stderr.splitlines()[-1] == (
        "Cannot record %s in progress file %s: File too large" % (annotation, PROGRESS_FILE)), result.stderr
    assert progress_bytes(cwd) == earlier
    assert not es7.exists(datum)


# ---- files in the progress file's place ----------------------------------------------

@pytest.mark.parametrize("name, role", [
    (PROGRESS_FILE, "progress file"),
    (LOCK_FILE, "lock file"),
    (PROGRESS_FILE + ".new", "replacement file"),
], ids=["progress", "lock", "replacement"])
@pytest.mark.parametrize("dry_run", [[], ["--dry_run"]], ids=["run", "dry-run"])
def test_a_fifo_beside_the_progress_is_refused_before_anything(es2, es7, unique, cwd, names, tool, name, role,
                                                                dry_run):
    index = names.datum("a")
    es2.create_index(index, docs=samples(3, tag="a"))
    path = os.path.join(cwd, name)
    os.mkfifo(path)

    # A run that opened the FIFO would wait for ever: the time-out makes that a failure.
    result = tool(*migrate_command(names, "--skip_tags", "--skip_annotations", *dry_run)[1:], cwd=cwd, timeout=60)
    assert result.returncode == 1, result
    assert result.stderr.splitlines()[-1] == (
        "The %s %s is not a regular file (a FIFO): move it away, or run from another directory." % (role, name))
    assert not es7.exists(index)
    assert stat.S_ISFIFO(os.stat(path).st_mode)


# ---- copies side by side ------------------------------------------------------------

@pytest.mark.parametrize("jobs, indices, streams_each", [(2, 2, 1), (3, 3, 1), (2, 1, 2)],
                         ids=["two-of-two", "three-of-three", "one-index-two-streams"])
def test_copies_under_jobs_write_side_by_side(es2, es7, unique, cwd, names, tool, proxies, jobs, indices,
                                              streams_each):
    family = [names.datum(part) for part in "abc"[:indices]]
    for index in family:
        es2.create_index(index, docs=samples(1000, tag=index))
    destination = proxies(es7)
    # The first bulk requests of every copy are held until all of them have
    # arrived: they meet only if the copies write at the same time. A copy
    # starts with one request in flight and takes a second once the first is
    # answered, so a lone copy's two streams meet from its second request on.
    meeting = threading.Barrier(indices * streams_each, timeout=20)
    met = []
    first = 1 if streams_each == 1 else 2

    def meet(seen):
        if first <= seen < first + streams_each:
            try:
                meeting.wait()
                met.append(seen)
            except threading.BrokenBarrierError:
                pass

    for index in family:
        destination.add_rule("/%s/_bulk" % index, hook_before=meet)
    result = migrate(tool, names, cwd, "--skip_tags", "--skip_annotations", "--jobs", jobs, "-n", 100,
                     destination=destination.url)
    assert result.returncode == 0, result
    assert len(met) == indices * streams_each, "only %d of the first bulk requests were under way at once" % len(met)
    assert sorted(progress_lines(cwd)) == family
    assert [es7.count(index) for index in family] == [1000] * indices
