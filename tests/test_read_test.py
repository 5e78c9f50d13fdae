"""read_test: counts and scans every index of a data family behind one
progress display, printing nothing of its own."""

import re

import pytest

from helpers import LOG_LINE

pytestmark = pytest.mark.pairs("releases")


def log_lines(stderr):
    """Standard error in a log: lines with the time of day, nothing else."""
    assert "\r" not in stderr and "\x1b" not in stderr, stderr
    lines = stderr.splitlines()
    stamped = [LOG_LINE.match(line) for line in lines]
    assert lines and all(stamped), stderr
    return [m.groups()[1:] for m in stamped]


def final_line(stderr):
    """The result: the last line, the whole read's."""
    subject, fields = log_lines(stderr)[-1]
    assert subject == "read_test", stderr
    return fields


def test_empty_family_reads_nothing(tool, target, unique, tmp_path):
    server, version = target, target.version
    server.create_index(unique + ".nothingtags", docs=[{"n": 1}])
    result = tool("read_test", server.url, "-d", unique + ".nothing", "-v", version, cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    assert result.stdout == ""
    # Before the display: the family matches nothing (its tag index, a
    # sibling family, is no near miss of its name).
    notice, *display = result.stderr.splitlines(keepends=True)
    assert notice == 'No index on %s ends with "%s.nothing": nothing to read\n' % (server.url, unique)
    assert re.search(r"(?<!\d)0/0(?!\d)", final_line("".join(display)))
    assert list(tmp_path.iterdir()) == []


def test_family_of_several_indices_is_read_to_the_end(tool, target, unique, tmp_path):
    server, version = target, target.version
    family = unique + ".edge.morvane"
    sizes = {family: 7, "%s-2019-%s" % (unique, family): 0, "%s-2020-%s" % (unique, family): 2100}
    for name, size in sizes.items():
        server.create_index(name, docs=[{"tag": "t%d" % (i % 5), "value": i} for i in range(size)])
    # other families and names that only contain the family name are not read
    server.create_index(family + "tags", docs=[{"n": i} for i in range(5)])
    server.create_index(family + "annotations", docs=[{"n": i} for i in range(3)])
    server.create_index(family + "-old", docs=[{"n": i} for i in range(11)])
    total = sum(sizes.values())
    assert sum(server.count(name) for name in sizes) == total
    result = tool("read_test", server.url, "--data_index_name", family, "--version", version, cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    assert result.stdout == ""
    assert re.search(r"(?<!\d)%d/%d(?!\d)" % (total, total), final_line(result.stderr))
    # Before it, a line as each index ends, naming it and its place.
    ends = log_lines(result.stderr)[:-1]
    assert [subject for subject, _ in ends] == sorted(sizes)
    for number, (_, fields) in enumerate(ends, start=1):
        assert fields.startswith("index %d/3 " % number), fields
    assert list(tmp_path.iterdir()) == []


def test_unreachable_server_fails_before_the_display(tool, tmp_path):
    result = tool("read_test", "http://127.0.0.1:1", "-d", "x.edge.morvane", cwd=tmp_path)
    assert result.returncode == 1
    assert result.stdout == ""
    assert "127.0.0.1:1" in result.stderr
    assert not re.search(r"(?<!\d)0/0(?!\d)", result.stderr)
