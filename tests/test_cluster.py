"""Migrations between the local clusters (scripts/servers up cluster): from
the two-node 2.4 cluster to the three-node 7.10 cluster, with one replica per
destination shard, while nodes of either end are killed and brought back.

Whatever a node loss does to a run, it ends in one of two ways: the run goes
on and its copy is exact, or it stops with nothing recorded that is not an
exact copy with its final settings; then, with every node back, a rerun ends
exact and `verify --content` passes."""
import os
import re
import subprocess
import time
import uuid

import pytest

import cluster_helpers as ch
from helpers import BINARY, DATA_MAPPING, Names, progress_bytes, progress_lines, recorded, run_tool, workdir

pytestmark = [pytest.mark.cluster, pytest.mark.xdist_group("cluster")]

ch.require_clusters()

SOURCE = ch.cluster_server("cluster24")
DESTINATION = ch.cluster_server("cluster7")
# Each data index big enough that a kill lands while it copies.
DATA_INDICES, SAMPLES_PER_INDEX = 3, 40000
# Time-outs short enough that a request to a dead node fails within a test.
OPTIONS = ["--number_of_replicas", "1", "--number_of_shards", "3", "--source_request_timeout", "20",
           "--destination_request_timeout", "20"]


def bulk(server, index, docs):
    lines = []
    for doc in docs:
        lines += ['{"index":{"_type":"doc"}}', doc]
    answer = server.ok("POST", "/%s/_bulk" % index, "\n".join(lines) + "\n", ndjson=True)
    assert not answer["errors"]


@pytest.fixture(scope="module")
def names():
    """A historian on the 2.4 cluster, every source index with one replica
    (so that it stays readable without one node), for the whole module; the
    tests copy it in turn."""
    prefix = "c" + uuid.uuid4().hex[:10]
    names = Names(prefix, SOURCE.url, DESTINATION.url)
    SOURCE.create_index(names.tags, replicas=1)
    bulk(SOURCE, names.tags, ['{"name":"tag-%d","unit":"m"}' % i for i in range(300)])
    SOURCE.create_index(names.annotation("a0"), replicas=1)
    bulk(SOURCE, names.annotation("a0"), ['{"timestamp":%d,"text":"note %d"}' % (1500000000000 + i, i)
                                          for i in range(300)])
    for d in range(DATA_INDICES):
        index = names.datum("d%d" % d)
        SOURCE.create_index(index, shards=2, replicas=1, mappings=DATA_MAPPING)
        for start in range(0, SAMPLES_PER_INDEX, 5000):
            bulk(SOURCE, index, ['{"timestamp":%d,"tag":"t%d","numValue":%s}' %
                                 (1500000000000 + i * 1000, i % 50, "null" if i % 97 == 5 else i * 0.25)
                                 for i in range(start, start + 5000)])
    SOURCE.ok("POST", "/%s*/_refresh" % prefix)
    ch.wait_green(SOURCE, prefix + "*")
    yield names
    SOURCE.delete(prefix + "*")
    DESTINATION.delete(prefix + "*")


@pytest.fixture
def killed():
    """The nodes a test kills (it appends their names); every one is brought
    back after the test, and its cluster waited for."""
    nodes = []
    yield nodes
    if nodes:
        ch.bring_back(*nodes)


@pytest.fixture
def clean(names):
    DESTINATION.delete(names.prefix + "*")
    yield
    DESTINATION.delete(names.prefix + "*")


def source_indices(names):
    return [names.tags, names.annotation("a0")] + [names.datum("d%d" % d) for d in range(DATA_INDICES)]


def every_node(cluster):
    """The URL list that names every node of `cluster`, the named one first."""
    nodes = [ch.NAMED[cluster]] + [n for n in ch.ports.cluster(cluster) if n != ch.NAMED[cluster]]
    return ",".join(ch.ports.url(n) for n in nodes)


def start_migration(names, cwd, *extra, source=None, destination=None, options=OPTIONS):
    """The migration as a process whose output goes to a file (a pipe left
    unread while nodes restart could fill and stall it)."""
    output = open(os.path.join(cwd, "output.txt"), "w")
    process = subprocess.Popen([BINARY, "migrate", source or names.source, destination or names.destination,
                                *names.options(), *options, *extra],
                               cwd=cwd, stdin=subprocess.DEVNULL, stdout=output, stderr=subprocess.STDOUT)
    output.close()
    return process


