"""End-to-end tests of `morvane_tool verify` against the real Elasticsearch
2.4 (source) and 7 (destination) servers: a small historian is migrated,
then verified as it is, after a damage at the destination, and through
proxies that show every request it sends."""

import json

import pytest

from helpers import LOG_LINE, LOOSE_DATA_MAPPING, migrate, samples

pytestmark = pytest.mark.pairs

# An ok line whose source kept its recorded signature: which side that speaks for.
UNCHANGED_AT_SOURCE = " (unchanged since recorded) at the source; the destination's count matches"

# Sample texts as a version 2 historian may hold them: the spacing, the
# spelling of numbers and the line breaks are what the destination must keep
# byte for byte, after the transform has dropped what is not a number.
RAW_SAMPLES = [
    '{"timestamp": 1500000000000, "tag": "pump",  "numValue": 1.50}',
    '{"timestamp":1500000001000,"tag":"pump","numValue":9007199254740993}',
    '{"numValue": 1e999, "timestamp": 1500000002000, "tag": "pump"}',
    '{"timestamp": 1500000003000, "numValue": "n/a", "tag": "pump"}',
    '{"timestamp": 1500000004000, "tag": "pump", "numValue": null}',
    '{"timestamp": 1500000005000, "tag": "pump", "numValue": true}',
    '{\n  "timestamp": 1500000006000,\r\n  "tag": "pump",\n  "numValue": -2.5\n}',
]


class Migrated:
    """A historian made at the source and migrated: a tag index, two
    annotation indices and two data indices, with each index's count."""

    def __init__(self, es2, es7, names, tool, cwd):
        self.names = names
        self.es7 = es7
        n = self.names
        self.tags = n.tags
        self.annotations = [n.annotation("1"), n.annotation("2")]
        self.data = [n.datum("1"), n.datum("2")]
        es2.create_index(n.tags, docs=[{"name": "pump.speed", "unit": "rpm"}, {"name": "pump.state", "unit": ""}])
        es2.create_index(self.annotations[0], docs=[{"timestamp": 1, "text": "restart"}])
        es2.create_index(self.annotations[1], docs=[{"timestamp": 2, "text": "alarm"}, {"timestamp": 3, "text": "ack"}])
        es2.create_index(self.data[0], mappings=LOOSE_DATA_MAPPING)
        for i, raw in enumerate(RAW_SAMPLES):
            es2.ok("PUT", "/%s/doc/%d" % (self.data[0], i), raw)
        es2.ok("POST", "/%s/_refresh" % self.data[0])
        es2.create_index(self.data[1], docs=samples(30), shards=2)
        self.counts = {n.tags: 2, self.annotations[0]: 1, self.annotations[1]: 2, self.data[0]: len(RAW_SAMPLES),
                       self.data[1]: 30}
        result = migrate(tool, n, cwd)
        assert result.returncode == 0, result

    @property
    def order(self):
        return [self.tags, *self.annotations, *self.data]

    def expected_lines(self, states=None, skipped=(), counted=False, unchanged=()):
        """Every index line in order, `states` giving (state, destination count)
        for the indices that differ, then the summary. `counted`: compared by
        counts alone, so each ok line says what it rests on: `unchanged` are
        the indices whose recorded signature still holds."""
        states = states or {}
        lines = []
        for index in self.order:
            if index in skipped:
                continue
            state, found = states.get(index, ("ok", self.counts[index]))
            line = "%s %s %d %s" % (index, state, self.counts[index], found)
            if counted and state == "ok":
                line += UNCHANGED_AT_SOURCE if index in unchanged else " (only the counts match)"
            lines.append(line)
        differ = len([index for index in states if index not in skipped])
        lines.append("Verified %d indices: %d match, %d differ" % (len(lines), len(lines) - differ, differ))
        return lines

    def verify(self, tool, *extra, source=None, destination=None, cwd=None):
        return tool("verify", source or self.names.source, destination or self.names.destination,
                    *self.names.options(), *extra, cwd=cwd)

    def some_document(self, index):
        self.es7.ok("POST", "/%s/_refresh" % index)
        hit = self.es7.ok("POST", "/%s/_search?size=1" % index, {"sort": ["_doc"]})["hits"]["hits"][0]
        return hit["_id"], hit["_source"]


