"""End-to-end tests of `morvane_tool migrate` against the real Elasticsearch
2.4 (source) and 7 (destination) servers."""

import json
import math
import os
import re
import shutil

import pytest

from helpers import (DELETE_QUESTION, LOOSE_DATA_MAPPING, MAPPINGS, MIGRATING_HEADER, MIGRATION_CANCELLED,
                     UNKNOWN_STATE, after_echo, canonical_docs, console_lines, created_indices, migrate, migrating_line,
                     progress_bytes, progress_lines, samples, summary, to_version_3, workdir)

pytestmark = pytest.mark.pairs

TAG_HINT = " is already at the destination: answer n and run again with --skip_tags to keep that copy"

# Every kind of "numValue" a version 2 sample may hold, as JSON text, with the
# value it has in Python once read back.
NUM_VALUES = [
    ("null", None),
    ('"12.5"', "12.5"),
    ('"NaN"', "NaN"),
    ("[1, 2]", [1, 2]),
    ('{"v": 1}', {"v": 1}),
    ("42", 42),
    ("9007199254740993", 9007199254740993),
    ("3.25", 3.25),
    ("0", 0),
    ("-7", -7),
    ("-2.5", -2.5),
    ("true", True),
    ("false", False),
    ("1e999", math.inf),
    ("-1e999", -math.inf),
]

def data_samples(tag):
    """(raw JSON texts, the same samples parsed) covering every numValue case."""
    raw, parsed = [], []
    for seq, (text, value) in enumerate(NUM_VALUES):
        raw.append('{"timestamp": %d, "tag": "%s", "seq": %d, "quality": "good", "numValue": %s}'
                   % (1500000000000 + seq, tag, seq, text))
        parsed.append({"timestamp": 1500000000000 + seq, "tag": tag, "seq": seq, "quality": "good", "numValue": value})
    return raw, parsed


