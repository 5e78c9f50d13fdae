"""A side given as a comma-separated list of the URLs of several nodes of one
cluster: requests spread over the nodes that answer, a node that cannot be
reached is set aside, and a list that mixes clusters is refused before any
change."""

import http.server
import json
import socket
import subprocess
import threading

import pytest

import cluster_helpers
import ports
from helpers import Historian, migrate_command, run_tool, workdir


def dead_url():
    """The URL of a loopback port where nothing listens."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return "http://127.0.0.1:%d" % probe.getsockname()[1]


def localhost(server):
    """The same node under another name."""
    return server.url.replace("127.0.0.1", "localhost")


def small_historian(es2, names):
    return Historian(es2, names, tags=10, annotations=(30,), data=(200, 200))


def migrate_and_verify(historian, names, cwd, source, destination):
    result = run_tool(*migrate_command(names, urls=(source, destination))[1:], cwd=cwd)
    assert result.returncode == 0, result.stderr
    verified = run_tool("verify", source, destination, *names.options(), cwd=cwd)
    assert verified.returncode == 0, verified.stdout + verified.stderr
    return result


@pytest.mark.parametrize("lists", ["both_names_of_one_node", "a_dead_node_on_each_side"])
def test_a_migration_over_lists_of_urls_ends_exact(es2, es7, names, tmp_path, lists):
    historian = small_historian(es2, names)
    if lists == "both_names_of_one_node":
        source, destination = es2.url + "," + localhost(es2), localhost(es7) + "," + es7.url
    else:
        source, destination = es2.url + "," + dead_url(), dead_url() + "," + es7.url
    migrate_and_verify(historian, names, workdir(tmp_path / "work"), source, destination)
    historian.check_destination(es7)


def test_info_over_a_list_answers_as_over_one_url(es7):
    one = run_tool("info", es7.url)
    several = run_tool("info", localhost(es7) + "," + dead_url() + "," + es7.url)
    assert several.returncode == 0, several.stderr
    assert several.stdout == one.stdout


@pytest.mark.parametrize("command", ["migrate", "info", "list"])
def test_a_list_that_mixes_two_clusters_is_refused_before_any_change(es2, es7, names, tmp_path, command):
    cluster_helpers.require_node("es21")
    historian = small_historian(es2, names)
    mixed = es2.url + "," + ports.url("es21")
    if command == "migrate":
        result = run_tool(*migrate_command(names, urls=(mixed, es7.url))[1:], cwd=workdir(tmp_path / "work"))
        role = "source"
    else:
        result = run_tool(command, mixed, "-v", "2")
        role = "server"
    assert result.returncode == 1, result
    assert ("The %s URL %s reaches another cluster " % (role, ports.url("es21"))) in result.stderr, result.stderr
    assert "Nothing was changed." in result.stderr
    assert not any(es7.exists(index) for index in [historian.tag_index, *historian.family_indices])


def test_a_password_in_any_url_of_a_list_stays_masked():
    result = run_tool("info", dead_url() + "," + dead_url().replace("//", "//ops:s3cr3tpw@"), "--max_retries", "0")
    assert result.returncode == 1, result
    assert "s3cr3tpw" not in result.stdout + result.stderr
    assert "ops:***@" in result.stderr, result.stderr


def test_a_node_cut_mid_run_is_set_aside_and_the_run_ends_exact(es2, es7, names, tmp_path, proxies):
    historian = small_historian(es2, names)
    proxy = proxies(es2)
    # A read of index statistics (safe to send again) is the request under
    # way when the node goes away; after it, the node refuses connections.
    proxy.add_rule("/_stats", method="GET", cut_at=1)
    cwd = workdir(tmp_path / "work")
    result = run_tool(*migrate_command(names, urls=(proxy.url + "," + es2.url, es7.url))[1:], cwd=cwd)
    assert proxy.stopped
    assert result.returncode == 0, result.stderr
    historian.check_destination(es7)


def test_a_destination_node_lost_under_a_bulk_request_costs_one_copy_again(es2, es7, names, tmp_path, proxies):
    # The node goes away with a bulk request half sent: its answer is lost,
    # so the request is not sent again; the index is deleted and copied again
    # through the node that answers, and the run ends exact.
    historian = Historian(es2, names, tags=0, annotations=(), data=(2000,))
    index = historian.data_indices[0]
    proxy = proxies(es7)
    proxy.add_rule("/_bulk", method="POST", cut_at=1)
    cwd = workdir(tmp_path / "work")
    result = historian.migrate_data(cwd, proxy.url + "," + es7.url, "-n", 100)
    assert proxy.stopped
    assert result.returncode == 0, result.stderr
    assert ("Copying %s to %s again (attempt 2 of 4): the answer of a bulk request was lost (bulk of '%s' on %s,%s "
            "failed: node %s: " % (index, index, index, proxy.url, es7.url, proxy.url)) in result.stderr, result.stderr
    assert result.stdout.count("Migrating 2000 documents from %s to %s" % (index, index)) == 2, result.stdout
    historian.check_destination(es7, tags=False)
    historian.check_recorded_once(cwd)


class ForeignNode:
    """A node of another cluster that comes up on a port of the list: it
    answers every request and keeps what it received."""

    def __init__(self, port):
        received = self.requests = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def answer(self):
                length = int(self.headers.get("Content-Length") or 0)
                if length:
                    self.rfile.read(length)
                received.append((self.command, self.path))
                identity = {"name": "intruder", "cluster_name": "foreign", "cluster_uuid": "F0reignClusterUuid000",
                            "version": {"number": "7.10.2"}}
                body = json.dumps(identity if self.path == "/" else {"acknowledged": True}).encode()
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            do_GET = do_PUT = do_POST = do_DELETE = do_HEAD = answer

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def test_a_foreign_server_that_comes_up_on_a_listed_port_gets_nothing_but_its_check(es2, es7, names, tmp_path):
    historian = small_historian(es2, names)
    # A copy already at the destination: the run asks before replacing it,
    # and answers only once the foreign node is up, after the start's check.
    es7.create_index(historian.tag_index, docs=[{"n": 1}])
    late = dead_url()
    cwd = workdir(tmp_path / "work")
    command = migrate_command(names, urls=(es2.url, es7.url + "," + late))
    process = subprocess.Popen(command, cwd=cwd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True)
    foreign = None
    try:
        seen = []
        for line in process.stderr:
            seen.append(line)
            if "already at the destination" in line:
                break
        assert "The destination node %s cannot be reached" % late in "".join(seen), seen
        foreign = ForeignNode(int(late.rsplit(":", 1)[1]))
        out, err = process.communicate("y\n", timeout=300)
    finally:
        if process.poll() is None:
            process.kill()
        if foreign:
            foreign.close()
    err = "".join(seen) + err
    assert process.returncode == 0, out + err
    assert foreign.requests, "no handle tried the node once it was up"
    assert set(foreign.requests) == {("GET", "/")}, foreign.requests
    assert err.count("The node %s answers for another cluster" % late) == 1, err
    historian.check_destination(es7)