def migrate_while(names, cwd, during, *extra, **ends):
    """Runs a migration, calls `during` with it once it runs, and waits for
    it to end; returns its exit status and output."""
    process = start_migration(names, cwd, *extra, **ends)
    try:
        during(process)
        output = ended(process, cwd)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    return process.returncode, output


def ended(process, cwd):
    """Waits for the migration; returns its output."""
    process.wait(timeout=600)
    with open(os.path.join(cwd, "output.txt")) as f:
        return f.read()


def settings_of(index):
    return DESTINATION.ok("GET", "/%s/_settings?flat_settings=true" % index)[index]["settings"]


def assert_final(index):
    """The destination index has its final settings: one replica, the
    refresh interval it would have been created with, every copy allocated."""
    settings = settings_of(index)
    assert settings["index.number_of_replicas"] == "1", (index, settings)
    assert "index.refresh_interval" not in settings, (index, settings)
    ch.wait_green(DESTINATION, index)


def assert_nothing_falsely_recorded(names, cwd):
    """Every index the progress file records is an exact copy (by count)
    with its final settings."""
    for index in recorded(cwd):
        assert DESTINATION.count(index) == SOURCE.count(index), index
        assert_final(index)


def assert_exact(names, cwd):
    """Every index copied and recorded, with its final settings, and the
    tool's own content comparison passes."""
    assert sorted(progress_lines(cwd)) == sorted(source_indices(names)[1:])
    for index in source_indices(names):
        assert DESTINATION.count(index) == SOURCE.count(index), index
        assert_final(index)
    result = run_tool("verify", names.source, names.destination, *names.options(), "--content", cwd=cwd,
                      timeout=600)
    assert result.returncode == 0, result.stdout + result.stderr


def rerun_until_exact(names, cwd, killed, returncode, output):
    """Ends a migration that lost a node: exact when it went on; else
    nothing falsely recorded and, once every node is back, a rerun that
    replaces what was left unrecorded ends exact."""
    if returncode == 0:
        assert_exact(names, cwd)
        return
    assert_nothing_falsely_recorded(names, cwd)
    ch.bring_back(*killed)
    killed.clear()
    again = run_tool("migrate", names.source, names.destination, *names.options(), *OPTIONS, stdin="y\n" * 3,
                     cwd=cwd, timeout=600)
    assert again.returncode == 0, output + again.stdout + again.stderr
    assert_exact(names, cwd)


def test_replicated_migration_ends_exact_with_final_settings(names, clean, tmp_path):
    cwd = workdir(tmp_path)
    result = run_tool("migrate", names.source, names.destination, *names.options(), *OPTIONS, cwd=cwd, timeout=600)
    assert result.returncode == 0, result.stdout + result.stderr
    # Three data nodes hold one replica: nothing to say about unassigned replicas.
    assert "too few" not in result.stderr
    assert_exact(names, cwd)


@pytest.mark.parametrize("cluster, server", [("cluster7", DESTINATION), ("cluster24", SOURCE)],
                         ids=["destination-node", "source-node"])
def test_node_lost_mid_copy(names, clean, killed, tmp_path, cluster, server):
    cwd = workdir(tmp_path)

    def kill_one(process):
        filling = names.datum("d1")
        ch.wait_filling(DESTINATION, filling, process)
        # Created with its replica: a lost node's shards live on in the others.
        assert settings_of(filling)["index.number_of_replicas"] == "1"
        # A node other than the one the URLs name; at the destination, one
        # that holds a primary of the index under way when there is one.
        others = [n for n in ch.ports.cluster(cluster) if n != ch.NAMED[cluster]]
        holding = sorted(ch.primary_nodes(DESTINATION, filling) & set(others)) if cluster == "cluster7" else []
        victim = (holding or others)[-1]
        ch.kill_node(victim)
        killed.append(victim)

    returncode, output = migrate_while(names, cwd, kill_one)
    rerun_until_exact(names, cwd, killed, returncode, output)


# One URL, or every node of each cluster named: requests then go on through
# the nodes that answer while one restarts.
@pytest.mark.parametrize("named", ["one-node", "every-node"])
def test_rolling_restart_of_the_destination(names, clean, killed, tmp_path, named):
    cwd = workdir(tmp_path)

    def restart_each(process):
        ch.wait_filling(DESTINATION, names.datum("d0"), process)
        # One node at a time, the named one last; each back in the cluster
        # before the next goes.
        for node in ["es7c", "es7b", "es7a"]:
            ch.kill_node(node)
            killed.append(node)
            ch.bring_back(node)
            killed.remove(node)

    ends = {"source": every_node("cluster24"), "destination": every_node("cluster7")} if named == "every-node" else {}
    returncode, output = migrate_while(names, cwd, restart_each, "--jobs", "2", **ends)
    rerun_until_exact(names, cwd, killed, returncode, output)


