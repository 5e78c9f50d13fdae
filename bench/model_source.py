#!/usr/bin/env python3
"""A modelled Elasticsearch 2.4 source: the remote bench's historian
(bench/remote.py's indices, the same documents as bench/generate.py writes
into es24 from the same seed) served from memory, with scroll pages at a set
capacity.

Each index lives on one of `--nodes` nodes (one shard, as in the bench's
source); a node reads `--node-rate` documents a second for every scroll on
it together, one page after another, and every answer comes `--latency-ms`
after its page is read. So one scroll reads at most a node's rate, and
several indices read at once go as fast as the nodes they lie on.

It answers what a migration asks of a source: the root info,
`_cluster/state/master_node`, `_cluster/health`, `_alias`, the index, its
`_settings`, `_stats/docs,store`, `_segments`, `_refresh`, `_count`,
`_search` (size=1 and scroll) and `_search/scroll` (next page, clear).
Anything else is a fault, answered 400 and listed by `GET /_model/check`.

    bench/model_source.py --port 0 --docs 20000 --days 4 --nodes 2 --node-rate 100000
    (prints {"port": N} on its first line once it listens)
"""

import argparse
import collections
import itertools
import json
import random
import sys
import threading
import time
import uuid as uuidlib
import zlib

import generate
import model_cluster
import remote

VERSION = "2.4.6"
TYPES = {"tags": "tag", "annotations": "annotation", "data": "sample"}


class SourceIndex:
    def __init__(self, name, kind, count, offset, seed):
        self.name, self.kind = name, kind
        self.doc_type = TYPES[kind]
        self.uuid = uuidlib.uuid4().hex[:22]
        rng = random.Random("%s/%s" % (seed, name))
        tags = generate.all_tags()
        if kind == "data":
            docs = generate.data_docs(rng, count, generate.day_start_ms(offset), tags)
        elif kind == "tags":
            docs = generate.tag_docs(rng, tags)
        else:
            docs = generate.annotation_docs(rng, count, generate.day_start_ms(offset), tags)
        self.sources = [json.dumps(doc, separators=(",", ":")) for doc in docs]
        self.bytes = sum(len(s) for s in self.sources)
        _, self.mapping = generate.type_mapping(kind, count, seed)

    def settings(self):
        return {"index": {"uuid": self.uuid, "number_of_shards": "1", "number_of_replicas": "0",
                          "creation_date": "1709251200000", "version": {"created": "2040699"}}}


class Source:
    def __init__(self, args):
        self.args = args
        self.indices = {name: SourceIndex(name, kind, count, offset or 0, args.seed)
                        for name, (kind, count, offset) in remote.plan(args.docs, args.days).items()}
        self.nodes = [model_cluster.Node(args.node_rate, 1 << 30) for _ in range(args.nodes)]
        self.lock = threading.Lock()
        self.scrolls = {}
        self.scroll_ids = itertools.count()
        self.stats = collections.Counter()
        self.faults = []

    def node_of(self, name):
        return self.nodes[zlib.crc32(name.encode()) % len(self.nodes)]

    def matching(self, expression):
        names = []
        for part in expression.split(","):
            if part in ("_all", "*"):
                names += list(self.indices)
            elif "*" in part:
                names += [n for n in self.indices if _wildcard(part, n)]
            elif part in self.indices:
                names.append(part)
            else:
                raise KeyError(part)
        return sorted(set(names))

    def page(self, name, start, size):
        """A search answer of documents [start, start + size) of the index, once its node has read them."""
        index = self.indices[name]
        hits = index.sources[start:start + size]
        done = self.node_of(name).offer(max(len(hits), 1), time.monotonic())
        delay = done - time.monotonic()
        if delay > 0:
            time.sleep(delay)
        with self.lock:
            self.stats["pages"] += 1
            self.stats["documents_read"] += len(hits)
        parts = ['{"_index":%s,"_type":"%s","_id":"%s-%d","_score":null,"_source":%s,"sort":[%d]}' %
                 (json.dumps(name), index.doc_type, index.uuid, start + i, text, start + i)
                 for i, text in enumerate(hits)]
        return '"hits":{"total":%d,"max_score":null,"hits":[%s]}' % (len(index.sources), ",".join(parts))


def _wildcard(pattern, name):
    import fnmatch
    return fnmatch.fnmatchcase(name, pattern)


