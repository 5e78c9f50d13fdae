"""Ctrl-C during a migration: the copies stop, their scroll contexts are
cleared at the source, the run says which indices a rerun copies again and
ends with status 130, and the rerun finishes the migration exactly."""

import contextlib
import re
import signal
import subprocess
import time

import pytest

from helpers import (BINARY, DELETE_QUESTION, TIMING_GROUP, canonical_docs, interrupt_during_copy, migrate,
                     migrate_command, progress_bytes, progress_lines, samples, summary, to_version_3,
                     wait_until_filling)

# One after another with the other timing-sensitive modules: it signals runs at
# given points and times their ends.
pytestmark = pytest.mark.xdist_group(TIMING_GROUP)

RESUME = re.compile(r"^Interrupted: run the same command again; (.+) will be copied again$")
NOTHING_AGAIN = "Interrupted: run the same command again; nothing will be copied again"


def copied_again(stderr):
    """The indices the interrupted run names as copied again."""
    found = [RESUME.match(line) for line in stderr.splitlines()]
    found = [m.group(1).split(", ") for m in found if m]
    assert len(found) == 1, stderr
    return found[0]


@contextlib.contextmanager
def running(command, cwd, stdin):
    """The command as a process, killed at the end if still running."""
    process = subprocess.Popen(command, cwd=cwd, stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               text=True)
    try:
        yield process
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()


def interrupt_once_seen(process, proxy, path, method, deadline):
    """Sends Ctrl-C once the proxy has seen a request to the path."""
    while proxy.count(path, method) == 0:
        assert time.monotonic() < deadline and process.poll() is None, (path, method, proxy.requests)
        time.sleep(0.02)
    process.send_signal(signal.SIGINT)


def interrupt_at_question(command, cwd):
    """Runs the command until it asks its question, then sends Ctrl-C; returns
    (exit status, standard output, standard error)."""
    with running(command, cwd, subprocess.PIPE) as process:
        for line in process.stdout:
            if line.rstrip("\n") == DELETE_QUESTION:
                break
        process.send_signal(signal.SIGINT)
        out, err = process.communicate(timeout=60)
    return process.returncode, out, err


@pytest.mark.parametrize("jobs", [1, 2])
def test_interrupt_clears_the_scrolls_names_the_copies_and_the_rerun_finishes(es2, es7, unique, cwd, names, tool,
                                                                              proxies, jobs):
    indices = [names.datum(part) for part in "abc"]
    sizes = dict(zip(indices, [5, 8000, 8000]))
    for index in indices:
        es2.create_index(index, docs=samples(sizes[index], tag=index))
    source = proxies(es2)
    second = indices[1]

    status, _, err = interrupt_during_copy(names, cwd, second, es7, sizes[second], signal.SIGINT, "--skip_tags",
                                           "--skip_annotations", "-n", 50, "--jobs", jobs, source=source.url)
    assert status == 130, err
    recorded = progress_lines(cwd)
    # One at a time, the small first index is done before the second starts;
    # side by side, it may still be under way.
    assert (recorded == [indices[0]] if jobs == 1 else recorded in ([], [indices[0]])), (recorded, err)
    assert 0 < es7.count(second) < sizes[second], "the copy was not caught in the middle"
    named = copied_again(err)
    # Every index begun and not recorded is named, and none recorded is.
    begun = {index for index in indices if es7.exists(index)}
    assert second in named
    assert begun - set(recorded) <= set(named) <= set(indices) - set(recorded), (named, begun, recorded)
    # Every scroll whose first page came back was cleared, the interrupted
    # ones included.
    opened = source.count("/_search?scroll=", "POST")
    cleared = source.count("/_search/scroll", "DELETE")
    filling = [index for index in named if index in begun and es7.count(index) > 0]
    assert len(recorded) + len(filling) <= cleared <= opened, (opened, cleared, recorded, filling)
    if jobs == 1:
        assert cleared == opened == len(recorded) + 1

    rerun = migrate(tool, names, cwd, "--skip_tags", "--skip_annotations", "-n", 50, "--jobs", jobs,
                    stdin="y\n")
    assert rerun.returncode == 0, rerun.stderr
    assert progress_lines(cwd)[:len(recorded)] == recorded
    assert sorted(progress_lines(cwd)) == indices
    assert summary(rerun)[:2] == (len(indices) - len(recorded), len(recorded))
    for index in indices:
        assert canonical_docs(es7.sources(index)) == canonical_docs(to_version_3(d) for d in es2.sources(index)), index


