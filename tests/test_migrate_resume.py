"""Resuming a migration that stopped part-way: the progress file, the
question about indices of unknown state, and runs killed or interrupted
in the middle of a copy."""

import signal

import pytest

from helpers import (DELETE_QUESTION, JUNK, MIGRATING_HEADER, MIGRATION_CANCELLED, UNKNOWN_STATE, after_echo,
                     canonical_docs, interrupt_during_copy, migrate, migrating_line, progress_bytes, progress_lines,
                     samples, summary, to_version_3, write_progress)

pytestmark = pytest.mark.pairs


def test_rerun_after_complete_migration_does_nothing(es2, es7, unique, cwd, names, tool):
    es2.create_index(names.tags, docs=[{"name": "a"}])
    es2.create_index(names.annotation("1"), docs=[{"text": "note"}])
    es2.create_index(names.datum("1"), docs=samples(3))
    es2.create_index(names.datum("2"), docs=samples(4))
    first = migrate(tool, names, cwd)
    assert first.returncode == 0, first
    assert summary(first)[:3] == (4, 0, 1 + 1 + 3 + 4)
    recorded = progress_bytes(cwd)
    assert recorded.decode().splitlines() == [names.annotation("1"), names.datum("1"), names.datum("2")]

    again = migrate(tool, names, cwd, "--skip_tags", stdin="y\n")
    assert again.returncode == 0, again
    assert after_echo(again) == [MIGRATING_HEADER, MIGRATING_HEADER]
    assert summary(again)[:3] == (0, 3, 0)
    assert progress_bytes(cwd) == recorded
    assert es7.count(names.annotation("1")) == 1
    assert canonical_docs(es7.sources(names.datum("1"))) == canonical_docs(samples(3))
    assert canonical_docs(es7.sources(names.datum("2"))) == canonical_docs(samples(4))


def partially_migrated(es2, es7, names, cwd):
    """Source data indices a, b, c; a recorded and at the destination with its
    own marker; b and c at the destination but unrecorded, holding junk
    (created c first, so the servers' order is not the sorted one)."""
    a, b, c = names.datum("a"), names.datum("b"), names.datum("c")
    for index in (a, b, c):
        es2.create_index(index, docs=samples(3, tag=index))
    es7.create_index(a, docs=[{"marker": "recorded"}])
    es7.create_index(c, docs=[JUNK])
    es7.create_index(b, docs=[JUNK])
    write_progress(cwd, (a + "\n").encode())
    return a, b, c


@pytest.mark.parametrize("answer, confirmed", [
    ("y\n", True),
    ("YES\n", True),
    ("n\n", False),
    ("y \n", False),
    ("\n", False),
    ("", False),
], ids=["y", "YES", "n", "y-with-space", "empty-line", "end-of-input"])
def test_unrecorded_destination_indices_must_be_deleted_first(es2, es7, unique, cwd, names, tool, answer, confirmed):
    a, b, c = partially_migrated(es2, es7, names, cwd)

    result = migrate(tool, names, cwd, "--skip_tags", "--skip_annotations", stdin=answer)
    lines = after_echo(result)
    # The annotation family is empty everywhere, so only the data family asks.
    assert lines[:4] == [UNKNOWN_STATE, b, c, DELETE_QUESTION]
    assert es7.sources(a) == [{"marker": "recorded"}]
    if confirmed:
        assert result.returncode == 0, result
        assert lines[4:] == [MIGRATING_HEADER, b, c, migrating_line(3, b), migrating_line(3, c)]
        for index in (b, c):
            assert canonical_docs(es7.sources(index)) == canonical_docs(samples(3, tag=index))
        assert progress_lines(cwd) == [a, b, c]
    else:
        assert result.returncode == 1, result
        if answer:
            assert MIGRATION_CANCELLED in result.stderr
        assert result.stderr.strip()
        assert lines[4:] == []
        for index in (b, c):
            assert es7.sources(index) == [JUNK]
        assert progress_bytes(cwd) == (a + "\n").encode()


def test_declining_in_the_annotation_phase_stops_before_data(es2, es7, unique, cwd, names, tool):
    es2.create_index(names.annotation("1"), docs=[{"text": "note"}])
    es2.create_index(names.datum("1"), docs=samples(2))
    es7.create_index(names.annotation("1"), docs=[JUNK])

    result = migrate(tool, names, cwd, "--skip_tags", stdin="n\n")
    assert result.returncode == 1, result
    assert MIGRATION_CANCELLED in result.stderr
    assert after_echo(result) == [UNKNOWN_STATE, names.annotation("1"), DELETE_QUESTION]
    assert es7.sources(names.annotation("1")) == [JUNK]
    assert not es7.exists(names.datum("1"))
    assert progress_bytes(cwd) == b""


