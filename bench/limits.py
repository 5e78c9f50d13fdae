#!/usr/bin/env python3
"""The servers' own limits, each measured alone by a client that costs about as
little as the tool: no JSON parsing on the measured path.

  limits.py read [--streams N] URL INDEX...
        scroll every document of the indices (page size 2000) and drop the pages; a page is
        handled as raw bytes: its hits counted, its scroll id cut out, nothing parsed
  limits.py prepare [--batch N] URL OUT INDEX...
        read the indices once and store bulk requests of N documents (default 1024; data
        samples already transformed as the tool writes them)
  limits.py write [--streams N] URL FILE MAPPINGS
        send the stored bulk requests as fast as the server takes them, one request at a time
        per kept-alive connection, into indices created first with the tool's mappings
  limits.py copy SOURCE DEST MAPPINGS INDEX...
        a plain sequential copier for reference: per index create it, then scroll a page,
        transform, write it in bulk requests of 1024, repeat

With --streams N (default 1), N processes with one kept-alive connection each
take the next index from a shared list until none is left, as a copy of N
indices at once would.

Each command prints one JSON object: documents, seconds and the CPU seconds of
this process and its stream processes over the measured part (getrusage), so
that the harness can compare them with the copying tools.
"""

import argparse
import http.client
import json
import math
import multiprocessing
import resource
import struct
import sys
import time
import urllib.parse

SCROLL_PAGE = 2000
BULK_DOCS = 1024
DATA_SUFFIX = "bench.edge.morvane"
# Every hit of a 2.4 scroll page starts so; no sample, tag or annotation body holds this text.
HIT_START = b'{"_index":'
SCROLL_ID = b'"_scroll_id":"'
BULK_ANSWER_FILTER = "filter_path=errors,items.*.status,items.*.error"


def connect(url):
    parts = urllib.parse.urlsplit(url)
    return http.client.HTTPConnection(parts.hostname, parts.port or 80, timeout=3600)


def call(connection, method, path, body=None, content_type="application/json"):
    headers = {"Content-Type": content_type} if body is not None else {}
    connection.request(method, path, body=body, headers=headers)
    response = connection.getresponse()
    data = response.read()
    if response.status >= 300:
        raise RuntimeError("%s %s answered %d: %s" % (method, path, response.status, data[:300]))
    return data


def cpu_seconds():
    """CPU of this process and of the stream processes it has waited for."""
    own, children = resource.getrusage(resource.RUSAGE_SELF), resource.getrusage(resource.RUSAGE_CHILDREN)
    return own.ru_utime + own.ru_stime + children.ru_utime + children.ru_stime


# ---- streams ---------------------------------------------------------------

def _stream(url, work, todo, done):
    connection = connect(url)
    for item in iter(todo.get, None):
        try:
            done.put((True, work(connection, item)))
        except Exception as e:  # the parent reports it with the item's name
            done.put((False, "%s: %s" % (item, e)))


def across_streams(streams, url, work, items):
    """work(connection, item) for every item, over `streams` connections (processes when more than one)."""
    if streams == 1:
        connection = connect(url)
        return [work(connection, item) for item in items]
    context = multiprocessing.get_context("fork")
    todo, done = context.Queue(), context.Queue()
    for item in items:
        todo.put(item)
    for _ in range(streams):
        todo.put(None)
    workers = [context.Process(target=_stream, args=(url, work, todo, done)) for _ in range(streams)]
    for worker in workers:
        worker.start()
    answers = [done.get() for _ in items]
    for worker in workers:
        worker.join()
    failed = [text for ok, text in answers if not ok]
    if failed:
        raise RuntimeError("; ".join(failed))
    return [result for _, result in answers]


def measured(streams, url, work, items):
    """Runs the work across streams and returns its summed results with seconds and CPU seconds."""
    cpu0, t0 = cpu_seconds(), time.monotonic()
    results = across_streams(streams, url, work, items)
    total = {"seconds": time.monotonic() - t0, "cpu_seconds": cpu_seconds() - cpu0, "streams": streams}
    for result in results:
        for key, value in result.items():
            total[key] = total.get(key, 0) + value
    return total


