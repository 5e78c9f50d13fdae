"""An index of several shards and more than one scroll page is read by one
scroll per shard at once (`preference=_shards:N`): every document is copied
exactly once, and however the run ends, every scroll it opened is cleared at
the source."""

import re
import signal
import subprocess

import pytest

from helpers import (DATA_MAPPING, TIMING_GROUP, canonical_docs, migrate_command, progress_lines, samples,
                     to_version_3, workdir)

# One at a time with the other modules that signal runs.
pytestmark = pytest.mark.xdist_group(TIMING_GROUP)

SHARDS = 5
# Two pages of 2000 and a short one for each shard's scroll.
DOCUMENTS = 12000
PREFERENCE = re.compile(r"[?&]preference=_shards:([\d,]+)")


def create(es2, name, shards, count):
    es2.create_index(name, shards=shards, mappings=DATA_MAPPING)
    for start in range(0, count, 2000):
        es2.index_docs(name, samples(min(2000, count - start), tag=name, start=start))


def scroll_opens(proxy, index):
    """The preference of each scroll opened on the index ("" for none)."""
    opens = [path for method, path in proxy.requests if method == "POST" and path.startswith("/%s/_search?scroll=" % index)]
    return sorted((PREFERENCE.search(path) or [None, ""])[1] for path in opens)


def scrolls_cleared(proxy):
    return sum(1 for method, path in proxy.requests if method == "DELETE" and path.startswith("/_search/scroll"))


def open_scroll_contexts(server, prefix):
    answer = server.ok("GET", "/%s*/_stats/search?filter_path=_all.total.search.open_contexts" % prefix)
    return answer["_all"]["total"]["search"]["open_contexts"]


def data_options(unique):
    return ["--skip_tags", "--skip_annotations"]


def test_each_shard_is_read_by_its_own_scroll_and_every_document_copied_once(es2, es7, unique, names, tmp_path,
                                                                            proxies, tool):
    wide, narrow, small = names.datum("wide"), names.datum("narrow"), names.datum("small")
    create(es2, wide, SHARDS, DOCUMENTS)
    create(es2, narrow, 1, 4500)
    create(es2, small, 3, 700)
    source = proxies(es2)
    cwd = workdir(tmp_path / "work")

    result = tool(*migrate_command(names, *data_options(unique), urls=(source.url, es7.url))[1:], cwd=cwd)

    assert result.returncode == 0, result.stderr
    assert scroll_opens(source, wide) == [str(shard) for shard in range(SHARDS)], source.requests
    # One page's worth, or one shard: a single scroll over the whole index.
    assert scroll_opens(source, narrow) == [""] and scroll_opens(source, small) == [""], source.requests
    for index, count in ((wide, DOCUMENTS), (narrow, 4500), (small, 700)):
        assert es7.count(index) == count, index
    # Beyond one search's 10,000 documents, verify's digests compare the wide one.
    for index in (narrow, small):
        assert canonical_docs(es7.sources(index)) == canonical_docs(to_version_3(d) for d in es2.sources(index))
    assert progress_lines(cwd) == sorted([wide, narrow, small])
    assert scrolls_cleared(source) == SHARDS + 2, source.requests
    assert open_scroll_contexts(es2, unique) == 0
    proof = tool("verify", es2.url, es7.url, *names.options(), "--skip_tags", "--skip_annotations", "--content",
                 cwd=cwd)
    assert proof.returncode == 0, proof.stdout + proof.stderr


def lose_a_scroll_page(source, destination, process):
    # The fourth page asked for, of any shard: the server moved on, the tool
    # never sees it.
    source.add_rule("/_search/scroll", method="POST", drop_answer_at=4)


def lose_a_bulk_answer(source, destination, process):
    destination.add_rule("/_bulk", method="POST", drop_answer_at=3)


def interrupt_at_a_scroll_page(source, destination, process):
    source.add_rule("/_search/scroll", method="POST",
                    hook_before=lambda n: n == 4 and process["it"].send_signal(signal.SIGINT))


# A lost bulk answer ends the copy under way, and the index is copied again
# from the start: the scrolls of both copies are opened and cleared.
@pytest.mark.parametrize("ending, status, copies", [(lose_a_scroll_page, 1, 1), (lose_a_bulk_answer, 0, 2),
                                                    (interrupt_at_a_scroll_page, 130, 1)],
                         ids=["scroll-page-lost", "bulk-answer-lost", "ctrl-c"])
def test_a_copy_ended_mid_read_clears_every_scroll_it_opened(es2, es7, unique, names, tmp_path, proxies, ending,
                                                            status, copies):
    wide = names.datum("wide")
    create(es2, wide, SHARDS, DOCUMENTS)
    source, destination = proxies(es2), proxies(es7)
    process = {}
    ending(source, destination, process)
    cwd = workdir(tmp_path / "work")

    command = migrate_command(names, *data_options(unique), urls=(source.url, destination.url))
    process["it"] = subprocess.Popen(command, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
    _, err = process["it"].communicate(timeout=300)

    assert process["it"].returncode == status, err
    assert progress_lines(cwd) == ([wide] if status == 0 else [])
    assert scroll_opens(source, wide) == sorted([str(shard) for shard in range(SHARDS)] * copies), source.requests
    assert scrolls_cleared(source) == SHARDS * copies, source.requests
    assert open_scroll_contexts(es2, unique) == 0
    if status == 0:
        assert es7.count(wide) == DOCUMENTS
