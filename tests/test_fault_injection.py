"""Faults that the rest of the suite never sets up: index names that a URL
path would misread, a gateway answering 502, 503 or 504 in front of a
server that may have acted, a deletion list too long for one request line,
and scroll contexts left open on the server after a scan."""

import subprocess
import urllib.parse

import pytest

from helpers import LEASE_PATH, Historian, recorded, samples, skipped_names, workdir

QUESTION = "Confirm deletion? (y/n)"
# The request line a server accepts at most: "DELETE <path> HTTP/1.1".
MAX_REQUEST_LINE = 4096


def quoted(name):
    """An index name as it must stand in a URL path."""
    return urllib.parse.quote(name, safe="")


def open_scroll_contexts(server, prefix):
    answer = server.ok("GET", "/%s*/_stats/search?filter_path=_all.total.search.open_contexts" % prefix)
    return answer["_all"]["total"]["search"]["open_contexts"]


# ---- index names holding '%' or '+' ------------------------------------------------

def test_family_members_named_with_percent_or_plus_are_written_to_their_own_index(es2, es7, unique, tool, tmp_path):
    # Unencoded in a path, "%2b" would be read as "+" and "a+b" as "a b" or
    # refused: the documents would go to another, auto-created index.
    family = unique + ".edge.morvane"
    sizes = {"%s-a+b%%c-%s" % (unique, family): 3, "%s-%%2b-%s" % (unique, family): 5,
             "%s-plain-%s" % (unique, family): 2}
    for name, size in sizes.items():
        es2.create_index(quoted(name), docs=samples(size, tag=name))
    cwd = workdir(tmp_path / "work")

    result = tool("migrate", es2.url, es7.url, "-d", family, *skipped_names(unique), "--skip_tags",
                  "--skip_annotations", cwd=cwd)
    assert es7.indices(unique + "*") == sorted(sizes), result.stderr
    for name, size in sizes.items():
        assert es7.count(quoted(name)) == size, name
    assert result.returncode == 0, result
    assert recorded(cwd) == sorted(sizes)


# ---- a gateway answering 502, 503 or 504 -------------------------------------------

GATEWAY_PAGE = b"<html><body><h1>Gateway error</h1></body></html>"


def acting_gateway(proxy, server, path, status):
    """Every request whose path holds `path` reaches the server, which acts on
    it, but the tool gets the gateway's error instead of the server's answer."""
    def forward(seen):
        sent_path, body = [(p, b) for m, p, b in proxy.bodies if path in p and m == "POST"][seen - 1]
        server.ok("POST", sent_path, body.decode(), ndjson=path == "/_bulk")

    proxy.add_rule(path, method="POST", answer=(status, GATEWAY_PAGE), hook_before=forward)


@pytest.mark.parametrize("status", [502, 503, 504])
@pytest.mark.parametrize("side, path", [("destination", "/_bulk"), ("source", "/_search/scroll")])
def test_a_gateway_error_on_a_bulk_write_or_scroll_page_is_never_sent_again(es2, es7, unique, names, tmp_path, proxies,
                                                                            side, path, status):
    # The server may have written the batch or moved the scroll on: sent
    # again, the batch would be written twice or a page skipped.
    historian = Historian(es2, names, tags=0, annotations=(), data=(2500,))
    index = historian.data_indices[0]
    proxy = proxies(es7 if side == "destination" else es2)
    acting_gateway(proxy, es7 if side == "destination" else es2, path, status)
    urls = (es2.url, proxy.url) if side == "destination" else (proxy.url, es7.url)
    # One batch of everything on the destination side; batches of 500 behind
    # the first 2000-document page on the source side.
    batch = 2500 if side == "destination" else 500
    command = historian.command("--skip_tags", "--skip_annotations", "-n", batch, "--source_max_retries", 3,
                                "--destination_max_retries", 3, urls=urls)
    cwd = workdir(tmp_path / "work")
    result = subprocess.run(command, cwd=cwd, capture_output=True, text=True, timeout=300)

    assert proxy.count(path, "POST") == 1, proxy.requests
    assert result.returncode == 1, result
    operation = "bulk" if side == "destination" else "scan"
    error = result.stderr.splitlines()[-1]
    assert error.startswith("%s of '%s' on %s failed: HTTP %d" % (operation, index, proxy.url, status)), error
    assert recorded(cwd) == []
    written = es7.sources(index)
    seqs = [doc["seq"] for doc in written]
    assert len(seqs) == len(set(seqs)), "documents written twice"
    if side == "destination":
        assert len(written) == 2500  # the one batch the server took, once
    else:
        assert 0 < len(written) <= 2000  # from the first page only


