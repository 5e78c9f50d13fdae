"""The local clusters of scripts/servers (the three-node 7.10 cluster and the
two-node 2.4 cluster) for the node-loss tests: their servers, killing a node
and bringing it back, and a historian large enough that a kill lands while
it copies."""
import os
import signal
import subprocess
import sys
import time

import pytest

from helpers import ROOT, Server

sys.path.insert(0, os.path.join(ROOT, "scripts"))
import ports  # noqa: E402

SERVERS_DIR = os.environ.get("MORVANE_SERVERS_DIR", "/tmp/morvane-servers")
# The node the tool's URLs name; the others are the ones a test may kill.
NAMED = {"cluster7": "es7a", "cluster24": "es24a"}


def cluster_server(cluster):
    """The Server of the node that the tool's URL names in `cluster`."""
    return Server(ports.url(NAMED[cluster]), 7 if cluster == "cluster7" else 2)


def nodes_answering(cluster):
    """The names of the nodes of `cluster` that the cluster itself lists."""
    for node in ports.cluster(cluster):
        status, answer = answer_of(node, "/_cat/nodes?format=json&h=name")
        if status == 200:
            return sorted(entry["name"] for entry in answer)
    return []


def answer_of(node, path):
    """The node's status and answer to a GET, (None, None) while nothing listens."""
    try:
        return Server(ports.url(node), 0).request("GET", path)
    except OSError:
        return None, None


def require_clusters():
    """Skips the calling module when a cluster is not whole, unless
    MORVANE_REQUIRE_CLUSTERS=1 says it must be: then fails."""
    missing = [c for c in ("cluster7", "cluster24") if nodes_answering(c) != sorted(ports.cluster(c))]
    if missing:
        require("the local clusters are not up (%s): start them with scripts/servers up cluster" %
                ", ".join(missing), module=True)


def require_node(node):
    """Skips the calling test when the single node is down (the quick loop
    starts only the default pair), with the same rule as require_clusters."""
    if answer_of(node, "/")[0] != 200:
        require("%s is not up: start it with scripts/servers up %s" % (node, node))


def require(reason, module=False):
    if os.environ.get("MORVANE_REQUIRE_CLUSTERS") == "1":
        pytest.fail(reason)
    pytest.skip(reason, allow_module_level=module)


def node_pid(node):
    with open(os.path.join(SERVERS_DIR, node, "pid")) as f:
        return int(f.read().strip())


def kill_node(node):
    """SIGKILL to the node's JVM; returns once the process is gone."""
    pid = node_pid(node)
    os.kill(pid, signal.SIGKILL)
    deadline = time.monotonic() + 30
    while os.path.exists("/proc/%d" % pid) and time.monotonic() < deadline:
        time.sleep(0.05)
    assert not os.path.exists("/proc/%d" % pid), "%s (pid %d) outlived SIGKILL" % (node, pid)


def bring_back(*nodes):
    """Starts the nodes again (scripts/servers up) and waits until their
    clusters list every node and are green or yellow."""
    done = subprocess.run([os.path.join(ROOT, "scripts", "servers"), "up", *nodes], capture_output=True, text=True,
                          timeout=600)
    assert done.returncode == 0, done.stdout + done.stderr
    for cluster in sorted({c for c in ports.CLUSTERS if set(nodes) & set(ports.cluster(c))}):
        wait_whole(cluster)


def wait_whole(cluster, seconds=180):
    """Waits until every node of the cluster is in it and it is green or yellow."""
    server = cluster_server(cluster)
    count = len(ports.cluster(cluster))
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        status, answer = server.request("GET", "/_cluster/health?wait_for_nodes=%d&wait_for_status=yellow&timeout=5s"
                                        % count)
        if status == 200 and not answer["timed_out"]:
            return
        time.sleep(0.2)
    raise AssertionError("%s did not come back whole: %s" % (cluster, answer))


def wait_green(server, expression, seconds=180):
    status, answer = server.request("GET", "/_cluster/health/%s?wait_for_status=green&timeout=%ds" %
                                    (expression, seconds))
    assert status == 200 and answer["status"] == "green", answer


def primary_nodes(server, index):
    """The names of the nodes that hold a started primary of the index."""
    status, answer = server.request("GET", "/_cat/shards/%s?format=json&h=prirep,state,node" % index)
    if status != 200:
        return set()
    return {s["node"] for s in answer if s["prirep"] == "p" and s["state"] == "STARTED"}


def filling_count(server, index):
    """The index's document count after a refresh, 0 while it is missing or unavailable."""
    if not server.exists(index):
        return 0
    server.request("POST", "/%s/_refresh" % index)
    status, answer = server.request("GET", "/%s/_count" % index)
    return answer["count"] if status == 200 else 0


def wait_filling(server, index, process, seconds=120):
    """Waits until the destination index holds documents (polling its count)
    while the migration runs; fails if the migration ended first."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if filling_count(server, index) > 0:
            return
        assert process.poll() is None, "the migration ended before %s filled" % index
        time.sleep(0.02)
    raise AssertionError("%s never started filling" % index)