# ---- read ------------------------------------------------------------------

def scroll_id_of(page):
    start = page.find(SCROLL_ID)
    if start < 0:
        raise RuntimeError("a scroll page without a scroll id: %s" % page[:300])
    start += len(SCROLL_ID)
    return page[start:page.index(b'"', start)]


def check_shards(page):
    shards = page.find(b'"_shards":')
    if shards < 0 or page.find(b'"failed":0', shards, shards + 80) < 0:
        raise RuntimeError("a scroll page with failed shards: %s" % page[:300])


def scroll_raw(connection, index):
    """Yields the number of hits of each page of a scroll over one index, parsing nothing."""
    # Sorted by _doc, the cheapest order for a scroll (what the scroll documentation advises).
    page = call(connection, "POST", "/%s/_search?scroll=5m&size=%d" % (index, SCROLL_PAGE), b'{"sort":["_doc"]}')
    scroll_id = scroll_id_of(page)
    try:
        while True:
            check_shards(page)
            hits = page.count(HIT_START)
            if not hits:
                break
            yield hits
            page = call(connection, "POST", "/_search/scroll", b'{"scroll":"5m","scroll_id":"' + scroll_id + b'"}')
            scroll_id = scroll_id_of(page)
    finally:
        call(connection, "DELETE", "/_search/scroll", b'{"scroll_id":["' + scroll_id + b'"]}')


def read_index(connection, index):
    return {"docs": sum(scroll_raw(connection, index))}


def read(url, indices, streams):
    return measured(streams, url, read_index, indices)


# ---- prepare (not measured: parsing is fine here) ----------------------------

def scroll(connection, index):
    """Yields the parsed hits of each page of a scroll over one index."""
    page = json.loads(call(connection, "POST", "/%s/_search?scroll=5m&size=%d" % (index, SCROLL_PAGE),
                           '{"sort":["_doc"]}'))
    scroll_id = page["_scroll_id"]
    try:
        while page["hits"]["hits"]:
            yield page["hits"]["hits"]
            body = json.dumps({"scroll": "5m", "scroll_id": scroll_id})
            page = json.loads(call(connection, "POST", "/_search/scroll", body))
            scroll_id = page["_scroll_id"]
    finally:
        call(connection, "DELETE", "/_search/scroll", json.dumps({"scroll_id": [scroll_id]}))


def transformed(source):
    """The sample as the tool writes it: numValue only when it is a usable number."""
    value = source.get("numValue")
    if value is None or isinstance(value, (str, list, dict)) or (isinstance(value, float) and math.isnan(value)):
        source.pop("numValue", None)
    return source


def is_data(index):
    return index.endswith("." + DATA_SUFFIX) or index == DATA_SUFFIX


