"""A destination that refuses writes for a reason no retry can cure: a bulk
request over its size limit (413), or an index blocked for writes (a full
disk, an operator's block). Requests too large are split until they pass;
a document too large alone, or a block, ends the run at once with a message
that says what to do, and the index is not recorded as migrated."""

import json
import re
import shlex

import pytest

from helpers import Historian, recorded, run_tool

pytestmark = pytest.mark.pairs

ACTION_LINE = '{"index":{}}\n'


@pytest.fixture
def proxy(proxies, es7):
    return proxies(es7)


def refuse_over(proxy, limit):
    """The destination stands for one whose http.max_content_length is `limit` bytes."""
    return proxy.add_rule("/_bulk", method="POST", larger_than=limit, answer=(413, b""))


# ---- too large ------------------------------------------------------------------

def test_a_batch_over_the_size_limit_is_split_until_it_passes(es2, es7, unique, names, cwd, proxy):
    historian = Historian(es2, names, tags=0, annotations=(), data=(300,))
    index = historian.data_indices[0]
    refused = refuse_over(proxy, 4000)  # about 40 of these samples

    result = historian.migrate_data(cwd, proxy.url, "-n", 300)

    assert result.returncode == 0, result.stderr
    assert refused.seen >= 7  # 300, both 150s and the four 75s at least
    assert proxy.count("/_bulk", "POST") > refused.seen  # the halves that passed
    historian.check_destination(es7, tags=False)
    assert recorded(cwd) == [index]


def test_a_document_over_the_size_limit_alone_ends_the_run(es2, es7, unique, names, cwd, proxy):
    historian = Historian(es2, names, tags=0, annotations=(), data=(50,))
    index = historian.data_indices[0]
    big = {"timestamp": 1500000099000, "tag": "big", "seq": 99, "numValue": 1.5, "note": "x" * 6000}
    es2.index_docs(index, [big])
    big_id = es2.ok("POST", "/%s/_search" % index, {"query": {"term": {"seq": 99}}})["hits"]["hits"][0]["_id"]
    request_bytes = len(ACTION_LINE) + len(json.dumps(big)) + 1
    refuse_over(proxy, 5000)

    result = historian.migrate_data(cwd, proxy.url, "-n", 20)

    assert result.returncode == 1, result
    message = result.stderr
    assert "bulk of '%s' on %s failed: " % (index, proxy.url) in message, message
    assert ('the document with source _id "%s" is larger than the destination accepts in one request: '
            "a request of %d bytes holding it alone was refused with HTTP 413" % (big_id, request_bytes)) in message
    assert "http.max_content_length, 100mb by default" in message
    assert recorded(cwd) == []
    assert big not in es7.sources(index)


# ---- indexing pressure --------------------------------------------------------------

def pressure_answer(request_bytes):
    """A 7.9+ node's answer to a bulk request whose bytes would pass its indexing pressure limit."""
    reason = ("rejected execution of coordinating operation [coordinating_and_primary_bytes=0, replica_bytes=0, "
              "all_bytes=0, coordinating_operation_bytes=%d, max_coordinating_and_primary_bytes=53687091]"
              % request_bytes)
    error = {"root_cause": [{"type": "es_rejected_execution_exception", "reason": reason}],
             "type": "es_rejected_execution_exception", "reason": reason}
    return 429, json.dumps({"error": error, "status": 429}).encode()


def documents_in(body):
    return body.count(b"\n") // 2


def test_a_request_refused_for_indexing_pressure_is_sent_in_halves(es2, es7, unique, names, cwd, proxy):
    historian = Historian(es2, names, tags=0, annotations=(), data=(200,))
    index = historian.data_indices[0]
    refused = []

    def refuse_the_first(method, path, body):
        if refused:
            return None  # forwarded to the server
        refused.append(documents_in(body))
        return pressure_answer(len(body))

    proxy.add_rule("/_bulk", method="POST", respond=refuse_the_first)

    result = historian.migrate_data(cwd, proxy.url, "-n", 200)

    assert result.returncode == 0, result.stderr
    assert refused == [200]
    sent = [documents_in(body) for method, path, body in proxy.bodies if "/_bulk" in path]
    assert sent == [200, 100, 100]  # halves, never the same request again
    assert proxy.sent_again("/_bulk") == []
    historian.check_destination(es7, tags=False)
    assert recorded(cwd) == [index]