def test_progress_file_lines_decide_what_is_offered_and_copied(es2, es7, unique, cwd, names, tool):
    removed, spaced, crlf, stray = names.datum("a"), names.datum("b"), names.datum("c"), names.datum("d")
    for index in (spaced, crlf):
        es2.create_index(index, docs=samples(2, tag=index))
    # "removed" is recorded but gone from both servers; "spaced"
    # is recorded with a trailing space, so it is not recorded at all; "crlf"
    # is recorded with a CR LF line break; "stray" exists only at the
    # destination and is recorded nowhere.
    es7.create_index(spaced, docs=[JUNK])
    es7.create_index(crlf, docs=[{"marker": "recorded"}])
    es7.create_index(stray, docs=[JUNK])
    content = ("%s\n%s \n%s\r\n" % (removed, spaced, crlf)).encode()
    write_progress(cwd, content)

    result = migrate(tool, names, cwd, "--skip_tags", "--skip_annotations", stdin="y\n")
    assert result.returncode == 0, result
    assert after_echo(result) == [UNKNOWN_STATE, spaced, stray, DELETE_QUESTION, MIGRATING_HEADER, spaced,
                                  migrating_line(2, spaced)]
    assert not es7.exists(removed)
    assert not es7.exists(stray)
    assert es7.sources(crlf) == [{"marker": "recorded"}]
    assert canonical_docs(es7.sources(spaced)) == canonical_docs(samples(2, tag=spaced))
    assert progress_bytes(cwd) == content + (spaced + "\n").encode()


def five_big_data_indices(es2, names):
    indices = [names.datum(p) for p in "abcde"]
    sizes = {index: 3000 for index in indices}
    sizes[indices[2]] = 8000  # long enough to be caught in the middle
    for index in indices:
        docs = samples(sizes[index], tag=index)
        docs[7]["numValue"] = "NaN"
        es2.create_index(index, docs=docs)
    return indices, sizes


def test_run_killed_in_the_middle_is_resumed_without_loss_or_duplicate(es2, es7, unique, cwd, names, tool):
    indices, sizes = five_big_data_indices(es2, names)
    third = indices[2]

    status, seen, _ = interrupt_during_copy(names, cwd, third, es7, sizes[third], signal.SIGKILL,
                                            "--skip_tags", "--skip_annotations", "-n", 50)
    assert status == -signal.SIGKILL
    assert seen[-1] == migrating_line(sizes[third], third)
    assert progress_lines(cwd) == indices[:2]
    assert 0 < es7.count(third) < sizes[third], "the copy was not caught in the middle"
    # The next index may already be created (empty) for the copy that was to follow.
    created_ahead = [indices[3]] if es7.exists(indices[3]) else []
    assert created_ahead == [] or es7.count(indices[3]) == 0
    assert not es7.exists(indices[4])

    # The killed run's lock went with it.
    result = migrate(tool, names, cwd, "--skip_tags", "--skip_annotations", "-n", 50, stdin="y\n")
    assert result.returncode == 0, result
    assert after_echo(result) == [UNKNOWN_STATE, third, *created_ahead, DELETE_QUESTION, MIGRATING_HEADER, *indices[2:],
                                  *[migrating_line(sizes[i], i) for i in indices[2:]]]
    assert progress_lines(cwd) == indices
    for index in indices:
        assert canonical_docs(es7.sources(index)) == canonical_docs(to_version_3(d) for d in es2.sources(index)), index


def test_a_failed_run_leaves_only_the_index_under_way_to_ask_about(es2, es7, unique, cwd, names, tool):
    # The index after the one under way is created while that copy runs; a
    # failure takes it away again, so the rerun's question is the usual one.
    first, broken, last = names.datum("a"), names.datum("b"), names.datum("c")
    es2.create_index(first, docs=samples(3, tag=first))
    es2.create_index(broken, docs=samples(2000, tag=broken) + [{"timestamp": 1, "tag": broken, "seq": -1}])
    es2.create_index(last, docs=samples(3, tag=last))

    result = migrate(tool, names, cwd, "--skip_tags", "--skip_annotations", "-n", 100)
    assert result.returncode == 1, result
    assert progress_lines(cwd) == [first]
    assert es7.exists(broken) and not es7.exists(last)

    rerun = migrate(tool, names, cwd, "--skip_tags", "--skip_annotations", stdin="n\n")
    assert rerun.returncode == 1, rerun
    assert after_echo(rerun) == [UNKNOWN_STATE, broken, DELETE_QUESTION]
