#!/usr/bin/env python3
"""The servers' own limits, each measured alone by a plain client.

  limits.py read URL INDEX...         scroll every document of the indices (page size 2000), drop them
  limits.py prepare URL OUT INDEX...  read the indices once and store bulk requests of 1024 documents
                                      (data samples already transformed as the tool writes them)
  limits.py write URL FILE MAPPINGS   send the stored bulk requests, one at a time on one kept-alive
                                      connection, into indices created first with the tool's mappings
  limits.py copy SOURCE DEST MAPPINGS INDEX...
                                      a plain sequential copier for reference: per index create it, then
                                      scroll a page, transform, write it in bulk requests of 1024, repeat

Each command prints one JSON object: documents, seconds and the CPU seconds of
this process over the measured part (getrusage), so that the harness can
compare them with the copying tools.
"""

import http.client
import json
import math
import resource
import struct
import sys
import time
import urllib.parse

SCROLL_PAGE = 2000
BULK_DOCS = 1024
DATA_SUFFIX = "bench.edge.morvane"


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


def scroll(connection, index):
    """Yields the hits of each page of a scroll over one index."""
    # Sorted by _doc, the cheapest order for a scroll (what the scroll documentation advises).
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


def cpu_seconds():
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def read(url, indices):
    connection = connect(url)
    cpu0, t0 = cpu_seconds(), time.monotonic()
    docs = 0
    for index in indices:
        for hits in scroll(connection, index):
            docs += len(hits)
    return {"docs": docs, "seconds": time.monotonic() - t0, "cpu_seconds": cpu_seconds() - cpu0}


def transformed(source):
    """The sample as the tool writes it: numValue only when it is a usable number."""
    value = source.get("numValue")
    if value is None or isinstance(value, (str, list, dict)) or (isinstance(value, float) and math.isnan(value)):
        source.pop("numValue", None)
    return source


def prepare(url, out_path, indices):
    """File: per index a header (name, request count), then length-prefixed bulk bodies."""
    connection = connect(url)
    total = 0
    with open(out_path, "wb") as out:
        for index in indices:
            is_data = index.endswith("." + DATA_SUFFIX) or index == DATA_SUFFIX
            requests, lines = [], []
            for hits in scroll(connection, index):
                for hit in hits:
                    source = transformed(hit["_source"]) if is_data else hit["_source"]
                    lines.append('{"index":{}}\n' + json.dumps(source, separators=(",", ":"), allow_nan=True) + "\n")
                    if len(lines) == BULK_DOCS:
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


def mapping_kind(index):
    if index.endswith("morvanetags"):
        return "tag"
    if index.endswith("morvaneannotations"):
        return "annotation"
    return "data"


def write(url, path, mappings_dir):
    mappings = load_mappings(mappings_dir)
    connection = connect(url)
    docs, create_seconds = 0, 0.0
    cpu0, t0 = cpu_seconds(), time.monotonic()
    with open(path, "rb") as stored:
        while True:
            header = stored.read(8)
            if not header:
                break
            name_length, request_count = struct.unpack("<II", header)
            index = stored.read(name_length).decode()
            c0 = time.monotonic()
            create_index(connection, index, mappings)
            create_seconds += time.monotonic() - c0
            path_bulk = "/%s/_bulk?filter_path=errors,items.*.status,items.*.error" % index
            for _ in range(request_count):
                length, count = struct.unpack("<II", stored.read(8))
                answer = call(connection, "POST", path_bulk, stored.read(length), "application/x-ndjson")
                if not answer.startswith(b'{"errors":false'):
                    raise RuntimeError("bulk into %s refused documents: %s" % (index, answer[:300]))
                docs += count
    seconds = time.monotonic() - t0
    return {"docs": docs, "seconds": seconds, "cpu_seconds": cpu_seconds() - cpu0,
            "create_seconds": create_seconds, "bulk_seconds": seconds - create_seconds}


def load_mappings(mappings_dir):
    return {kind: json.load(open("%s/v3_%s_mapping.json" % (mappings_dir, kind)))
            for kind in ("tag", "annotation", "data")}


def create_index(connection, index, mappings):
    body = json.dumps({"settings": {"number_of_shards": 1, "number_of_replicas": 0},
                       "mappings": mappings[mapping_kind(index)]})
    call(connection, "PUT", "/" + index, body)


def send_bulk(connection, index, lines):
    path = "/%s/_bulk?filter_path=errors,items.*.status,items.*.error" % index
    answer = call(connection, "POST", path, "".join(lines).encode(), "application/x-ndjson")
    if not answer.startswith(b'{"errors":false'):
        raise RuntimeError("bulk into %s refused documents: %s" % (index, answer[:300]))


def copy(source_url, destination_url, mappings_dir, indices):
    mappings = load_mappings(mappings_dir)
    source, destination = connect(source_url), connect(destination_url)
    docs = 0
    cpu0, t0 = cpu_seconds(), time.monotonic()
    for index in indices:
        create_index(destination, index, mappings)
        is_data = index.endswith("." + DATA_SUFFIX) or index == DATA_SUFFIX
        lines = []
        for hits in scroll(source, index):
            for hit in hits:
                body = transformed(hit["_source"]) if is_data else hit["_source"]
                lines.append('{"index":{}}\n' + json.dumps(body, separators=(",", ":")) + "\n")
                if len(lines) == BULK_DOCS:
                    send_bulk(destination, index, lines)
                    docs += len(lines)
                    lines = []
        if lines:
            send_bulk(destination, index, lines)
            docs += len(lines)
    return {"docs": docs, "seconds": time.monotonic() - t0, "cpu_seconds": cpu_seconds() - cpu0}


def main(argv):
    if len(argv) >= 3 and argv[1] == "read":
        result = read(argv[2], argv[3:])
    elif len(argv) >= 4 and argv[1] == "prepare":
        result = prepare(argv[2], argv[3], argv[4:])
    elif len(argv) == 5 and argv[1] == "write":
        result = write(argv[2], argv[3], argv[4])
    elif len(argv) >= 5 and argv[1] == "copy":
        result = copy(argv[2], argv[3], argv[4], argv[5:])
    else:
        sys.exit(__doc__)
    print(json.dumps(result))


if __name__ == "__main__":
    main(sys.argv)
