"""Documents of several megabytes each, migrated with the default options:
the source is read in pages small enough for its heap, and the destination
is written in requests small enough for its indexing pressure limit (10% of
its heap), so the run completes, every document arrives whole, and both
servers still answer."""

import hashlib
import os
import subprocess
import urllib.parse

import pytest

from helpers import migrate, migrate_command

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


def seed_blobs(es2, index, sizes):
    """One document of random letters per size, in order; returns seq -> [(size, digest)]."""
    es2.create_index(index, mappings=BLOB_MAPPING)
    expected = {}
    for seq, size in enumerate(sizes):
        blob = random_letters(size)
        expected[seq] = [(size, digest(blob))]
        es2.ok("PUT", "/%s/doc/big-%d" % (index, seq), {"seq": seq, "blob": blob})
        del blob
    es2.ok("POST", "/%s/_refresh" % index)
    return expected


def test_documents_of_many_megabytes_are_copied_whole_with_default_options(es2, es7, names, cwd, tool, proxies):
    index = names.tags
    expected = seed_blobs(es2, index, SIZES)

    source = proxies(es2)

    result = migrate(tool, names, cwd, "--skip_annotations", "--skip_data", source=source.url)

    assert result.returncode == 0, result.stderr[-2000:]
    assert page_sizes(source) == [1]  # each document is more than a page's bytes
    assert es2.ok("GET", "/")["version"]["number"].startswith("2."), "the source no longer answers"
    assert es7.count(index) == len(SIZES)
    assert documents_by_seq(es7, index, len(SIZES)) == expected


# Eleven documents from 1 to 20 MiB: their copies in flight at once (a page
# and its body in the reader, a batch and its request in each of the two
# writers) are what the tool's memory grows with.
ELEVEN_SIZES = [MIB + i * (19 * MIB) // 10 for i in range(11)]
# The bound the manual gives for documents over a batch's 4 MiB: a fixed
# part (the program, the smaller documents) and six times the largest.
FIXED_MEMORY = 30 * MIB
LARGEST_DOCUMENT_COPIES = 6


def peak_rss_of(command, cwd):
    """(exit status, standard error, peak resident bytes) of the command: its
    own rusage, not that of every child this process has waited for."""
    with open(os.path.join(cwd, "out.txt"), "w+") as out, open(os.path.join(cwd, "err.txt"), "w+") as err:
        process = subprocess.Popen(command, cwd=cwd, stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        _, status, usage = os.wait4(process.pid, 0)
        process.returncode = os.waitstatus_to_exitcode(status)
        err.seek(0)
        return process.returncode, err.read(), usage.ru_maxrss * 1024


# A sanitized build's memory is the sanitizer's shadow and quarantine.
@pytest.mark.skipif("ASAN_OPTIONS" in os.environ, reason="the memory of a sanitized build is not the tool's")
def test_memory_stays_within_a_fixed_part_and_a_few_copies_of_the_largest_document(es2, es7, names, cwd):
    index = names.tags
    expected = seed_blobs(es2, index, ELEVEN_SIZES)

    status, err, peak = peak_rss_of(migrate_command(names, "--skip_annotations", "--skip_data"), cwd)

    assert status == 0, err[-2000:]
    assert documents_by_seq(es7, index, len(ELEVEN_SIZES)) == expected
    bound = FIXED_MEMORY + LARGEST_DOCUMENT_COPIES * max(ELEVEN_SIZES)
    assert peak <= bound, "peak RSS %.0f MiB, over %.0f MiB" % (peak / MIB, bound / MIB)