def test_whole_migration_copies_every_index_and_document(es2, es7, unique, cwd, names, tool):
    tag_docs = [{"name": "pump.speed", "description": "Pump speed", "unit": "rpm", "numValue": None},
                {"name": "pump.state", "description": "Pump state", "unit": "", "numValue": "NaN"}]
    es2.create_index(names.tags, shards=2, replicas=1, aliases={unique + "-tagalias": {}}, docs=tag_docs)

    ann_late, ann_early = names.annotation("2"), names.annotation("1")
    ann_docs = {
        ann_late: [{"timestamp": 1500000000000, "text": "restart", "numValue": None}],
        ann_early: [{"timestamp": 1500000001000, "text": "service", "numValue": None, "tag": "x"},
                    {"timestamp": 1500000002000, "text": "alarm", "numValue": None, "tag": "y"}],
    }
    es2.create_index(ann_late, aliases={unique + "-ann2": {}}, docs=ann_docs[ann_late])
    es2.create_index(ann_early, shards=2, docs=ann_docs[ann_early], aliases={
        unique + "-ann1": {},
        unique + "-ann1f": {"filter": {"term": {"tag": "x"}}, "index_routing": "1", "search_routing": "1,2"}})

    # Created in an order that differs from the sorted one; the family's own
    # name is a member too.
    data_indices = [names.datum("b"), names.data, names.datum("a")]
    expected_data = {}
    for index in data_indices:
        raw, parsed = data_samples(index)
        es2.create_index(index, mappings=LOOSE_DATA_MAPPING,
                         aliases={index + "-alias": {}} if index == names.datum("a") else None)
        es2.index_docs(index, raw, raw=True)
        expected_data[index] = [to_version_3(d) for d in parsed]
    sorted_data = sorted(data_indices)
    assert sorted_data != data_indices

    result = migrate(tool, names, cwd)
    assert result.returncode == 0, result

    lines = console_lines(result.stdout)
    assert names.tags in lines[0] and names.data in lines[0] and not lines[0].startswith("Migrating")
    assert lines[1:-1] == [
        migrating_line(2, names.tags),
        MIGRATING_HEADER, ann_early, ann_late,
        migrating_line(2, ann_early), migrating_line(1, ann_late),
        MIGRATING_HEADER, *sorted_data,
        *[migrating_line(len(NUM_VALUES), index) for index in sorted_data],
    ]
    assert progress_lines(cwd) == [ann_early, ann_late, *sorted_data]
    documents = len(tag_docs) + 3 + len(NUM_VALUES) * len(sorted_data)
    assert summary(result)[:3] == (1 + 2 + len(sorted_data), 0, documents)

    # Tag definition index: no aliases, source counts, documents unchanged.
    assert es7.aliases(names.tags) == {}
    assert es7.shards_and_replicas(names.tags) == (2, 1)
    assert canonical_docs(es7.sources(names.tags)) == canonical_docs(tag_docs)

    # Annotation indices: same names, aliases and counts; documents untouched.
    for index in (ann_early, ann_late):
        assert es7.aliases(index) == es2.aliases(index)
        assert es7.shards_and_replicas(index) == es2.shards_and_replicas(index)
        assert canonical_docs(es7.sources(index)) == canonical_docs(ann_docs[index])
    assert es7.aliases(ann_early)[unique + "-ann1f"]["filter"] == {"term": {"tag": "x"}}

    # Data indices: every sample in its version 3 form.
    for index in data_indices:
        assert es7.aliases(index) == es2.aliases(index)
        destination = es7.sources(index)
        assert canonical_docs(destination) == canonical_docs(expected_data[index])
        assert canonical_docs(destination) == canonical_docs(to_version_3(d) for d in es2.sources(index))
        by_seq = {d["seq"]: d for d in destination}
        for seq, (text, value) in enumerate(NUM_VALUES):
            kept = by_seq[seq].get("numValue", "absent")
            if value is None or isinstance(value, (str, list, dict)):
                assert kept == "absent", (text, by_seq[seq])
            else:
                assert kept == value and type(kept) is type(value), (text, by_seq[seq])
        assert by_seq[NUM_VALUES.index(("1e999", math.inf))]["numValue"] == math.inf
        assert by_seq[NUM_VALUES.index(("-1e999", -math.inf))]["numValue"] == -math.inf

    # Integers reach the destination as integer text, not as reals.
    text = es7.raw_search(names.datum("a"))
    assert re.search(r'"numValue"\s*:\s*42\s*[,}]', text), text
    assert re.search(r'"numValue"\s*:\s*9007199254740993\s*[,}]', text), text
    assert re.search(r'"numValue"\s*:\s*-7\s*[,}]', text), text
    ints = [h["_source"]["numValue"] for h in json.loads(text)["hits"]["hits"]
            if h["_source"].get("numValue") in (42, 9007199254740993)]
    assert sorted(ints) == [42, 9007199254740993] and all(type(v) is int for v in ints)


@pytest.mark.parametrize("overrides, tag_counts, ann_counts, data_counts", [
    ([], (3, 1), (2, 1), (3, 1)),
    (["--number_of_shards", 2, "--number_of_replicas", 0], (2, 0), (2, 1), (2, 0)),
    (["--number_of_replicas", 0], (3, 0), (2, 1), (3, 0)),
], ids=["source-counts", "shards-and-replicas", "replicas-only"])
def test_shard_and_replica_overrides_skip_annotations(es2, es7, unique, cwd, names, tool, overrides, tag_counts,
                                                      ann_counts, data_counts):
    es2.create_index(names.tags, shards=3, replicas=1, docs=[{"name": "a"}])
    es2.create_index(names.annotation("x"), shards=2, replicas=1, docs=[{"text": "note", "timestamp": 1}])
    es2.create_index(names.datum("x"), shards=3, replicas=1)  # empty: created all the same

    result = migrate(tool, names, cwd, *overrides)
    assert result.returncode == 0, result
    assert migrating_line(0, names.datum("x")) in after_echo(result)
    assert es7.shards_and_replicas(names.tags) == tag_counts
    assert es7.shards_and_replicas(names.annotation("x")) == ann_counts
    assert es7.shards_and_replicas(names.datum("x")) == data_counts
    assert es7.count(names.datum("x")) == 0