def test_a_document_refused_alone_for_indexing_pressure_ends_the_run_naming_it(es2, es7, unique, names, cwd,
                                                                                proxy):
    historian = Historian(es2, names, tags=0, annotations=(), data=(30,))
    index = historian.data_indices[0]
    heavy = {"timestamp": 1500000099000, "tag": "heavy", "seq": 99, "numValue": 1.5, "note": "pressure"}
    es2.index_docs(index, [heavy])
    heavy_id = es2.ok("POST", "/%s/_search" % index, {"query": {"term": {"seq": 99}}})["hits"]["hits"][0]["_id"]
    request_bytes = len(ACTION_LINE) + len(json.dumps(heavy)) + 1
    proxy.add_rule("/_bulk", method="POST",
                   respond=lambda method, path, body: pressure_answer(len(body)) if b'"pressure"' in body else None)

    result = historian.migrate_data(cwd, proxy.url, "-n", 100, "--destination_max_retries", 2)

    assert result.returncode == 1, result
    message = result.stderr.strip().splitlines()[-1]
    assert message.startswith("bulk of '%s' on %s failed: the document with source _id \"%s\" of source index %s "
                              "is larger than the destination's indexing pressure limit lets in: a request of %d "
                              "bytes holding it alone was refused with HTTP 429 after 2 retries, the server said "
                              "\"rejected execution of coordinating operation"
                              % (index, proxy.url, heavy_id, index, request_bytes)), message
    assert ("that limit (indexing_pressure.memory.limit) is 10% of the destination node's heap by default: give the "
            "destination's nodes a larger heap, or raise indexing_pressure.memory.limit") in message, message
    alone = [body for method, path, body in proxy.bodies
             if "/_bulk" in path and documents_in(body) == 1 and b'"pressure"' in body]
    assert len(alone) == 3  # halved down to it, then sent again twice
    assert recorded(cwd) == []
    assert heavy not in es7.sources(index)


# ---- refused documents -------------------------------------------------------------

@pytest.mark.parametrize("phase", ["tags", "data"])
def test_a_document_the_destination_refuses_is_named_by_its_source_index_and_id(es2, es7, unique, names, cwd, tool,
                                                                                 phase):
    # The tag index is written under another name, so only the message can
    # say where the document comes from.
    source_index = names.tags if phase == "tags" else names.datum("x")
    written_index = unique + ".renamed" if phase == "tags" else source_index
    es2.create_index(source_index, docs=[{"seq": i, "numValue": i} for i in range(5)])
    es2.ok("PUT", "/%s/doc/AV-empty-name?refresh=true" % source_index, {"": 1, "seq": 5, "numValue": 5})
    skips = ["--skip_annotations", "--skip_data"] if phase == "tags" else ["--skip_tags", "--skip_annotations"]

    result = tool("migrate", names.source, names.destination, *names.options(), *skips,
                  "--new_tag_index_name", unique + ".renamed", cwd=cwd)

    assert result.returncode == 1, result
    message = result.stderr.strip().splitlines()[-1]
    assert message.startswith("bulk of '%s' on %s failed: 1 documents were refused by the server, first reason: "
                              % (written_index, names.destination)), message
    assert message.endswith(' (document _id "AV-empty-name" of source index %s)' % source_index), message
    assert "mapper_parsing_exception" in message, message
    assert es7.count(written_index) == 5


# ---- blocked ----------------------------------------------------------------------