def test_interrupt_at_a_question_copies_nothing_and_says_so(es2, es7, unique, cwd, names):
    es2.create_index(names.tags, docs=[{"name": "a"}])
    es2.create_index(names.datum("x"), docs=samples(3))
    es7.create_index(names.tags, docs=[{"marker": "earlier run"}])

    status, out, err = interrupt_at_question(migrate_command(names), cwd)
    assert status == 130, err
    assert NOTHING_AGAIN in err.splitlines()
    assert "Migration complete" not in out
    assert es7.sources(names.tags) == [{"marker": "earlier run"}]
    assert not es7.exists(names.datum("x"))
    assert progress_bytes(cwd) is None


def test_a_second_interrupt_ends_at_once(es2, es7, unique, cwd, names, proxies):
    index = names.datum("a")
    es2.create_index(index, docs=samples(8000, tag=index))
    source = proxies(es2)
    # The clearing of the scroll hangs, so that only a second Ctrl-C ends the run.
    source.add_rule("/_search/scroll", method="DELETE", delay=600)

    command = migrate_command(names, "--skip_tags", "--skip_annotations", "-n", 50,
                              urls=(source.url, names.destination))
    with running(command, cwd, subprocess.DEVNULL) as process:
        deadline = time.monotonic() + 120
        wait_until_filling(es7, index, deadline)
        process.send_signal(signal.SIGINT)
        interrupt_once_seen(process, source, "/_search/scroll", "DELETE", deadline)
        _, err = process.communicate(timeout=60)
    assert process.returncode == 130, err
    assert err.endswith("\nInterrupted\n"), err
    assert progress_bytes(cwd) == b""


def test_other_commands_end_at_once_on_interrupt(es7, unique):
    name = es7.create_index(unique + "-keep")
    status, out, err = interrupt_at_question([BINARY, "delete", es7.url, name], None)
    assert status == 130, err
    assert err == "\nInterrupted\n"
    assert "Deleted" not in out
    assert es7.exists(name)


@pytest.mark.parametrize("command", ["read_test", "verify"])
def test_a_scan_cut_short_by_interrupt_clears_its_scroll(es2, es7, unique, cwd, names, tool, proxies, command):
    index = names.datum("a")
    es2.create_index(index, docs=samples(8000, tag=index))
    if command == "verify":
        assert migrate(tool, names, cwd, "--skip_tags").returncode == 0
    source = proxies(es2)
    # Pages come slowly, so that Ctrl-C finds the scan in its middle.
    source.add_rule("/_search/scroll", method="POST", delay=0.3)
    arguments = {"read_test": ["read_test", source.url, "-v", 2, "-d", names.data],
                 "verify": ["verify", "--content", source.url, names.destination, *names.options(),
                            "--skip_tags"]}[command]

    with running([BINARY, *[str(a) for a in arguments]], cwd, subprocess.DEVNULL) as process:
        interrupt_once_seen(process, source, "/_search/scroll", "POST", time.monotonic() + 120)
        _, err = process.communicate(timeout=60)
    assert process.returncode == 130, err
    assert err.splitlines()[-1] == "Interrupted", err
    assert source.count("/_search?scroll=", "POST") == 1
    assert source.count("/_search/scroll", "DELETE") == 1
