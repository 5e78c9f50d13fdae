"""What a migration checks before it trusts its surroundings: which servers it
was given, whether another run shares its directory, what the progress file
claims, which indices really belong to a family, and whether the
destination kept every document it acknowledged."""

import os
import subprocess
import threading
import time

import pytest

from helpers import (BINARY, DELETE_QUESTION, JOBS, JUNK, LOCK_FILE, MIGRATING_HEADER, TIMING_GROUP, UNKNOWN_STATE,
                     after_echo, canonical_docs, migrate, migrating_line, progress_bytes, progress_lines, samples,
                     to_version_3, wait_for_line, write_progress)

# One after another with the other timing-sensitive modules: its proxies slow
# the copy so that a second run meets the first.
pytestmark = [pytest.mark.pairs, pytest.mark.xdist_group(TIMING_GROUP)]


def snapshot(server, prefix):
    """Every index under the prefix with its document count."""
    return {name: server.count(name) for name in server.indices(prefix + "*")}


def small_historian(es2, es7, names):
    """A source with a tag index and two data indices, and a destination that
    already holds the tag index and an unrecorded data index: a run that gets
    anywhere asks a question."""
    es2.create_index(names.tags, docs=[{"name": "t"}])
    es2.create_index(names.datum("a"), docs=samples(5, tag="a"))
    es2.create_index(names.datum("b"), docs=samples(7, tag="b"))
    es7.create_index(names.tags, docs=[JUNK])
    es7.create_index(names.datum("c"), docs=[JUNK])


def files_in(cwd):
    return sorted(name for name in os.listdir(cwd) if name != "index_mappings")


# ---- whom the tool talks to ------------------------------------------------------

@pytest.mark.parametrize("source, destination, words", [
    pytest.param("{es7}", "{es2}", ["The source {es7} runs Elasticsearch 7.", "Elasticsearch 2.x", "swapped"],
                 id="swapped"),
    pytest.param("{es2}", "{es2_by_name}", ["are the same server"], id="same-2"),
    pytest.param("{es7}", "{es7}", ["are the same server"], id="same-7"),
    pytest.param("{es2}", "{es2}", ["are the same server"], id="identical"),
])
def test_servers_that_are_no_migration_pair_are_refused_before_anything(es2, es7, unique, cwd, names, tool, source,
                                                                        destination, words):
    fill = lambda text: text.format(es2=es2.url, es7=es7.url, es2_by_name=es2.url.replace("127.0.0.1", "localhost"))
    source, destination, words = fill(source), fill(destination), [fill(word) for word in words]
    same_2 = {source, destination} <= {es2.url, fill("{es2_by_name}")}
    if same_2 and "cluster_uuid" not in es2.ok("GET", "/"):
        # Elasticsearch before 2.2 reports no cluster uuid: the same 2.x
        # server twice is refused as a destination that runs 2.x.
        words = ["The destination %s runs Elasticsearch %s" % (destination, es2.ok("GET", "/")["version"]["number"])]
    small_historian(es2, es7, names)
    before = snapshot(es2, unique), snapshot(es7, unique)

    result = migrate(tool, names, cwd, stdin="y\ny\ny\n", source=source, destination=destination)
    assert result.returncode == 1, result
    for word in words:
        assert word in result.stderr, result.stderr
    assert DELETE_QUESTION not in result.stdout
    assert after_echo(result) == []
    assert (snapshot(es2, unique), snapshot(es7, unique)) == before
    assert files_in(cwd) == []


def with_option(names, option, value):
    """The test's family options with one of them given another value."""
    options = names if isinstance(names, list) else names.options()
    options = list(options)
    options[options.index(option) + 1] = value
    return options


@pytest.mark.parametrize("option", ["-t", "-a", "-d"])
def test_an_empty_index_name_is_refused_before_any_request(es2, es7, tool, proxies, cwd, names, option):
    source, destination = proxies(es2), proxies(es7)
    result = tool("migrate", source.url, destination.url, *with_option(names, option, ""), stdin="y\ny\ny\n", cwd=cwd)
    assert result.returncode == 1, result
    assert "is empty: it would match every index" in result.stderr, result.stderr
    assert source.requests == [] and destination.requests == []
    assert files_in(cwd) == []


def test_an_empty_name_of_a_skipped_phase_does_no_harm(es2, es7, unique, cwd, names, tool):
    es2.create_index(names.datum("a"), docs=samples(3))
    options = with_option(with_option(names, "-t", ""), "-a", "")
    result = tool("migrate", es2.url, es7.url, *options, "--skip_tags", "--skip_annotations", cwd=cwd)
    assert result.returncode == 0, result
    assert es7.count(names.datum("a")) == 3


# ---- one run at a time -------------------------------------------------------------