@pytest.fixture
def restarted(killed):
    """The nodes a test restarts in turn (it appends the one down, removes it
    once back): after the test every node is back and the cluster green."""
    yield killed
    if killed:
        ch.bring_back(*killed)
        killed.clear()
    status, answer = DESTINATION.request("GET", "/_cluster/health?wait_for_status=green&timeout=180s")
    assert status == 200 and answer["status"] == "green", answer


def busy_with_bulk(node, prefix):
    """Whether `node` holds a bulk request into the test's indices now (it
    coordinates it: the tool sent it there), while no index is being created
    or deleted anywhere (a change whose answer is lost ends the run)."""
    asker = next(n for n in ch.ports.cluster("cluster7") if n != node)
    status, answer = ch.answer_of(asker, "/_tasks?detailed=true&actions=indices:data/write/bulk,indices:admin/create,"
                                         "indices:admin/delete")
    if status != 200:
        return False
    tasks = [(entry["name"], task) for entry in answer["nodes"].values() for task in entry["tasks"].values()]
    if any(task["action"].startswith("indices:admin/") for _, task in tasks):
        return False
    return any(name == node and task["action"] == "indices:data/write/bulk" and prefix in task.get("description", "")
               for name, task in tasks)


def await_bulk_on(node, prefix, process, seconds=300):
    """Waits until `node` holds one of the run's bulk requests; False once
    the run has ended."""
    deadline = time.monotonic() + seconds
    while process.poll() is None:
        if busy_with_bulk(node, prefix):
            return True
        assert time.monotonic() < deadline, "no bulk request reached %s" % node
        time.sleep(0.005)
    return False


# A rolling restart while every destination node is named: each node is
# killed while it holds one of the run's bulk requests (so that its answer is
# lost), and comes back, the cluster green, before the next goes. The copy
# that lost an answer begins again in an index of its own, and the run ends
# exact without a rerun.
def test_rolling_restart_of_the_destination_copies_again_what_lost_an_answer(names, clean, restarted, tmp_path):
    cwd = workdir(tmp_path)
    victims = []

    def restart_each(process):
        for node in ["es7c", "es7b", "es7a"]:
            if not await_bulk_on(node, names.prefix, process):
                return
            ch.kill_node(node)
            restarted.append(node)
            victims.append(node)
            ch.bring_back(node)
            restarted.remove(node)
            ch.wait_green(DESTINATION, names.prefix + "*")

    # Batches of 5000 samples: a bulk request takes a while, the kill lands
    # under it. A bulk held by a node that waits for the shards of the lost
    # one gets its answer: the destination gives up on its own after 1 min.
    options = OPTIONS[:OPTIONS.index("--destination_request_timeout")] + ["--destination_request_timeout", "90"]
    returncode, output = migrate_while(names, cwd, restart_each, "-n", "5000", destination=every_node("cluster7"),
                                       options=options)
    assert victims, output
    assert returncode == 0, output
    assert re.search(r"Copying (\S+) to \1 again \(attempt 2 of 4\): the answer of a bulk request was lost \(bulk "
                     r"of '\1' on [^ ]+ failed: node http://127\.0\.0\.1:%d: " % ch.ports.port(victims[0]), output), \
        output
    assert_exact(names, cwd)


def test_a_red_destination_is_refused_before_any_change_naming_its_red_index(names, clean, tmp_path):
    # An index whose only shard may live on no node: the cluster stays red.
    red = names.prefix + "-red"
    DESTINATION.ok("PUT", "/%s?wait_for_active_shards=0" % red,
                   {"settings": {"number_of_shards": 1, "number_of_replicas": 0,
                                 "index.routing.allocation.require._name": "no-such-node"}})
    try:
        cwd = workdir(tmp_path)
        result = run_tool("migrate", names.source, names.destination, *names.options(), *OPTIONS, cwd=cwd,
                          timeout=120)
        assert result.returncode == 1, result.stdout + result.stderr
        assert "has cluster health red" in result.stderr and red in result.stderr, result.stderr
        assert "Nothing was changed" in result.stderr
        assert not any(DESTINATION.exists(index) for index in source_indices(names))
        assert progress_bytes(cwd) in (None, b"")
    finally:
        DESTINATION.delete(red)