@pytest.fixture
def migrated(es2, es7, names, tool, cwd):
    return Migrated(es2, es7, names, tool, cwd)


def stdout_lines(result):
    return result.stdout.splitlines()


@pytest.mark.parametrize("extra", [[], ["--content"]], ids=["counts", "content"])
def test_verify_passes_on_a_complete_migration(migrated, tool, extra):
    result = migrated.verify(tool, *extra)
    assert result.returncode == 0, result
    assert stdout_lines(result) == migrated.expected_lines(counted=not extra)
    assert "Verification failed" not in result.stderr and "error" not in result.stderr, result.stderr
    # In a log, the content comparison tells each index with the time as it
    # ends, then the whole; counts alone show no display.
    stamped = [LOG_LINE.match(line) for line in result.stderr.splitlines()]
    assert all(stamped), result.stderr
    assert [m.group(2) for m in stamped] == ([*migrated.order, "verify"] if extra else []), result.stderr
    if extra:
        total = sum(migrated.counts.values())
        assert " 100%% %d/%d " % (total, total) in stamped[-1].string, result.stderr


# Each damage done at the destination after the migration: the index it
# touches, how, and what verify must then say of it, without and with --content.
def delete_document(m, index):
    doc_id, _ = m.some_document(index)
    m.es7.ok("DELETE", "/%s/_doc/%s" % (index, doc_id))
    m.es7.ok("POST", "/%s/_refresh" % index)


def delete_index(m, index):
    m.es7.ok("DELETE", "/" + index)


def change_document(m, index):
    doc_id, source = m.some_document(index)
    field = next(key for key in sorted(source) if isinstance(source[key], str))
    source[field] += " changed"
    m.es7.ok("PUT", "/%s/_doc/%s" % (index, doc_id), source)
    m.es7.ok("POST", "/%s/_refresh" % index)


def respell_document(m, index):
    """The same document once parsed, but another text: other spacing and
    number spellings, and a trailing space."""
    doc_id, source = m.some_document(index)
    m.es7.ok("PUT", "/%s/_doc/%s" % (index, doc_id), json.dumps(source, separators=(",", ":")) + " ")
    m.es7.ok("POST", "/%s/_refresh" % index)


DAMAGES = [
    # damage, which index, state and destination count (counts only), the same with --content
    (delete_document, "data", ("count differs", -1), ("count differs", -1)),
    (delete_document, "tags", ("count differs", -1), ("count differs", -1)),
    (delete_index, "annotation", ("missing", None), ("missing", None)),
    (delete_index, "data", ("missing", None), ("missing", None)),
    (change_document, "data", None, ("content differs", 0)),
    (change_document, "annotation", None, ("content differs", 0)),
    (change_document, "tags", None, ("content differs", 0)),
    (respell_document, "data", None, ("content differs", 0)),
]


def damaged_index(m, which):
    return {"tags": m.tags, "annotation": m.annotations[1], "data": m.data[0]}[which]


@pytest.mark.parametrize("content", [False, True], ids=["counts", "content"])
@pytest.mark.parametrize("damage, which, counts_only, with_content", DAMAGES,
                         ids=["%s-%s" % (d[0].__name__, d[1]) for d in DAMAGES])
def test_verify_names_the_index_that_differs(migrated, tool, content, damage, which, counts_only, with_content):
    index = damaged_index(migrated, which)
    damage(migrated, index)
    expected = with_content if content else counts_only

    result = migrated.verify(tool, *(["--content"] if content else []))

    if expected is None:
        assert result.returncode == 0, result
        assert stdout_lines(result) == migrated.expected_lines(counted=not content)
        return
    state, offset = expected
    found = "-" if offset is None else str(migrated.counts[index] + offset)
    assert result.returncode == 1, result
    assert stdout_lines(result) == migrated.expected_lines({index: (state, found)}, counted=not content)
    total = len(migrated.order)
    # The failure, then how to repair.
    failure = [line for line in result.stderr.splitlines() if line.startswith("Verification failed: ")]
    assert failure == ["Verification failed: 1 of %d indices differ" % total], result.stderr


