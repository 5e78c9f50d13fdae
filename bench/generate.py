#!/usr/bin/env python3
"""Builds the benchmark's version 2 historian in an Elasticsearch 2.4 server.

Indices (every one with 1 shard and 0 replicas):
  bench.edge.morvanetags                       tag definitions
  YYYY.MM.DD.bench.edge.morvaneannotations     a few annotation indices
  YYYY.MM.DD.bench.edge.morvane                daily data indices, --docs samples in all
  flat<size>.bench2.edge.morvane               two single data indices for the memory check

Samples look like the ones a plant historian stores:
  {"timestamp": 1709251200123, "tag": "north.boilers.unit07.temperature",
   "quality": 192, "numValue": 73.415}
with "numValue" mostly a float, sometimes an integer, null, the string "NaN" or
another string. The data type is mapped with "dynamic": false and explicit
properties for the other fields, so numValue stays unmapped and the server
keeps whatever value it holds in _source.

Everything comes from a fixed seed. An index that already holds the expected
number of documents from the same generator settings is kept, so runs after the
first reuse the data; anything else in the bench families is rebuilt.

Usage: generate.py [--es2 URL] [--docs N] [--days D] [--seed S] [--flat SMALL,LARGE]
"""

import argparse
import concurrent.futures
import datetime
import http.client
import json
import os
import random
import re
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "scripts"))
import ports  # noqa: E402

GENERATOR = "bench-generate-1"
TAG_INDEX = "bench.edge.morvanetags"
ANNOTATION_FAMILY = "bench.edge.morvaneannotations"
DATA_FAMILY = "bench.edge.morvane"
FLAT_FAMILY = "bench2.edge.morvane"
FIRST_DAY = datetime.date(2024, 3, 1)
ANNOTATION_INDICES = 5
ANNOTATIONS_PER_INDEX = 400
BULK_DOCS = 4000
# The names this generator makes; nothing else is ever deleted.
OWN_NAME = re.compile(r"^(\d{4}\.\d{2}\.\d{2}\.bench\.edge\.morvane(annotations)?|flat\w+\.bench2\.edge\.morvane)$")

SITES = ["north", "south", "east", "west"]
AREAS = ["boilers", "turbines", "cooling", "feedwater", "substation"]
UNITS = 20
MEASURES = [("temperature", "degC"), ("pressure", "bar"), ("flow", "m3/h"), ("level", "%"), ("power", "MW")]
GOOD, BAD, UNCERTAIN = 192, 0, 64
OTHER_QUALITIES = [GOOD, GOOD, GOOD, GOOD, GOOD, GOOD, GOOD, 216, BAD, UNCERTAIN, 4, 8, 24, 28]
NON_NUMERIC = ["Bad", "Comm Failure", "I/O Timeout", "Scan Off", "Over Range", "12.5", "Shutdown", "", "-"]


class Server:
    """One kept-alive HTTP connection to an Elasticsearch server."""

    def __init__(self, url):
        parts = urllib.parse.urlsplit(url)
        self.host, self.port = parts.hostname, parts.port or 80
        self.connection = None

    def request(self, method, path, body=None, content_type="application/json", ok=(200, 201)):
        if isinstance(body, (dict, list)):
            body = json.dumps(body)
        if isinstance(body, str):
            body = body.encode()
        for attempt in range(3):
            try:
                if self.connection is None:
                    self.connection = http.client.HTTPConnection(self.host, self.port, timeout=600)
                headers = {"Content-Type": content_type} if body is not None else {}
                self.connection.request(method, path, body=body, headers=headers)
                response = self.connection.getresponse()
                data = response.read()
                break
            except (http.client.HTTPException, ConnectionError):
                self.connection = None
                if attempt == 2:
                    raise
                time.sleep(1)
        answer = json.loads(data) if data else None
        if ok is not None and response.status not in ok:
            raise RuntimeError("%s %s answered %d: %s" % (method, path, response.status, data[:500]))
        return response.status, answer


def day_name(day_offset, family):
    day = FIRST_DAY + datetime.timedelta(days=day_offset)
    return "%04d.%02d.%02d.%s" % (day.year, day.month, day.day, family)


def day_start_ms(day_offset):
    day = FIRST_DAY + datetime.timedelta(days=day_offset)
    return int(datetime.datetime(day.year, day.month, day.day, tzinfo=datetime.timezone.utc).timestamp() * 1000)


def all_tags():
    return ["%s.%s.unit%02d.%s" % (site, area, unit, measure)
            for site in SITES for area in AREAS for unit in range(1, UNITS + 1) for measure, _ in MEASURES]