class Handler(model_cluster.JsonHandler):
    @property
    def source(self):
        return self.server.source

    def handle_any(self):
        segments, query, raw = self.read_request()
        if self.source.args.latency_ms:
            time.sleep(self.source.args.latency_ms / 1000.0)
        try:
            status, body = self.dispatch(segments, query, raw)
        except KeyError as missing:
            status, body = model_cluster.not_found(missing.args[0])
        self.answer(status, body)

    do_GET = do_PUT = do_POST = do_DELETE = do_HEAD = handle_any

    def fault(self, raw):
        with self.source.lock:
            self.source.faults.append("unknown request %s %s (%d bytes)" % (self.command, self.path, len(raw)))
        return model_cluster.error_body(400, "model_unknown_request", "the model does not answer " + self.path)

    def dispatch(self, segments, query, raw):
        s, method = self.source, self.command
        if segments[:1] == ["_model"]:
            with s.lock:
                return 200, {"stats": dict(s.stats), "faults": list(s.faults), "open_scrolls": len(s.scrolls)}
        if not segments:
            return 200, {"name": "model-source-0", "cluster_name": "model-source",
                         "version": {"number": VERSION, "build_hash": "model", "build_snapshot": False,
                                     "lucene_version": "5.5.2"}, "tagline": "You Know, for Search"}
        if segments[:2] == ["_cluster", "state"]:
            return 200, {"cluster_name": "model-source", "master_node": "model-source-0"}
        if segments[:2] == ["_cluster", "health"]:
            return 200, {"cluster_name": "model-source", "status": "green", "timed_out": False,
                         "number_of_nodes": s.args.nodes, "number_of_data_nodes": s.args.nodes,
                         "indices": {n: {"status": "green"} for n in s.indices}}
        if segments[:2] == ["_search", "scroll"]:
            return self.scroll(method, raw)
        if segments[0].startswith("_"):
            return self.fault(raw)
        names = s.matching(segments[0])
        rest = segments[1:]
        if not rest and method in ("GET", "HEAD"):
            return 200, {n: {"aliases": {}, "mappings": {s.indices[n].doc_type: s.indices[n].mapping},
                             "settings": s.indices[n].settings(), "warmers": {}} for n in names}
        if rest == ["_alias"]:
            return 200, {n: {"aliases": {}} for n in names}
        if rest == ["_settings"] and method == "GET":
            return 200, {n: {"settings": s.indices[n].settings()} for n in names}
        if rest == ["_refresh"]:
            return 200, {"_shards": {"total": len(names), "successful": len(names), "failed": 0}}
        if rest == ["_count"]:
            return 200, {"count": sum(len(s.indices[n].sources) for n in names),
                         "_shards": {"total": len(names), "successful": len(names), "failed": 0}}
        if rest[:1] == ["_stats"]:
            return 200, {"_all": {"primaries": {"docs": {"count": sum(len(s.indices[n].sources) for n in names)},
                                                "store": {"size_in_bytes": sum(s.indices[n].bytes for n in names)}}}}
        if rest == ["_segments"]:
            return 200, {"_shards": {"total": len(names), "successful": len(names), "failed": 0},
                         "indices": {n: {"shards": {"0": [{
                             "routing": {"state": "STARTED", "primary": True, "node": "model-source-0"},
                             "segments": {"_0": {"generation": 0, "num_docs": len(s.indices[n].sources),
                                                 "deleted_docs": 0, "committed": True, "search": True}}}]}}
                                     for n in names}}
        if rest == ["_search"] and len(names) == 1:
            return self.search(names[0], query)
        return self.fault(raw)

    def search(self, name, query):
        s = self.source
        size = int(query.get("size", 10))
        head = '{"took":1,"timed_out":false,"_shards":{"total":1,"successful":1,"failed":0},'
        if "scroll" not in query:
            return 200, head + s.page(name, 0, size) + "}"
        scroll_id = "model-%d" % next(s.scroll_ids)
        with s.lock:
            s.scrolls[scroll_id] = [name, size, size]
            s.stats["scrolls"] += 1
        return 200, '{"_scroll_id":"%s",' % scroll_id + head[1:] + s.page(name, 0, size) + "}"

    def scroll(self, method, raw):
        s = self.source
        body = json.loads(raw or b"{}")
        if method == "DELETE":
            ids = body.get("scroll_id", [])
            ids = [ids] if isinstance(ids, str) else ids
            with s.lock:
                freed = sum(1 for i in ids if s.scrolls.pop(i, None) is not None)
            return 200, {"succeeded": True, "num_freed": freed}
        scroll_id = body.get("scroll_id")
        with s.lock:
            state = s.scrolls.get(scroll_id)
            if state is None:
                return model_cluster.error_body(404, "search_context_missing_exception",
                                                "No search context found for id [%s]" % scroll_id)
            name, size, start = state
            state[2] = start + size
        head = '{"_scroll_id":"%s","took":1,"timed_out":false,"_shards":{"total":1,"successful":1,"failed":0},'
        return 200, head % scroll_id + s.page(name, start, size) + "}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--docs", type=int, default=20000)
    parser.add_argument("--days", type=int, default=4)
    parser.add_argument("--seed", type=int, default=20240301)
    parser.add_argument("--nodes", type=int, default=2, help="nodes the indices lie on (default 2)")
    parser.add_argument("--node-rate", type=float, default=100000,
                        help="documents a second a node reads, for all its scrolls together (default 100000)")
    parser.add_argument("--latency-ms", type=float, default=0, help="added to every answer (default 0)")
    args = parser.parse_args()
    server = model_cluster.Server((args.host, args.port), Handler)
    server.source = Source(args)
    print(json.dumps({"port": server.server_address[1]}), flush=True)
    try:
        server.serve_forever(poll_interval=0.2)
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