@pytest.mark.parametrize("new_name", ["renamed", ""], ids=["new-name", "empty-keeps-source-name"])
def test_new_tag_index_name(es2, es7, unique, cwd, names, tool, new_name):
    docs = [{"name": "a", "description": "first"}, {"name": "b", "description": "second"}]
    es2.create_index(names.tags, docs=docs)
    given = unique + "." + new_name if new_name else ""
    destination = given or names.tags

    result = migrate(tool, names, cwd, "--new_tag_index_name", given, "--skip_annotations", "--skip_data")
    assert result.returncode == 0, result
    assert after_echo(result) == ["Migrating 2 documents from %s to %s" % (names.tags, destination)]
    assert created_indices(es7, names) == [destination]
    assert canonical_docs(es7.sources(destination)) == canonical_docs(docs)


@pytest.mark.parametrize("batch_size", [10, 1, 0, -3])
def test_batch_size_copies_every_document_once(es2, es7, unique, cwd, names, tool, batch_size):
    tags = [{"name": "tag%d" % i, "description": "d"} for i in range(25)]
    data = samples(25)
    es2.create_index(names.tags, docs=tags)
    es2.create_index(names.datum("x"), shards=2, docs=data)

    result = migrate(tool, names, cwd, "-n", batch_size)
    assert result.returncode == 0, result
    assert canonical_docs(es7.sources(names.tags)) == canonical_docs(tags)
    assert canonical_docs(es7.sources(names.datum("x"))) == canonical_docs(data)
    assert progress_lines(cwd) == [names.datum("x")]


@pytest.mark.parametrize("flag", ["--skip_tags", "--skip_annotations", "--skip_data"])
def test_skip_flag_skips_only_its_phase(es2, es7, unique, cwd, names, tool, flag):
    es2.create_index(names.tags, docs=[{"name": "a"}])
    es2.create_index(names.annotation("x"), docs=[{"text": "note"}])
    es2.create_index(names.datum("x"), docs=samples(2))

    result = migrate(tool, names, cwd, flag)
    assert result.returncode == 0, result
    expected = {"--skip_tags": [names.annotation("x"), names.datum("x")],
                "--skip_annotations": [names.tags, names.datum("x")],
                "--skip_data": [names.tags, names.annotation("x")]}[flag]
    assert created_indices(es7, names) == sorted(expected)
    assert progress_lines(cwd) == [i for i in expected if i != names.tags]
    assert after_echo(result).count(MIGRATING_HEADER) == 2 - (flag != "--skip_tags")
    assert (migrating_line(1, names.tags) in after_echo(result)) == (flag != "--skip_tags")


@pytest.mark.parametrize("flags, skipped", [
    (["--skip_tags", "--skip_annotations", "--skip_data=false"], {"tags", "annotations"}),
    (["--skip_tags=no", "--skip_annotations=OFF", "--skip_data=0"], set()),
    (["--skip_tags=Yes", "--skip_annotations=on", "--skip_data=TRUE"], {"tags", "annotations", "data"}),
    (["--skip_tags=1", "--skip_annotations=false", "--skip_data", "--skip_data=False"], {"tags"}),
])
def test_skip_flags_given_a_value_take_it(es2, es7, unique, cwd, names, tool, flags, skipped):
    es2.create_index(names.tags, docs=[{"name": "a"}])
    es2.create_index(names.annotation("x"), docs=[{"text": "note"}])
    es2.create_index(names.datum("x"), docs=samples(3))

    result = migrate(tool, names, cwd, *flags)
    assert result.returncode == 0, result
    phases = {"tags": [names.tags], "annotations": [names.annotation("x")], "data": [names.datum("x")]}
    expected = sorted(i for phase, indices in phases.items() if phase not in skipped for i in indices)
    assert created_indices(es7, names) == expected
    if "data" not in skipped:
        assert es7.count(names.datum("x")) == 3