def split_evenly(total, parts):
    return [total // parts + (1 if i < total % parts else 0) for i in range(parts)]


def plan(docs, days, flat_sizes):
    """Every index to build: name -> (kind, document count, day offset or None)."""
    indices = {TAG_INDEX: ("tags", len(all_tags()), None)}
    for i in range(ANNOTATION_INDICES):
        offset = i * max(1, days // ANNOTATION_INDICES)
        indices[day_name(offset, ANNOTATION_FAMILY)] = ("annotations", ANNOTATIONS_PER_INDEX, offset)
    for offset, count in enumerate(split_evenly(docs, days)):
        indices[day_name(offset, DATA_FAMILY)] = ("data", count, offset)
    for size in flat_sizes:
        indices[flat_index_name(size)] = ("data", size, 0)
    return indices


def size_label(size):
    if size % 1000000 == 0:
        return "%dm" % (size // 1000000)
    if size % 1000 == 0:
        return "%dk" % (size // 1000)
    return str(size)


def flat_index_name(size):
    return "flat%s.%s" % (size_label(size), FLAT_FAMILY)


# ---- documents -------------------------------------------------------------

def num_value(rng, measure_index):
    r = rng.random()
    if r < 0.82:
        base = (20.0, 8.0, 350.0, 55.0, 120.0)[measure_index]
        return round(base * (0.5 + rng.random()), rng.choice((1, 2, 3, 4, 6)))
    if r < 0.91:
        return rng.randint(-50, 5000)
    if r < 0.95:
        return None
    if r < 0.98:
        return "NaN"
    return rng.choice(NON_NUMERIC)


def data_docs(rng, count, start_ms, tags):
    step = 86400000 / max(count, 1)
    for i in range(count):
        tag_index = rng.randrange(len(tags))
        quality = GOOD if rng.random() < 0.9 else rng.choice(OTHER_QUALITIES)
        yield {"timestamp": start_ms + int(i * step) + rng.randrange(int(step) + 1),
               "tag": tags[tag_index],
               "quality": quality,
               "numValue": num_value(rng, tag_index % len(MEASURES))}


def tag_docs(rng, tags):
    for name in tags:
        measure = name.rsplit(".", 1)[1]
        unit = dict(MEASURES)[measure]
        yield {"name": name,
               "description": "%s of %s" % (measure.capitalize(), name.rsplit(".", 1)[0].replace(".", " ")),
               "units": unit,
               "dataType": "float",
               "minValue": 0, "maxValue": rng.choice((100, 250, 500, 1000)),
               "created": day_start_ms(0) - rng.randrange(10 ** 10)}


ANNOTATION_TEXTS = ["Maintenance window", "Sensor recalibrated", "Operator note: manual override",
                    "Alarm acknowledged", "Shift handover", "Trip investigated", "Setpoint changed"]


def annotation_docs(rng, count, start_ms, tags):
    for i in range(count):
        yield {"timestamp": start_ms + rng.randrange(86400000),
               "tag": rng.choice(tags),
               "text": "%s %d" % (rng.choice(ANNOTATION_TEXTS), i),
               "author": rng.choice(["alice", "bob", "carol", "dave"]),
               "numValue": None if rng.random() < 0.5 else round(rng.random() * 100, 2)}


# ---- indices ---------------------------------------------------------------

def type_mapping(kind, docs, seed):
    meta = {"generator": GENERATOR, "seed": seed, "docs": docs}
    if kind == "data":
        return "sample", {"dynamic": False, "_all": {"enabled": False}, "_meta": meta,
                          "properties": {"timestamp": {"type": "date", "format": "epoch_millis"},
                                         "tag": {"type": "string", "index": "not_analyzed"},
                                         "quality": {"type": "integer"}}}
    if kind == "tags":
        return "tag", {"dynamic": False, "_meta": meta,
                       "properties": {"name": {"type": "string", "index": "not_analyzed"},
                                      "description": {"type": "string"},
                                      "units": {"type": "string", "index": "not_analyzed"}}}
    return "annotation", {"dynamic": False, "_meta": meta,
                          "properties": {"timestamp": {"type": "date", "format": "epoch_millis"},
                                         "tag": {"type": "string", "index": "not_analyzed"},
                                         "text": {"type": "string"}}}


def existing_ok(server, name, kind, count, seed):
    status, answer = server.request("GET", "/%s/_mapping" % name, ok=None)
    if status != 200:
        return False
    doc_type, _ = type_mapping(kind, count, seed)
    meta = answer.get(name, {}).get("mappings", {}).get(doc_type, {}).get("_meta", {})
    if meta != {"generator": GENERATOR, "seed": seed, "docs": count}:
        return False
    server.request("POST", "/%s/_refresh" % name)
    return server.request("GET", "/%s/_count" % name)[1]["count"] == count


def build_index(url, name, kind, count, offset, seed, tags):
    server = Server(url)
    server.request("DELETE", "/" + name, ok=None)
    doc_type, mapping = type_mapping(kind, count, seed)
    server.request("PUT", "/" + name, {
        "settings": {"number_of_shards": 1, "number_of_replicas": 0,
                     "refresh_interval": "-1", "translog": {"durability": "async"}},
        "mappings": {doc_type: mapping}})
    rng = random.Random("%s/%s" % (seed, name))
    if kind == "data":
        docs = data_docs(rng, count, day_start_ms(offset), tags)
    elif kind == "tags":
        docs = tag_docs(rng, tags)
    else:
        docs = annotation_docs(rng, count, day_start_ms(offset), tags)
    action = json.dumps({"index": {"_type": doc_type}})
    lines = []
    sent = 0
    for doc in docs:
        lines.append(action)
        lines.append(json.dumps(doc, separators=(",", ":")))
        if len(lines) >= 2 * BULK_DOCS:
            sent += send_bulk(server, name, lines)
            lines = []
    if lines:
        sent += send_bulk(server, name, lines)
    server.request("PUT", "/%s/_settings" % name,
                   {"index": {"refresh_interval": "1s", "translog": {"durability": "request"}}})
    server.request("POST", "/%s/_refresh" % name)
    server.request("POST", "/%s/_flush" % name)
    got = server.request("GET", "/%s/_count" % name)[1]["count"]
    if got != count or sent != count:
        raise RuntimeError("%s holds %d documents after sending %d, expected %d" % (name, got, sent, count))
    return name, count


def send_bulk(server, name, lines):
    _, answer = server.request("POST", "/%s/_bulk" % name, "\n".join(lines) + "\n", "application/x-ndjson")
    if answer.get("errors"):
        failed = [item for item in answer["items"] if item["index"].get("status", 500) >= 300]
        raise RuntimeError("bulk into %s refused %d documents, first: %s" % (name, len(failed), failed[:1]))
    return len(lines) // 2


def family_members(server, family):
    status, answer = server.request("GET", "/*%s/_alias" % family, ok=None)
    return set(answer) if status == 200 and isinstance(answer, dict) else set()


def generate(url, docs, days, seed, flat_sizes, log=print):
    """Makes sure the server holds the benchmark historian; returns {index: count}."""
    if days < 1 or docs < days:
        raise ValueError("need at least one day and one document per day")
    server = Server(url)
    indices = plan(docs, days, flat_sizes)
    tags = all_tags()
    # Indices of the bench families that this plan does not hold (another --docs or --days).
    stray = set()
    for family in (ANNOTATION_FAMILY, DATA_FAMILY, FLAT_FAMILY):
        stray |= {name for name in family_members(server, family) if OWN_NAME.match(name) and name not in indices}
    for name in sorted(stray):
        log("generate: removing %s (not part of this data set)" % name)
        server.request("DELETE", "/" + name, ok=None)
    todo = [(name, entry) for name, entry in indices.items() if not existing_ok(server, name, entry[0], entry[1], seed)]
    if not todo:
        log("generate: reusing the %d indices already in %s (%d documents)" %
            (len(indices), url, sum(entry[1] for entry in indices.values())))
        return {name: entry[1] for name, entry in indices.items()}
    total = sum(entry[1] for _, entry in todo)
    log("generate: building %d indices, %d documents, in %s" % (len(todo), total, url))
    started = time.time()
    done = 0
    # Two connections: the server has two cores.
    with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
        futures = [pool.submit(build_index, url, name, entry[0], entry[1], entry[2], seed, tags) for name, entry in todo]
        for future in concurrent.futures.as_completed(futures):
            name, count = future.result()
            done += count
            log("generate:   %-45s %9d docs  (%d/%d, %.0f docs/s)" %
                (name, count, done, total, done / max(time.time() - started, 1e-9)))
    return {name: entry[1] for name, entry in indices.items()}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--es2", default="es24", help="a scripts/servers node (its port from scripts/ports.sh, "
                        "e.g. es24 or es24a) or a URL (default es24)")
    parser.add_argument("--docs", type=int, default=1000000, help="samples in the daily data indices in all")
    parser.add_argument("--days", type=int, default=24, help="number of daily data indices (at least 20 for the benchmark)")
    parser.add_argument("--seed", type=int, default=20240301)
    parser.add_argument("--flat", default="100000,1000000", help="sizes of the two single memory-check indices")
    args = parser.parse_args()
    flat = [int(x) for x in args.flat.split(",") if x.strip()]
    counts = generate(ports.server(args.es2), args.docs, args.days, args.seed, flat)
    json.dump(counts, sys.stdout, indent=1, sort_keys=True)
    print()


if __name__ == "__main__":
    main()