def prepare(url, out_path, indices, batch):
    """File: per index a header (name, request count), then length-prefixed bulk bodies."""
    connection = connect(url)
    total = 0
    with open(out_path, "wb") as out:
        for index in indices:
            requests, lines = [], []
            for hits in scroll(connection, index):
                for hit in hits:
                    source = transformed(hit["_source"]) if is_data(index) else hit["_source"]
                    lines.append('{"index":{}}\n' + json.dumps(source, separators=(",", ":"), allow_nan=True) + "\n")
                    if len(lines) == batch:
                        requests.append("".join(lines).encode())
                        lines = []
                    total += 1
            if lines:
                requests.append("".join(lines).encode())
            name = index.encode()
            out.write(struct.pack("<II", len(name), len(requests)) + name)
            for body in requests:
                out.write(struct.pack("<II", len(body), body.count(b"\n") // 2) + body)
    return {"docs": total}


# ---- write -----------------------------------------------------------------

def stored_requests(path):
    """[(index, [(offset, length, documents), ...]), ...] of a file written by prepare."""
    table = []
    with open(path, "rb") as stored:
        while True:
            header = stored.read(8)
            if not header:
                return table
            name_length, request_count = struct.unpack("<II", header)
            index = stored.read(name_length).decode()
            requests = []
            for _ in range(request_count):
                length, count = struct.unpack("<II", stored.read(8))
                requests.append((stored.tell(), length, count))
                stored.seek(length, 1)
            table.append((index, requests))


def mapping_kind(index):
    if index.endswith("morvanetags"):
        return "tag"
    if index.endswith("morvaneannotations"):
        return "annotation"
    return "data"


def load_mappings(mappings_dir):
    return {kind: json.load(open("%s/v3_%s_mapping.json" % (mappings_dir, kind)))
            for kind in ("tag", "annotation", "data")}


def create_index(connection, index, mappings):
    body = json.dumps({"settings": {"number_of_shards": 1, "number_of_replicas": 0},
                       "mappings": mappings[mapping_kind(index)]})
    call(connection, "PUT", "/" + index, body)


def send_bulk(connection, index, body):
    answer = call(connection, "POST", "/%s/_bulk?%s" % (index, BULK_ANSWER_FILTER), body, "application/x-ndjson")
    if not answer.startswith(b'{"errors":false'):
        raise RuntimeError("bulk into %s refused documents: %s" % (index, answer[:300]))


def write(url, path, mappings_dir, streams):
    mappings = load_mappings(mappings_dir)
    table = dict(stored_requests(path))

    def write_index(connection, index):
        c0 = time.monotonic()
        create_index(connection, index, mappings)
        created = time.monotonic() - c0
        docs = 0
        with open(path, "rb") as stored:
            for offset, length, count in table[index]:
                stored.seek(offset)
                send_bulk(connection, index, stored.read(length))
                docs += count
        return {"docs": docs, "create_seconds": created}

    result = measured(streams, url, write_index, list(table))
    # Index creation is part of every copy; the bulk requests' own rate is shown beside it.
    result["bulk_seconds"] = result["seconds"] - result["create_seconds"] / streams
    return result


# ---- reference copier --------------------------------------------------------

def copy(source_url, destination_url, mappings_dir, indices):
    mappings = load_mappings(mappings_dir)
    source, destination = connect(source_url), connect(destination_url)
    docs = 0
    cpu0, t0 = cpu_seconds(), time.monotonic()
    for index in indices:
        create_index(destination, index, mappings)
        lines = []
        for hits in scroll(source, index):
            for hit in hits:
                body = transformed(hit["_source"]) if is_data(index) else hit["_source"]
                lines.append('{"index":{}}\n' + json.dumps(body, separators=(",", ":")) + "\n")
                if len(lines) == BULK_DOCS:
                    send_bulk(destination, index, "".join(lines).encode())
                    docs += len(lines)
                    lines = []
        if lines:
            send_bulk(destination, index, "".join(lines).encode())
            docs += len(lines)
    return {"docs": docs, "seconds": time.monotonic() - t0, "cpu_seconds": cpu_seconds() - cpu0}


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0], usage=__doc__)
    commands = parser.add_subparsers(dest="command", required=True)
    p = commands.add_parser("read")
    p.add_argument("--streams", type=int, default=1)
    p.add_argument("url")
    p.add_argument("indices", nargs="+")
    p = commands.add_parser("prepare")
    p.add_argument("--batch", type=int, default=BULK_DOCS)
    p.add_argument("url")
    p.add_argument("out")
    p.add_argument("indices", nargs="+")
    p = commands.add_parser("write")
    p.add_argument("--streams", type=int, default=1)
    p.add_argument("url")
    p.add_argument("file")
    p.add_argument("mappings")
    p = commands.add_parser("copy")
    p.add_argument("source")
    p.add_argument("destination")
    p.add_argument("mappings")
    p.add_argument("indices", nargs="+")
    a = parser.parse_args(argv[1:])
    if a.command == "read":
        result = read(a.url, a.indices, a.streams)
    elif a.command == "prepare":
        result = prepare(a.url, a.out, a.indices, a.batch)
    elif a.command == "write":
        result = write(a.url, a.file, a.mappings, a.streams)
    else:
        result = copy(a.source, a.destination, a.mappings, a.indices)
    print(json.dumps(result))


if __name__ == "__main__":
    main(sys.argv)