@pytest.mark.parametrize("flag, family", [
    ("--skip_tags", "tags"),
    ("--skip_annotations", "annotations"),
    ("--skip_data", "data"),
])
def test_skipped_phase_is_neither_listed_nor_compared(migrated, tool, flag, family):
    skipped = {"tags": [migrated.tags], "annotations": migrated.annotations, "data": migrated.data}[family]
    for index in skipped:
        delete_index(migrated, index)

    result = migrated.verify(tool, flag, "--content")

    assert result.returncode == 0, result
    assert stdout_lines(result) == migrated.expected_lines(skipped=skipped)


def test_renamed_tag_index_is_compared_under_its_new_name(es2, es7, unique, names, cwd, tool):
    renamed = unique + ".renamed"
    es2.create_index(names.tags, docs=[{"name": "a"}, {"name": "b"}])
    migrated = migrate(tool, names, cwd, "--new_tag_index_name", renamed, "--skip_annotations",
                       "--skip_data")
    assert migrated.returncode == 0, migrated
    common = ["verify", names.source, names.destination, *names.options(), "--skip_annotations", "--skip_data",
              "--content"]

    renamed_result = tool(*common, "--new_tag_index_name", renamed)
    same_name_result = tool(*common)

    assert renamed_result.returncode == 0, renamed_result
    assert stdout_lines(renamed_result) == ["%s ok 2 2" % names.tags, "Verified 1 indices: 1 match, 0 differ"]
    assert same_name_result.returncode == 1, same_name_result
    assert stdout_lines(same_name_result)[0] == "%s missing 2 -" % names.tags


@pytest.mark.parametrize("tag_name, message", [
    ("{prefix}.nothing", "No source index found matching source tag index."),
    # every index of the historian matches
    ("{prefix}*", "Found 5 matching tag indices. Exactly 1 tag index must be spcified."),
], ids=["missing", "pattern-matching-several"])
def test_tag_index_must_name_exactly_one_source_index(es2, es7, migrated, tool, proxies, tag_name, message):
    destination = proxies(es7)
    names = migrated.names
    result = tool("verify", names.source, destination.url, "-t", tag_name.format(prefix=names.prefix),
                  "-a", names.annotations, "-d", names.data)

    assert len(migrated.order) == 5
    assert result.returncode == 1, result
    assert result.stdout == ""
    assert message in result.stderr, result.stderr
    assert destination.requests == [("GET", "/")]


def test_a_sample_the_transform_refuses_is_a_difference_of_its_index(migrated, es2, tool):
    # The source gains a sample without "numValue" and the destination one
    # more document, so that only the content can tell them apart.
    index = migrated.data[1]
    es2.ok("PUT", "/%s/doc/extra?refresh=true" % index, {"timestamp": 1, "tag": "no value"})
    migrated.es7.ok("PUT", "/%s/_doc/extra?refresh=true" % index, {"timestamp": 1, "tag": "no value"})
    migrated.counts[index] += 1

    counted = migrated.verify(tool)
    compared = migrated.verify(tool, "--content")

    assert counted.returncode == 0, counted
    assert compared.returncode == 1, compared
    count = str(migrated.counts[index])
    assert stdout_lines(compared) == migrated.expected_lines({index: ("content differs", count)})
    # The failure, then how to repair.
    message = [line for line in compared.stderr.splitlines() if line.startswith("Verification failed: ")][0]
    assert message.endswith('Verification failed: 1 of %d indices differ; %s holds a document the migration refuses: '
                            'A data sample has no field "numValue"' % (len(migrated.order), index)), compared.stderr