def test_skipping_every_phase_needs_no_mapping_and_creates_nothing(es2, es7, unique, names, tool, tmp_path):
    cwd = workdir(tmp_path, mappings=False)
    es2.create_index(names.tags, docs=[{"name": "a"}])
    es2.create_index(names.datum("x"), docs=samples(2))

    result = migrate(tool, names, cwd, "--skip_tags", "--skip_annotations", "--skip_data")
    assert result.returncode == 0, result
    assert len(console_lines(result.stdout)) == 2
    assert summary(result)[:3] == (0, 0, 0)
    assert created_indices(es7, names) == []
    assert progress_bytes(cwd) in (None, b"")


@pytest.mark.parametrize("tag_name, matching, message", [
    # A concrete name that names no index matches nothing, like a pattern.
    ("-0.tagdefs", 0, "No source index found matching source tag index."),
    ("-*.tagdefs", 0, "No source index found matching source tag index."),
    ("-*.tagdefs", 2, "Found 2 matching tag indices. Exactly 1 tag index must be spcified."),
], ids=["missing-name", "pattern-matching-none", "pattern-matching-two"])
def test_tag_index_must_match_exactly_one_source_index(es2, es7, unique, cwd, names, tool, tag_name, matching, message):
    for i in range(matching):
        es2.create_index("%s-%d.tagdefs" % (unique, i), docs=[{"name": "a"}])
    names.tags = unique + tag_name
    es2.create_index(names.datum("x"), docs=samples(1))

    result = migrate(tool, names, cwd)
    assert result.returncode == 1, result
    assert message in result.stderr
    assert after_echo(result) == []
    assert created_indices(es7, names) == []


@pytest.mark.parametrize("answer", ["n", "y"])
def test_existing_destination_tag_index_is_offered_for_deletion(es2, es7, unique, cwd, names, tool, answer):
    docs = [{"name": "a", "description": "first"}, {"name": "b", "description": "second"}]
    es2.create_index(names.tags, aliases={unique + "-tagalias": {}}, docs=docs)
    es2.create_index(names.annotation("x"), docs=[{"text": "note"}])
    es2.create_index(names.datum("x"), docs=samples(2))
    es7.create_index(names.tags, aliases={unique + "-old": {}}, docs=[{"marker": "earlier run"}])

    result = migrate(tool, names, cwd, stdin=answer + "\n")
    lines = after_echo(result)
    assert lines[:3] == [UNKNOWN_STATE, names.tags, DELETE_QUESTION]
    assert "The tag index " + names.tags + TAG_HINT in result.stderr.splitlines()
    if answer == "n":
        assert result.returncode == 1, result
        assert MIGRATION_CANCELLED in result.stderr
        assert lines == [UNKNOWN_STATE, names.tags, DELETE_QUESTION]
        assert es7.sources(names.tags) == [{"marker": "earlier run"}]
        assert list(es7.aliases(names.tags)) == [unique + "-old"]
        assert created_indices(es7, names) == [names.tags]
        assert progress_bytes(cwd) is None
    else:
        assert result.returncode == 0, result
        assert lines[3] == migrating_line(2, names.tags)
        assert canonical_docs(es7.sources(names.tags)) == canonical_docs(docs)
        assert es7.aliases(names.tags) == {}
        assert created_indices(es7, names) == sorted([names.tags, names.annotation("x"), names.datum("x")])


def test_sample_without_num_value_stops_the_run(es2, es7, unique, cwd, names, tool):
    good = samples(3, tag="a")
    es2.create_index(names.datum("a"), docs=good)
    valid = samples(3, tag="b")
    broken = valid + [{"timestamp": 1, "tag": "b", "seq": 99}] + samples(1, tag="b", start=3)
    es2.create_index(names.datum("b"), docs=broken)

    result = migrate(tool, names, cwd, "--skip_tags", "--skip_annotations", "-n", 1)
    assert result.returncode == 1, result
    hits = es2.ok("POST", "/%s/_search" % names.datum("b"), {"query": {"term": {"seq": 99}}})["hits"]["hits"]
    assert ('A data sample has no field "numValue" (document _id "%s" of index %s)'
            % (hits[0]["_id"], names.datum("b"))) in result.stderr, result.stderr
    assert progress_lines(cwd) == [names.datum("a")]
    assert canonical_docs(es7.sources(names.datum("a"))) == canonical_docs(good)
    # Left created, holding at most documents read before the bad one: the
    # failure stops the writer too, so batches still waiting are not sent.
    partial = es7.sources(names.datum("b"))
    assert len(partial) < len(broken)
    assert set(canonical_docs(partial)) <= set(canonical_docs(valid))


