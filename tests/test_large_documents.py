"""Documents of several megabytes each, migrated with the default options:
the source is read in pages small enough for its heap, and the destination
is written in requests small enough for its indexing pressure limit (10% of
its heap), so the run completes, every document arrives whole, and both
servers still answer."""

import hashlib
import os
import urllib.parse

from helpers import migrate

MIB = 1 << 20
# Twelve documents from 5 to 20 MiB, about 150 MiB in all: as one page, more
# than a 512 MB heap survives; as one bulk request, far more than a
# destination's 51 MB indexing pressure limit.
SIZES = [5 * MIB + i * (15 * MIB) // 11 for i in range(12)]
# A 2.x server stores the text as it came and indexes none of it.
BLOB_MAPPING = {"doc": {"_all": {"enabled": False},
                        "properties": {"blob": {"type": "string", "index": "no"}}}}
LETTERS = bytes(ord("a") + b % 26 for b in range(256))


def random_letters(size):
    """Text that does not compress: the stored size is the text's size."""
    return os.urandom(size).translate(LETTERS).decode()


def digest(text):
    return hashlib.sha256(text.encode()).hexdigest()


def documents_by_seq(server, index, count):
    """(length, hash) of each document's blob, by its seq, fetched one at a
    time so that no answer holds more than one."""
    server.ok("POST", "/%s/_refresh" % index)
    found = {}
    for seq in range(count):
        hits = server.ok("POST", "/%s/_search" % index, {"query": {"term": {"seq": seq}}})["hits"]["hits"]
        found[seq] = [(len(h["_source"]["blob"]), digest(h["_source"]["blob"])) for h in hits]
    return found


def page_sizes(proxy):
    """The documents each scroll the tool opened asks for per page."""
    return [int(urllib.parse.parse_qs(urllib.parse.urlsplit(path).query)["size"][0])
            for method, path in proxy.requests if method == "POST" and "/_search?scroll=" in path]


def test_documents_of_many_megabytes_are_copied_whole_with_default_options(es2, es7, names, cwd, tool, proxies):
    index = names.tags
    es2.create_index(index, mappings=BLOB_MAPPING)
    expected = {}
    for seq, size in enumerate(SIZES):
        blob = random_letters(size)
        expected[seq] = [(size, digest(blob))]
        es2.ok("PUT", "/%s/doc/big-%d" % (index, seq), {"seq": seq, "blob": blob})
        del blob
    es2.ok("POST", "/%s/_refresh" % index)

    source = proxies(es2)

    result = migrate(tool, names, cwd, "--skip_annotations", "--skip_data", source=source.url)

    assert result.returncode == 0, result.stderr[-2000:]
    assert page_sizes(source) == [1]  # each document is more than a page's bytes
    assert es2.ok("GET", "/")["version"]["number"].startswith("2."), "the source no longer answers"
    assert es7.count(index) == len(SIZES)
    assert documents_by_seq(es7, index, len(SIZES)) == expected