def is_read(method, path):
    route = path.split("?")[0]
    if method in ("GET", "HEAD"):
        return True
    if method == "POST":
        return route.endswith("/_search") or route == "/_search/scroll"
    return method == "DELETE" and route == "/_search/scroll"


def scrolls_opened(proxy):
    return len([1 for method, path in proxy.requests if method == "POST" and "/_search?scroll=" in path])


def test_verify_only_reads_and_clears_every_scroll_it_opens(es2, es7, migrated, proxies, tool):
    # One index differs in content, so the comparison of that index ends
    # with a difference and the run with a failure.
    change_document(migrated, migrated.data[1])
    source, destination = proxies(es2), proxies(es7)

    result = migrated.verify(tool, "--content", source=source.url, destination=destination.url)

    assert result.returncode == 1, result
    assert stdout_lines(result) == migrated.expected_lines({migrated.data[1]: ("content differs", "30")})
    for proxy in (source, destination):
        assert all(is_read(method, path) for method, path in proxy.requests), proxy.requests
        assert scrolls_opened(proxy) == len(migrated.order), proxy.requests
        assert proxy.count("/_search/scroll", "DELETE") == scrolls_opened(proxy), proxy.requests
        assert not any("_refresh" in path for _, path in proxy.requests), proxy.requests


def test_swapped_urls_are_refused_before_any_index_is_read(es2, es7, migrated, proxies, tool):
    source, destination = proxies(es2), proxies(es7)

    result = migrated.verify(tool, "--content", source=destination.url, destination=source.url)

    assert result.returncode == 1, result
    assert result.stdout == ""
    assert "Are the source and destination URLs swapped?" in result.stderr, result.stderr
    assert source.requests == [("GET", "/")] and destination.requests == [("GET", "/")]


@pytest.mark.parametrize("side", ["source", "destination"])
def test_a_comparison_cut_short_still_clears_its_scroll(es2, es7, migrated, proxies, tool, side):
    # The answer to the first scroll page request is lost: the run ends in
    # the middle of the first index's comparison.
    source, destination = proxies(es2), proxies(es7)
    cut = source if side == "source" else destination
    cut.add_rule("/_search/scroll", method="POST", drop_answer_at=1)

    result = migrated.verify(tool, "--content", source=source.url, destination=destination.url)

    assert result.returncode == 1, result
    assert "scan of '%s' on %s failed" % (migrated.tags, cut.url) in result.stderr, result.stderr
    assert "Verified" not in result.stdout
    assert scrolls_opened(cut) == 1, cut.requests
    assert cut.count("/_search/scroll", "DELETE") == 1, cut.requests
    for proxy in (source, destination):
        assert all(is_read(method, path) for method, path in proxy.requests), proxy.requests
        assert proxy.count("/_search/scroll", "DELETE") == scrolls_opened(proxy), proxy.requests


def test_verify_in_the_migrations_directory_tells_unchanged_indices_from_equal_counts(migrated, es2, tool, cwd):
    # Run where the migration ran, verify finds the signatures its copies
    # recorded: every family index is unchanged, the tag index (never
    # recorded) rests on its counts.
    families = [*migrated.annotations, *migrated.data]
    untouched = migrated.verify(tool, cwd=cwd)
    assert untouched.returncode == 0, untouched
    assert stdout_lines(untouched) == migrated.expected_lines(counted=True, unchanged=families)

    # A sample rewritten under its id at the source: the counts still agree,
    # but the index is no longer the one that was copied.
    index = migrated.data[1]
    hit = es2.ok("POST", "/%s/_search?size=1" % index, {"sort": ["_doc"]})["hits"]["hits"][0]
    es2.ok("PUT", "/%s/doc/%s?refresh=true" % (index, hit["_id"]), dict(hit["_source"], numValue=-1))

    edited = migrated.verify(tool, cwd=cwd)
    assert edited.returncode == 0, edited
    assert stdout_lines(edited) == migrated.expected_lines(
        counted=True, unchanged=[name for name in families if name != index])
