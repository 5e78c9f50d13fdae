"""Replicas and the record, on the single-node destination: indices keep the
replica count they are meant to have, and a destination that can never
allocate those replicas is named once per run while the indices are
recorded all the same."""
from helpers import DATA_MAPPING, JOBS, migrate, recorded, samples

NOTICE = "The destination has 1 data node, too few for the 1 replica asked for each index"


@JOBS
def test_replicas_come_before_the_record_and_too_few_nodes_are_said_once(es2, es7, names, cwd, tool, jobs):
    data = [names.datum("d%d" % i) for i in range(3)]
    for index in data:
        es2.create_index(index, mappings=DATA_MAPPING, docs=samples(50, tag=index))
    result = migrate(tool, names, cwd, "--skip_tags", "--skip_annotations", "--number_of_replicas", 1, *jobs)
    assert result.returncode == 0, result.stdout + result.stderr
    assert result.stderr.count(NOTICE) == 1, result.stderr
    assert sorted(recorded(cwd)) == data
    for index in data:
        assert es7.shards_and_replicas(index) == (1, 1)
        assert es7.count(index) == 50


def test_no_replicas_asked_nothing_said(es2, es7, names, cwd, tool):
    index = names.datum("d0")
    es2.create_index(index, mappings=DATA_MAPPING, docs=samples(20, tag=index))
    result = migrate(tool, names, cwd, "--skip_tags", "--skip_annotations")
    assert result.returncode == 0, result.stdout + result.stderr
    assert "data node" not in result.stderr
    assert es7.shards_and_replicas(index) == (1, 0)