@pytest.mark.parametrize("setting, reason_words", [
    ("blocks.read_only_allow_delete",
     "TOO_MANY_REQUESTS/12/disk usage exceeded flood-stage watermark, index has read-only-allow-delete block"),
    ("blocks.write", "FORBIDDEN/8/index write (api)"),
])
def test_an_index_blocked_during_the_copy_ends_the_run_without_retries(es2, es7, unique, names, cwd, proxy, setting,
                                                                       reason_words):
    historian = Historian(es2, names, tags=0, annotations=(), data=(3000,))
    index = historian.data_indices[0]

    def block(seen):
        if seen == 2:  # once the first batch is written, before the second is
            es7.ok("PUT", "/%s/_settings" % index, {"index." + setting: True})

    proxy.add_rule("/_bulk", method="POST", hook_before=block)
    try:
        result = historian.migrate_data(cwd, proxy.url, "-n", 100)

        assert result.returncode == 1, result
        message = result.stderr
        assert "bulk of '%s' on %s failed: the destination index is blocked (read-only / disk watermark), " \
               "the server said \"index [%s] blocked by: [%s];\"; " % (index, proxy.url, index, reason_words) in message
        assert proxy.sent_again("/_bulk") == []  # no retry spent on the blocked batch
        assert proxy.count("/_bulk", "POST") < 30  # the run stopped long before the last of the 30 batches
        assert recorded(cwd) == []

        # The command the message gives clears the block, as written.
        command = re.search(r"clear the block with: (morvane_tool set_setting \S+ \S+ false -f \S+)", message)
        assert command, message
        words = shlex.split(command.group(1))
        assert words[2:] == [proxy.url, setting, "false", "-f", index]
        cleared = run_tool(*words[1:], stdin="y\n")
        assert cleared.returncode == 0, cleared
        settings = es7.ok("GET", "/%s/_settings" % index)[index]["settings"]["index"]
        assert settings["blocks"][setting.split(".")[1]] == "false", settings
        before = es7.count(index)
        es7.index_docs(index, [{"timestamp": 1, "numValue": 1}])
        assert es7.count(index) == before + 1
    finally:
        es7.request("PUT", "/%s/_settings" % index, {"index." + setting: None})


@pytest.mark.parametrize("status, reason, advice", [
    (429, "blocked by: [TOO_MANY_REQUESTS/12/disk usage exceeded flood-stage watermark, index has "
          "read-only-allow-delete block];",
     "morvane_tool set_setting {url} blocks.read_only_allow_delete false -f {index}"),
    (403, "blocked by: [FORBIDDEN/13/cluster read-only / allow delete (api)];",
     "morvane_tool set_setting {url} blocks.read_only_allow_delete false -f {index} (or the same for blocks.write; "
     "a block on the whole cluster is in its cluster.blocks settings)"),
])
def test_a_block_reported_for_the_whole_request_ends_the_run_without_retries(es2, es7, unique, names, cwd, proxy,
                                                                             status, reason, advice):
    # A block on the whole cluster cannot be set on a shared server: the
    # proxy answers as the server then does.
    historian = Historian(es2, names, tags=0, annotations=(), data=(30,))
    index = historian.data_indices[0]
    error = {"root_cause": [{"type": "cluster_block_exception", "reason": reason}],
             "type": "cluster_block_exception", "reason": reason}
    proxy.add_rule("/_bulk", method="POST", answer=(status, json.dumps({"error": error, "status": status}).encode()))

    result = historian.migrate_data(cwd, proxy.url, "-n", 10)

    assert result.returncode == 1, result
    assert ("bulk of '%s' on %s failed: the destination index is blocked (read-only / disk watermark), "
            "the server said \"%s\"; free disk space on the server if it is full, then clear the block with: %s"
            % (index, proxy.url, reason, advice.format(url=proxy.url, index=index))) in result.stderr, result.stderr
    assert proxy.sent_again("/_bulk") == []  # no retry spent
    assert proxy.count("/_bulk", "POST") <= 2  # one batch for each of the copy's two writers
    assert recorded(cwd) == []
    assert es7.count(index) == 0
