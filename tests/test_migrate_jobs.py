"""Several indices of a family copied at once (--jobs N): every index exact
and recorded once, a readable console, and a failure that stops every copy
and records none of the unfinished ones."""

import re

import pytest

from helpers import (MIGRATING_HEADER, after_echo, canonical_docs, migrate, migrating_line, progress_lines,
                     samples, summary, to_version_3)

pytestmark = pytest.mark.pairs

FINISHED = re.compile(r"^Copied (\S+): (\d+) documents in [\d.]+ s, \d+ docs/s \((\d+) of (\d+)\)$")


def family(es2, names, sizes):
    indices = [names.datum(part) for part in "abcdefgh"[:len(sizes)]]
    for index, size in zip(indices, sizes):
        es2.create_index(index, docs=samples(size, tag=index))
    return indices


@pytest.mark.parametrize("jobs", [2, 3, 10])
def test_indices_copied_side_by_side_are_each_exact_and_recorded_once(es2, es7, unique, cwd, names, tool, jobs):
    sizes = [1500, 20, 0, 2600, 700]
    indices = family(es2, names, sizes)
    es2.create_index(names.annotation("x"), docs=[{"text": "note"}])

    result = migrate(tool, names, cwd, "--skip_tags", "--jobs", jobs, "-n", 250)
    assert result.returncode == 0, result.stderr
    lines = after_echo(result)
    # The lists come first, in name order; each copy's line follows as it starts.
    annotation_part = [MIGRATING_HEADER, names.annotation("x"), migrating_line(1, names.annotation("x"))]
    assert lines[:3] == annotation_part
    assert lines[3:4 + len(indices)] == [MIGRATING_HEADER, *indices]
    assert sorted(lines[4 + len(indices):]) == sorted(migrating_line(n, i) for i, n in zip(indices, sizes))
    assert summary(result)[:3] == (1 + len(indices), 0, 1 + sum(sizes))

    finished = [FINISHED.match(line) for line in result.stderr.splitlines()]
    finished = [m.groups() for m in finished if m]
    data_finished = [f for f in finished if f[0] in indices]
    assert sorted((f[0], int(f[1])) for f in data_finished) == sorted(zip(indices, sizes))
    assert sorted(int(f[2]) for f in data_finished) == list(range(1, len(indices) + 1))
    assert {f[3] for f in data_finished} == {str(len(indices))}

    recorded = progress_lines(cwd)
    assert recorded[0] == names.annotation("x")
    assert sorted(recorded[1:]) == sorted(indices) and len(recorded) == len(indices) + 1
    for index in indices:
        assert canonical_docs(es7.sources(index)) == canonical_docs(to_version_3(d) for d in es2.sources(index)), index


def test_a_failure_stops_every_copy_and_records_none_unfinished(es2, es7, unique, cwd, names, tool):
    broken = names.datum("a")
    # The refused sample comes first, so the failure comes at once.
    es2.create_index(broken, docs=[{"timestamp": 1, "tag": "broken", "seq": -1}] + samples(8000, tag=broken))
    indices = [broken] + [names.datum(part) for part in "bcdef"]
    for index in indices[1:]:
        es2.create_index(index, docs=samples(8000, tag=index))

    result = migrate(tool, names, cwd, "--skip_tags", "--skip_annotations", "--jobs", 2, "-n", 100)
    assert result.returncode == 1, result
    assert 'A data sample has no field "numValue"' in result.stderr and broken in result.stderr, result.stderr
    recorded = progress_lines(cwd)
    assert broken not in recorded
    # The other copies were stopped: the last indices were never begun.
    assert indices[-1] not in recorded and not es7.exists(indices[-1])
    for index in recorded:
        assert canonical_docs(es7.sources(index)) == canonical_docs(to_version_3(d) for d in es2.sources(index)), index

    hit = es2.ok("POST", "/%s/_search" % broken, {"query": {"term": {"seq": -1}}})["hits"]["hits"][0]
    es2.ok("DELETE", "/%s/%s/%s?refresh=true" % (broken, hit["_type"], hit["_id"]))
    rerun = migrate(tool, names, cwd, "--skip_tags", "--skip_annotations", "--jobs", 2, "-n", 100, stdin="y\n")
    assert rerun.returncode == 0, rerun.stderr
    assert sorted(progress_lines(cwd)) == sorted(indices)
    for index in indices:
        assert canonical_docs(es7.sources(index)) == canonical_docs(to_version_3(d) for d in es2.sources(index)), index


@pytest.mark.parametrize("value", [0, -3])
def test_jobs_below_one_is_refused_before_any_request(es2, es7, tool, proxies, names, cwd, value):
    source, destination = proxies(es2), proxies(es7)
    result = migrate(tool, names, cwd, "--jobs", value, source=source.url, destination=destination.url)
    assert result.returncode == 1, result
    assert "--jobs must be at least 1" in result.stderr
    assert source.requests == [] and destination.requests == []


def test_many_short_copies_one_after_the_other_are_each_created_once(es2, es7, unique, cwd, names, tool):
    # Each index is created while the copy before it runs; with copies shorter
    # than a creation, the creations must still come one at a time.
    sizes = [0, 1, 0, 2, 0, 1, 0, 0, 3, 0, 1, 0]
    indices = [names.datum("i%02d" % k) for k in range(len(sizes))]
    for index, size in zip(indices, sizes):
        es2.create_index(index, docs=samples(size, tag=index))

    result = migrate(tool, names, cwd, "--skip_tags", "--skip_annotations")
    assert result.returncode == 0, result.stderr
    assert progress_lines(cwd) == indices
    assert [es7.count(index) for index in indices] == sizes