@pytest.mark.parametrize("status", [502, 503, 504])
def test_a_read_answered_by_a_gateway_error_is_asked_again(es7, tool, proxies, status):
    proxy = proxies(es7)
    rule = proxy.add_rule("/", method="GET", answer=(status, GATEWAY_PAGE),
                          hook_before=lambda seen: proxy.remove_rule(rule))
    result = tool("info", proxy.url, "--max_retries", 3)
    assert result.returncode == 0, result
    assert proxy.count("/", "GET") == 2, proxy.requests
    assert '"cluster_name"' in result.stdout


# ---- a deletion list longer than one request line ----------------------------------

def unrecorded_names(unique, family, count, filler):
    """Long destination index names of the family (up to 255 bytes each)."""
    return ["%s-%02d-%s-%s" % (unique, i, filler, family) for i in range(count)]


def names_deleted(proxy):
    """Every index name sent in a DELETE, decoded, in the order sent (the
    lease the migration gives back at its end is no index, nor the scroll of
    the lease documents it reads when it takes its lease)."""
    paths = [path for method, path in proxy.requests
             if method == "DELETE" and not path.startswith((LEASE_PATH, "/_search/scroll"))]
    return paths, [urllib.parse.unquote(name) for path in paths for name in path[1:].split(",")]


@pytest.mark.parametrize("filler", ["x" * 180, "+" * 180], ids=["long-names", "names-longer-encoded"])
def test_a_deletion_list_over_four_kilobytes_deletes_every_listed_index(es2, es7, unique, tmp_path, proxies,
                                                                      tool, filler):
    # 30 names of about 230 bytes are near 7 KB; 12 names of '+' are under
    # 3 KB as typed but near 7 KB once every '+' is encoded.
    family = unique + ".edge.morvane"
    count = 30 if filler[0] == "x" else 12
    left = unrecorded_names(unique, family, count, filler)
    for name in left:
        es7.create_index(quoted(name))
    source = es2.create_index("%s-src-%s" % (unique, family), docs=samples(3))
    proxy = proxies(es7)
    cwd = workdir(tmp_path / "work")

    result = tool("migrate", es2.url, proxy.url, "-d", family, *skipped_names(unique), "--skip_tags",
                  "--skip_annotations", stdin="y\n", cwd=cwd)
    assert result.returncode == 0, result
    assert QUESTION in result.stdout
    paths, deleted = names_deleted(proxy)
    assert len("DELETE /%s HTTP/1.1" % ",".join(quoted(n) for n in left)) > MAX_REQUEST_LINE
    assert all(len("DELETE %s HTTP/1.1" % path) <= MAX_REQUEST_LINE for path in paths), [len(p) for p in paths]
    assert sorted(deleted) == sorted(left)  # each exactly once
    assert es7.indices(unique + "*") == [source]
    assert es7.count(source) == 3
    assert recorded(cwd) == [source]


# ---- scroll contexts are cleared ---------------------------------------------------

def scrolls_opened_and_cleared(proxy):
    opened = sum(1 for method, path in proxy.requests if method == "POST" and "/_search?scroll=" in path)
    cleared = sum(1 for method, path in proxy.requests if method == "DELETE" and path.startswith("/_search/scroll"))
    return opened, cleared


def test_migrate_clears_the_scroll_of_every_index_it_copies(es2, es7, unique, names, tmp_path, proxies):
    # The tag index, an annotation index, a data index of several pages and
    # an empty one: four scans.
    historian = Historian(es2, names, tags=5, annotations=(3,), data=(4500, 0))
    proxy = proxies(es2)
    cwd = workdir(tmp_path / "work")
    result = subprocess.run(historian.command(urls=(proxy.url, es7.url)), cwd=cwd, capture_output=True, text=True,
                            timeout=300)
    assert result.returncode == 0, result
    assert scrolls_opened_and_cleared(proxy) == (4, 4), proxy.requests
    assert open_scroll_contexts(es2, unique) == 0


@pytest.mark.parametrize("server_name, version", [("es2", "2"), ("es7", "3")], ids=["es2", "es7"])
def test_read_test_clears_the_scroll_of_every_index_it_reads(request, unique, tool, tmp_path, proxies, server_name,
                                                           version):
    server = request.getfixturevalue(server_name)
    family = unique + ".edge.morvane"
    for name, size in ((family, 4500), ("%s-empty-%s" % (unique, family), 0), ("%s-b-%s" % (unique, family), 7)):
        server.create_index(name, docs=samples(size))
    proxy = proxies(server.url)
    result = tool("read_test", proxy.url, "-d", family, "-v", version, cwd=tmp_path)
    assert result.returncode == 0, result
    assert scrolls_opened_and_cleared(proxy) == (3, 3), proxy.requests
    assert open_scroll_contexts(server, unique) == 0