# Samples that name "numValue" more than once, as the source stores them, and
# what each becomes: only the last one counts, under the usual rule.
REPEATED_NUM_VALUES = [
    ('{"timestamp": 1, "tag": "a", "numValue": 5, "numValue": null}', {"timestamp": 1, "tag": "a"}),
    ('{"numValue": null, "timestamp": 2, "tag": "a", "numValue": 2.5}', {"timestamp": 2, "tag": "a", "numValue": 2.5}),
    ('{"timestamp": 3, "numValue": "x", "tag": "a", "numValue": 7, "seq": 3}',
     {"timestamp": 3, "tag": "a", "numValue": 7, "seq": 3}),
    ('{"numValue": 1, "numValue": [1], "timestamp": 4, "numValue": true}', {"timestamp": 4, "numValue": True}),
    ('{"timestamp": 5, "numValue": 1, "tag": "b", "numValue": 2, "numValue": "NaN"}', {"timestamp": 5, "tag": "b"}),
    ('{"timestamp": 6, "tag": "c", "numValue": 6}', {"timestamp": 6, "tag": "c", "numValue": 6}),
]


def unique_keys(pairs):
    keys = [key for key, _ in pairs]
    if len(set(keys)) != len(keys):
        raise ValueError("repeated key in %r" % pairs)
    return dict(pairs)


def test_repeated_num_value_is_written_once(es2, es7, unique, cwd, names, tool):
    index = names.datum("x")
    es2.create_index(index, mappings=LOOSE_DATA_MAPPING)
    es2.index_docs(index, [raw for raw, _ in REPEATED_NUM_VALUES], raw=True)

    result = migrate(tool, names, cwd, "--skip_tags", "--skip_annotations", "-n", 4)
    assert result.returncode == 0, result
    assert progress_lines(cwd) == [index]
    assert canonical_docs(es7.sources(index)) == canonical_docs(doc for _, doc in REPEATED_NUM_VALUES)
    # Parsing keeps one of repeated keys: only the text shows whether any was written.
    with pytest.raises(ValueError):
        json.loads(es2.raw_search(index), object_pairs_hook=unique_keys)
    json.loads(es7.raw_search(index), object_pairs_hook=unique_keys)


# Texts with comments, which both server generations accept and keep in
# "_source", and the text each must have at the destination: the same, but on
# one line (a // comment, which a line break ends, becomes a /* */ one) and,
# for samples, without a numValue that is not a number.
COMMENTED = {
    "tags": [
        ('{"name": "pump.speed" /* renamed */, "unit": "rpm"}',
         '{"name": "pump.speed" /* renamed */, "unit": "rpm"}'),
        ('{\n  "name": "pump.state", // was "state" */\n  "unit": ""\n}',
         '{  "name": "pump.state", /* was "state" * /*/  "unit": ""}'),
    ],
    "annotations": [
        ('{"timestamp": 1500000000000, /* by hand */ "text": "restart"}',
         '{"timestamp": 1500000000000, /* by hand */ "text": "restart"}'),
    ],
    "data": [
        ('{"timestamp": 1500000000000, "numValue": 1 /* glitch */}',
         '{"timestamp": 1500000000000, "numValue": 1 /* glitch */}'),
        ('{"timestamp": 1500000001000, "numValue": /* lost */ null, "tag": "p"}',
         '{"timestamp": 1500000001000, "tag": "p"}'),
        ('{/* "numValue": 3, */ "numValue": "n/a" /* "x" */, /* "y" */ "timestamp": 1500000002000}',
         '{/* "numValue": 3, */ "timestamp": 1500000002000}'),
        ('{"timestamp": 1500000003000,\n "numValue": 2.5 // checked\n}',
         '{"timestamp": 1500000003000, "numValue": 2.5 /* checked*/}'),
    ],
}