def test_a_second_run_in_the_same_directory_is_refused_while_the_first_completes(es2, es7, unique, cwd, names, tool,
                                                                                 proxies):
    index = names.datum("a")
    es2.create_index(index, docs=samples(6000, tag="a"))
    slow_source = proxies(es2)
    slow_source.add_rule("/_search/scroll", delay=0.4)
    command = [BINARY, "migrate", slow_source.url, es7.url, *names.options(), "--skip_tags", "--skip_annotations",
               "-n", "500"]
    first = subprocess.Popen(command, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    try:
        wait_for_line(first, migrating_line(6000, index), time.monotonic() + 120)
        # Its index under copy exists and is not recorded: a second run would
        # offer it for deletion.
        second = migrate(tool, names, cwd, "--skip_tags", "--skip_annotations", stdin="y\n")
        assert first.poll() is None, "the first run ended before the second started"
        out, err = first.communicate(timeout=120)
    finally:
        if first.poll() is None:
            first.kill()
    assert second.returncode == 1, second
    assert "Another migration is running in this directory" in second.stderr, second.stderr
    assert DELETE_QUESTION not in second.stdout
    assert first.returncode == 0, err
    assert es7.count(index) == 6000
    assert progress_lines(cwd) == [index]

    # The lock went with the first run.
    third = migrate(tool, names, cwd, "--skip_tags", "--skip_annotations")
    assert third.returncode == 0, third
    assert after_echo(third) == [MIGRATING_HEADER]


# ---- what the progress file claims ------------------------------------------------

def test_an_index_recorded_but_missing_at_the_destination_ends_the_run_before_any_change(es2, es7, unique, cwd, names,
                                                                                         tool):
    small_historian(es2, es7, names)
    content = (names.datum("a") + "\n").encode()
    write_progress(cwd, content)
    before = snapshot(es7, unique)

    result = migrate(tool, names, cwd, stdin="y\ny\ny\n")
    assert result.returncode == 1, result
    assert names.datum("a") in result.stderr and "migration_progress.txt" in result.stderr, result.stderr
    assert "remove their lines" in result.stderr
    assert DELETE_QUESTION not in result.stdout
    assert snapshot(es7, unique) == before
    assert progress_bytes(cwd) == content


def test_a_last_line_cut_short_is_no_record_even_where_it_names_another_index(es2, es7, unique, cwd, names, tool):
    """A name cut short while it was recorded (a kill, a full disk) may be the
    start of a longer one: here the annotation index's name cut where the
    data index's name ends, while that data index holds part of its copy."""
    annotation, datum = names.annotation("x"), names.datum("x")
    assert annotation.startswith(datum)
    es2.create_index(annotation, docs=[{"timestamp": 1, "text": "note"}])
    es2.create_index(datum, docs=samples(1000, tag="x"))
    es7.create_index(annotation, docs=[{"timestamp": 1, "text": "note"}])
    es7.create_index(datum, docs=[to_version_3(d) for d in samples(300, tag="x")])
    write_progress(cwd, datum.encode())

    result = migrate(tool, names, cwd, "--skip_tags", stdin="y\ny\n")
    assert result.returncode == 0, result
    for index in (annotation, datum):
        assert "%s\n%s\n%s" % (UNKNOWN_STATE, index, DELETE_QUESTION) in result.stdout, result.stdout
        assert migrating_line(es2.count(index), index) in result.stdout
    assert canonical_docs(es7.sources(datum)) == canonical_docs(to_version_3(d) for d in samples(1000, tag="x"))
    assert es7.count(annotation) == 1
    # The unended line is gone: the names after it start lines of their own.
    assert progress_bytes(cwd) == ("%s\n%s\n" % (annotation, datum)).encode()


# ---- verified before recorded ------------------------------------------------------

def one_document_lost_per_bulk(body):
    """The first two documents of each bulk request share one id: the server
    acknowledges both and keeps one."""
    lines = body.split(b"\n")
    if len(lines) >= 4:
        lines[0] = lines[2] = b'{"index":{"_id":"twice"}}'
    return b"\n".join(lines)


def test_a_destination_that_keeps_fewer_documents_than_it_acknowledged_gets_nothing_recorded(es2, es7, unique, cwd,
                                                                                             names, tool, proxies):
    index = names.datum("a")
    es2.create_index(index, docs=samples(1000, tag="a"))
    lossy = proxies(es7)
    lossy.add_rule("/_bulk", rewrite=one_document_lost_per_bulk)

    result = migrate(tool, names, cwd, "--skip_tags", "--skip_annotations", "-n", 100, destination=lossy.url)
    assert result.returncode == 1, result
    found = es7.count(index)
    assert found < 1000
    assert "index %s" % index in result.stderr, result.stderr
    assert "holds %d documents after the copy, but 1000 were sent" % found in result.stderr, result.stderr
    assert progress_bytes(cwd) == b""

    again = migrate(tool, names, cwd, "--skip_tags", "--skip_annotations", "-n", 100, stdin="y\n")
    assert again.returncode == 0, again
    assert canonical_docs(es7.sources(index)) == canonical_docs(to_version_3(d) for d in samples(1000, tag="a"))
    assert progress_lines(cwd) == [index]


@JOBS
def test_a_failed_verification_stops_the_copy_that_follows_it(es2, es7, unique, cwd, names, tool, proxies, jobs):
    """An index is verified while the next one copies: when the verification
    fails, that copy stops too, and neither index is recorded."""
    first, second = names.datum("a"), names.datum("b")
    es2.create_index(first, docs=samples(300, tag="a"))
    es2.create_index(second, docs=samples(3000, tag="b"))
    destination = proxies(es7)
    destination.add_rule("/%s/_bulk" % first, rewrite=one_document_lost_per_bulk)
    # 30 requests: 6 s at least, well past the first index's verification on a loaded machine
    destination.add_rule("/%s/_bulk" % second, delay=0.2)

    result = migrate(tool, names, cwd, "--skip_tags", "--skip_annotations", "-n", 100, *jobs,
                     destination=destination.url)
    assert result.returncode == 1, result
    assert "The index %s at" % first in result.stderr, result.stderr
    assert "documents after the copy, but 300 were sent" in result.stderr, result.stderr
    assert destination.count("/%s/_bulk" % second, "POST") < 30
    assert not es7.exists(second) or es7.count(second) < 3000
    assert progress_bytes(cwd) == b""

    again = migrate(tool, names, cwd, "--skip_tags", "--skip_annotations", "-n", 100, *jobs, stdin="y\n")
    assert again.returncode == 0, again
    for index, count, tag in ((first, 300, "a"), (second, 3000, "b")):
        assert canonical_docs(es7.sources(index)) == canonical_docs(to_version_3(d) for d in samples(count, tag=tag))
    assert sorted(progress_lines(cwd)) == [first, second]


def test_an_index_deleted_and_created_again_during_the_copy_is_never_recorded(es2, es7, unique, cwd, names, tool,
                                                                              proxies):
    index = names.datum("a")
    es2.create_index(index, docs=samples(1000, tag="a"))
    destination = proxies(es7)

    deleted = threading.Event()

    def delete_once_the_first_bulk_is_in(seen):
        # The first bulk is applied before the index goes (its answer may
        # still be on its way); the bulks after it wait for the deletion and
        # create the index afresh.
        if seen == 1:
            deadline = time.monotonic() + 60
            while es7.count(index) < 100 and time.monotonic() < deadline:
                time.sleep(0.02)
            es7.delete(index)
            deleted.set()

    def hold_later_bulks(seen):
        if seen >= 2:
            deleted.wait(60)

    destination.add_rule("/_bulk", hook=delete_once_the_first_bulk_is_in, hook_before=hold_later_bulks)
    result = migrate(tool, names, cwd, "--skip_tags", "--skip_annotations", "-n", 100, destination=destination.url)
    assert result.returncode == 1, result
    assert "is no longer the index this run created" in result.stderr, result.stderr
    assert es7.count(index) < 1000  # what was written before the deletion went with it
    assert progress_bytes(cwd) == b""


# ---- which indices belong to a family -----------------------------------------------

def test_a_closed_source_index_of_the_family_ends_the_run_before_any_change(es2, es7, unique, cwd, names, tool):
    small_historian(es2, es7, names)
    closed = names.datum("z")
    es2.create_index(closed, docs=samples(2))
    es2.ok("POST", "/%s/_close" % closed)
    before = snapshot(es7, unique)

    result = migrate(tool, names, cwd, stdin="y\ny\ny\n")
    assert result.returncode == 1, result
    assert "closed indices" in result.stderr and closed in result.stderr and "_open" in result.stderr, result.stderr
    assert names.datum("a") not in result.stderr
    assert DELETE_QUESTION not in result.stdout
    assert snapshot(es7, unique) == before
    assert files_in(cwd) == [LOCK_FILE]


def test_an_index_listed_only_through_an_alias_is_not_of_the_family(es2, es7, unique, cwd, names, tool):
    member = names.datum("a")
    outsider_source = unique + "-unrelated-source"
    outsider_destination = unique + "-unrelated-destination"
    es2.create_index(member, docs=samples(3))
    es2.create_index(outsider_source, aliases={names.datum("alias-src"): {}}, docs=[JUNK])
    es7.create_index(outsider_destination, aliases={names.datum("alias-dst"): {}}, docs=[JUNK])

    result = migrate(tool, names, cwd, "--skip_tags", "--skip_annotations", stdin="y\n")
    assert result.returncode == 0, result
    assert after_echo(result) == [MIGRATING_HEADER, member, migrating_line(3, member)]
    assert es7.sources(outsider_destination) == [JUNK]
    assert not es7.exists(outsider_source)
    assert progress_lines(cwd) == [member]