def test_documents_holding_comments_are_copied_as_written_and_verified(es2, es7, unique, cwd, names, tool):
    indices = {"tags": names.tags, "annotations": names.annotation("c"), "data": names.datum("c")}
    for family, index in indices.items():
        es2.create_index(index, mappings=LOOSE_DATA_MAPPING if family == "data" else None)
        for i, (text, _) in enumerate(COMMENTED[family]):
            es2.ok("PUT", "/%s/doc/c%d" % (index, i), text)
        es2.ok("POST", "/%s/_refresh" % index)

    result = migrate(tool, names, cwd)

    assert result.returncode == 0, result
    for family, index in indices.items():
        assert es7.count(index) == len(COMMENTED[family])
        stored = es7.raw_search(index)
        for _, written in COMMENTED[family]:
            assert '"_source":%s' % written in stored, (written, stored)
    verified = tool("verify", names.source, names.destination, *names.options(), "--content")
    assert verified.returncode == 0, verified
    assert verified.stdout.splitlines()[-1] == "Verified 3 indices: 3 match, 0 differ", verified.stdout


def test_documents_refused_by_the_destination_stop_the_run(es2, es7, unique, cwd, names, tool):
    index = names.datum("x")
    # "x" is an object in the first sample and plain text in three others: the
    # destination maps it as an object from the first and refuses the texts.
    docs = [{"seq": 0, "numValue": 1, "x": {"a": 1}},
            {"seq": 1, "numValue": 2, "x": "text"},
            {"seq": 2, "numValue": 3, "x": "more"},
            {"seq": 3, "numValue": 4, "x": "again"},
            {"seq": 4, "numValue": 5, "x": {"a": 2}}]
    es2.create_index(index, mappings=LOOSE_DATA_MAPPING, docs=docs)

    result = migrate(tool, names, cwd, "--skip_tags", "--skip_annotations")
    assert result.returncode == 1, result
    assert index in result.stderr
    assert re.search(r"\b3\b", result.stderr), result.stderr
    assert "object mapping for [x]" in result.stderr
    assert sorted(d["seq"] for d in es7.sources(index)) == [0, 4]
    assert progress_lines(cwd) == []


def test_missing_mapping_directory(es2, es7, unique, names, tool, tmp_path):
    cwd = workdir(tmp_path, mappings=False)
    es2.create_index(names.tags, docs=[{"name": "a"}])
    es2.create_index(names.datum("x"), docs=samples(1))

    result = migrate(tool, names, cwd)
    assert result.returncode == 1, result
    expected = [os.path.join(p, "index_mappings", "v3_tag_mapping.json")
                for p in (str(cwd), os.path.realpath(cwd))]
    assert any(path in result.stderr for path in expected), result.stderr
    assert created_indices(es7, names) == []
    assert progress_bytes(cwd) is None


def test_missing_annotation_mapping_after_tag_phase(es2, es7, unique, names, tool, tmp_path):
    cwd = workdir(tmp_path, mappings=False)
    os.mkdir(os.path.join(cwd, "index_mappings"))
    shutil.copy(os.path.join(MAPPINGS, "v3_tag_mapping.json"), os.path.join(cwd, "index_mappings"))
    shutil.copy(os.path.join(MAPPINGS, "v3_data_mapping.json"), os.path.join(cwd, "index_mappings"))
    tags = [{"name": "t%d" % i} for i in range(5)]
    es2.create_index(names.tags, docs=tags)
    es2.create_index(names.annotation("x"), docs=[{"text": "note"}])
    es2.create_index(names.datum("x"), docs=samples(2))

    result = migrate(tool, names, cwd, "-n", 2)
    assert result.returncode == 1, result
    assert os.path.join("index_mappings", "v3_annotation_mapping.json") in result.stderr
    assert canonical_docs(es7.sources(names.tags)) == canonical_docs(tags)
    assert created_indices(es7, names) == [names.tags]
    assert progress_bytes(cwd) is None

    # With the annotation phase skipped the missing file does no harm.
    result = migrate(tool, names, cwd, "--skip_tags", "--skip_annotations")
    assert result.returncode == 0, result
    assert canonical_docs(es7.sources(names.datum("x"))) == canonical_docs(samples(2))
