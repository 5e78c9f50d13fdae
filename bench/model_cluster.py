#!/usr/bin/env python3
"""A modelled Elasticsearch 7.10 destination larger than this machine, for
copies planned against a cluster of several data nodes.

It takes `_bulk` at a set capacity: every bulk request is split over the
nodes as the shards of an index spread its documents (item i of a request to
node (i + r) % nodes, r turning with each request), each node indexes its part
at `--node-rate` documents a second after what it already holds, and a node
whose write queue holds `--queue` shard requests besides the one it works on
refuses the next with an item-level 429 `es_rejected_execution_exception`,
as Elasticsearch's write thread pool does. Every answer waits until the
slowest of its nodes is done, plus `--latency-ms`.

It parses every request and checks every document it writes: per index, the
number written and an order-free digest of the bodies (the sum of the
SHA-256 of each body's canonical JSON, modulo 2^256), which the bench holds
against the same digest of the source after the sample transform. The
bodies are parsed beside the answers, off the modelled latency (about 30 us
of Python CPU a document here, which would otherwise be the model's real
capacity); `--check count` skips the parse for rates beyond it. An action
that is not "index" or "create" into a created index is answered 400 for its
item; it, a body that is not a JSON object and a request the model does not
know are counted as faults, which the check reports.

It answers the other requests a migration makes: the root info, cluster
state and health, index create, get, settings, alias, mapping, refresh,
count and delete, the tool's lease documents (create, get, conditional
replace and delete). `GET /_model/check` returns what it holds; `DELETE
/_model/check` forgets it.

    bench/model_cluster.py --port 0 --nodes 6 --node-rate 20000 --queue 200
    (prints {"port": N} on its first line once it listens; --log FILE lists every request)
"""

import argparse
import collections
import fnmatch
import hashlib
import itertools
import json
import queue
import sys
import threading
import time
import urllib.parse
import uuid as uuidlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

DIGEST_MODULUS = 1 << 256
VERSION = "7.10.2"


def transformed_sample(body):
    """The version 3 form of a data sample: a numValue that is no usable number goes."""
    value = body.get("numValue")
    if "numValue" in body and (value is None or isinstance(value, (str, list, dict)) or
                               (isinstance(value, float) and value != value)):
        del body["numValue"]
    return body


def body_digest(body):
    text = json.dumps(body, sort_keys=True, separators=(",", ":"), ensure_ascii=False)
    return int.from_bytes(hashlib.sha256(text.encode()).digest(), "big")


class Node:
    """One data node's write pool: one worker at `rate` documents a second and a queue of `queue` shard requests."""

    def __init__(self, rate, queue):
        self.rate, self.queue = rate, queue
        self.lock = threading.Lock()
        self.busy_until = 0.0
        self.finishes = collections.deque()

    def offer(self, documents, now):
        """When this node will have indexed `documents` more, or None when its queue is full (a 429)."""
        with self.lock:
            while self.finishes and self.finishes[0] <= now:
                self.finishes.popleft()
            if len(self.finishes) > self.queue:
                return None
            self.busy_until = max(now, self.busy_until) + documents / self.rate
            self.finishes.append(self.busy_until)
            return self.busy_until


SHARDS_OK = {"total": 1, "successful": 1, "skipped": 0, "failed": 0}


class Index:
    def __init__(self, name, body):
        self.name = name
        self.uuid = uuidlib.uuid4().hex[:22]
        settings = body.get("settings", {})
        index_settings = settings.get("index", settings)
        self.shards = str(index_settings.get("number_of_shards", 1))
        self.replicas = str(index_settings.get("number_of_replicas", 1))
        self.mappings = body.get("mappings", {})
        self.aliases = body.get("aliases", {})
        self.count = 0
        self.digest = 0
        self.documents = {}  # the tool's own documents by id: (source, seq_no)
        self.created = int(time.time() * 1000)

    def settings(self):
        return {"index": {"uuid": self.uuid, "number_of_shards": self.shards, "number_of_replicas": self.replicas,
                          "provided_name": self.name, "creation_date": str(self.created),
                          "version": {"created": "7100299"}}}


class Cluster:
    def __init__(self, args):
        self.args = args
        self.nodes = [Node(args.node_rate, args.queue) for _ in range(args.nodes)]
        self.turn = itertools.count()
        self.lock = threading.Lock()
        self.indices = {}
        self.cluster_uuid = uuidlib.uuid4().hex[:22]
        self.stats = collections.Counter()
        self.faults = []
        # The bodies are checked beside the answers, so that the model's own CPU per document does not show in
        # the latency it models; the check's answer waits for what is still queued.
        self.checks = queue.Queue()
        threading.Thread(target=self.check_bodies, daemon=True).start()

    def check_bodies(self):
        while True:
            written = self.checks.get()
            try:
                for name, body_line in written:
                    self.account(name, body_line)
            finally:
                self.checks.task_done()

    def account(self, name, body_line):
        if self.args.check == "digest":
            try:
                body = json.loads(body_line)
            except ValueError:
                body = None
            is_object, digest = isinstance(body, dict), body_digest(body) if isinstance(body, dict) else 0
        else:
            # Counting only: a body is taken for an object by its braces, so that the model keeps up with rates
            # a parse of every body in Python could not.
            stripped = body_line.strip()
            is_object, digest = stripped.startswith(b"{") and stripped.endswith(b"}"), 0
        if not is_object:
            self.fault("a document into %s is not a JSON object: %r" % (name, body_line[:200]))
            return
        with self.lock:
            index = self.indices.get(name)
            if index is None:
                return
            index.count += 1
            index.digest = (index.digest + digest) % DIGEST_MODULUS
            self.stats["documents_written"] += 1

    def fault(self, text):
        with self.lock:
            if len(self.faults) < 50:
                self.faults.append(text)
            self.stats["faults"] += 1

    def matching(self, expression):
        """Indices named by a comma-separated expression with wildcards; raises KeyError for a missing concrete name."""
        names = []
        for part in expression.split(","):
            if part in ("_all", "*"):
                names += [n for n in self.indices if not n.startswith(".")]
            elif "*" in part:
                names += [n for n in self.indices if fnmatch.fnmatchcase(n, part) and
                          (part.startswith(".") or not n.startswith("."))]
            elif part in self.indices:
                names.append(part)
            else:
                raise KeyError(part)
        return sorted(set(names))

    def write(self, items, now):
        """Schedules the items of one bulk request over the nodes; returns (finish time, refused positions)."""
        turn = next(self.turn)
        parts = collections.defaultdict(list)
        for position in range(len(items)):
            parts[(position + turn) % len(self.nodes)].append(position)
        finish, refused = now, set()
        for node, positions in parts.items():
            done = self.nodes[node].offer(len(positions), now)
            if done is None:
                refused.update(positions)
            else:
                finish = max(finish, done)
        return finish, refused


def error_body(status, kind, reason, index=None):
    cause = {"type": kind, "reason": reason}
    if index:
        cause["index"] = index
    return status, {"error": {"root_cause": [cause], **cause}, "status": status}


def not_found(name):
    return error_body(404, "index_not_found_exception", "no such index [%s]" % name, name)


class JsonHandler(BaseHTTPRequestHandler):
    """What both models speak: a kept-alive HTTP/1.1 connection, a request
    read as its path segments, query and body, and JSON answers."""
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def read_request(self):
        parts = urllib.parse.urlsplit(self.path)
        segments = [urllib.parse.unquote(s) for s in parts.path.split("/") if s]
        query = dict(urllib.parse.parse_qsl(parts.query))
        length = int(self.headers.get("Content-Length") or 0)
        return segments, query, self.rfile.read(length) if length else b""

    def answer(self, status, body):
        data = b"" if body is None else (body.encode() if isinstance(body, str) else json.dumps(body).encode())
        self.send_response(status)
        self.send_header("Content-Type", "application/json; charset=UTF-8")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data)


class Handler(JsonHandler):
    server_version = "model-cluster"

    @property
    def cluster(self):
        return self.server.cluster

    def route(self):
        segments, query, raw = self.read_request()
        self.cluster.stats["requests"] += 1
        if self.args.latency_ms:
            time.sleep(self.args.latency_ms / 1000.0)
        try:
            return self.dispatch(segments, query, raw)
        except KeyError as missing:
            return not_found(missing.args[0])

    @property
    def args(self):
        return self.cluster.args

    def dispatch(self, segments, query, raw):
        c, method = self.cluster, self.command
        if segments[:1] == ["_model"]:
            return self.model_check(method)
        if not segments:
            return 200, {"name": "model-node-0", "cluster_name": "model-cluster", "cluster_uuid": c.cluster_uuid,
                         "version": {"number": VERSION, "build_flavor": "default", "lucene_version": "8.7.0",
                                     "minimum_wire_compatibility_version": "6.8.0",
                                     "minimum_index_compatibility_version": "6.0.0-beta1"},
                         "tagline": "You Know, for Search"}
        if segments[0] == "_cluster" and segments[1:2] == ["state"]:
            return 200, {"cluster_name": "model-cluster", "master_node": "model-node-0"}
        if segments[0] == "_cluster" and segments[1:2] == ["health"]:
            return self.health(segments[2] if len(segments) > 2 else None)
        if segments[0] == "_bulk" or segments[1:2] == ["_bulk"]:
            return self.bulk(None if segments[0] == "_bulk" else segments[0], raw)
        if segments[:2] == ["_search", "scroll"]:
            return self.documents_scroll_end(method, raw)
        if segments[0].startswith("_"):
            return self.unknown(raw)
        name = segments[0]
        rest = segments[1:]
        if name.startswith(".") and rest[:1] in (["_stats"], ["_search"]):
            return self.documents_search(name, rest[0], query, raw)
        if not rest:
            return self.whole_index(method, name, raw)
        if rest[0] in ("_stats", "_search") and name in c.indices:
            return self.own_documents(rest[0], c.indices[name])
        if rest[0] == "_doc" and len(rest) == 2:
            return self.document(method, name, rest[1], query, raw)
        if rest[0] == "_settings" and method == "GET":
            return 200, {n: {"settings": c.indices[n].settings()} for n in c.matching(name)}
        if rest[0] == "_settings" and method == "PUT":
            for n in c.matching(name):
                json.loads(raw or b"{}")
            return 200, {"acknowledged": True}
        if rest[0] in ("_alias", "_aliases") and method == "GET":
            return 200, {n: {"aliases": c.indices[n].aliases} for n in c.matching(name)}
        if rest[0] == "_mapping" and method == "GET":
            return 200, {n: {"mappings": c.indices[n].mappings} for n in c.matching(name)}
        if rest[0] in ("_refresh", "_flush", "_count"):
            c.checks.join()  # what was written shows once its bodies are counted, as a refresh makes it searchable
        if rest[0] in ("_refresh", "_flush") and method == "POST":
            shards = sum(int(c.indices[n].shards) for n in c.matching(name))
            return 200, {"_shards": {"total": shards, "successful": shards, "failed": 0}}
        if rest[0] == "_count":
            return 200, {"count": sum(c.indices[n].count for n in c.matching(name)),
                         "_shards": {"total": 1, "successful": 1, "skipped": 0, "failed": 0}}
        return self.unknown(raw)

    def own_documents(self, what, index):
        """The tool's own documents (the lease keeper reads them with a scan): one page holds them all."""
        with self.cluster.lock:
            held = sorted(index.documents.items())
        if what == "_stats":
            return 200, {"_all": {"primaries": {"docs": {"count": len(held)},
                                                "store": {"size_in_bytes": 200 * len(held)}}}}
        hits = [{"_index": index.name, "_type": "_doc", "_id": i, "_score": None, "_source": source}
                for i, (source, _) in held]
        return 200, {"_scroll_id": "model-own-documents", "took": 0, "timed_out": False, "_shards": SHARDS_OK,
                     "hits": {"total": len(hits), "max_score": None, "hits": hits}}

    def unknown(self, raw):
        self.cluster.fault("unknown request %s %s (%d bytes)" % (self.command, self.path, len(raw)))
        return error_body(400, "model_unknown_request", "the model does not answer %s %s" % (self.command, self.path))

    def model_check(self, method):
        c = self.cluster
        c.checks.join()
        if method == "DELETE":
            with c.lock:
                c.indices = {n: i for n, i in c.indices.items() if n.startswith(".")}
                c.faults, c.stats = [], collections.Counter()
            return 200, {"acknowledged": True}
        with c.lock:
            return 200, {"indices": {n: {"count": i.count, "digest": "%064x" % i.digest}
                                     for n, i in sorted(c.indices.items()) if not n.startswith(".")},
                         "stats": dict(c.stats), "faults": list(c.faults),
                         "model": {"nodes": self.args.nodes, "node_rate": self.args.node_rate,
                                   "queue": self.args.queue, "latency_ms": self.args.latency_ms,
                                   "check": self.args.check}}

    def health(self, expression):
        c = self.cluster
        names = c.matching(expression) if expression else sorted(c.indices)
        return 200, {"cluster_name": "model-cluster", "status": "green", "timed_out": False,
                     "number_of_nodes": self.args.nodes, "number_of_data_nodes": self.args.nodes,
                     "active_primary_shards": 0, "active_shards": 0, "relocating_shards": 0,
                     "initializing_shards": 0, "unassigned_shards": 0,
                     "indices": {n: {"status": "green"} for n in names}}

    def whole_index(self, method, name, raw):
        c = self.cluster
        if method == "PUT":
            body = json.loads(raw or b"{}")
            with c.lock:
                if name in c.indices:
                    return error_body(400, "resource_already_exists_exception",
                                      "index [%s/%s] already exists" % (name, c.indices[name].uuid), name)
                c.indices[name] = Index(name, body)
            return 200, {"acknowledged": True, "shards_acknowledged": True, "index": name}
        if method == "DELETE":
            with c.lock:
                for n in c.matching(name):
                    del c.indices[n]
            return 200, {"acknowledged": True}
        if method in ("GET", "HEAD"):
            names = c.matching(name)
            return 200, {n: {"aliases": c.indices[n].aliases, "mappings": c.indices[n].mappings,
                             "settings": c.indices[n].settings()} for n in names}
        return self.unknown(raw)

    def documents_search(self, name, what, query, raw):
        """The tool's own documents (the lease) read as a scan does: every one in the first page."""
        c = self.cluster
        with c.lock:
            held = dict(c.indices[name].documents) if name in c.indices else {}
        if what == "_stats":
            return 200, {}
        hits = [{"_index": name, "_type": "_doc", "_id": doc_id, "_source": source}
                for doc_id, (source, _) in sorted(held.items())]
        page = {"took": 1, "timed_out": False, "_shards": {"total": 1, "successful": 1, "skipped": 0, "failed": 0},
                "hits": {"total": len(hits), "max_score": None, "hits": hits}}
        if "scroll" in query:
            page["_scroll_id"] = "model-documents"
        return 200, page

    def documents_scroll_end(self, method, raw):
        """The next page of a documents scan: none; its clearing: done."""
        if method == "DELETE":
            return 200, {"succeeded": True, "num_freed": 1}
        return 200, {"_scroll_id": "model-documents", "took": 1, "timed_out": False,
                     "_shards": {"total": 1, "successful": 1, "skipped": 0, "failed": 0},
                     "hits": {"total": 0, "max_score": None, "hits": []}}

    def document(self, method, name, doc_id, query, raw):
        """The tool's own documents (the lease): kept whole, with a sequence number for conditional writes."""
        c = self.cluster
        with c.lock:
            if name not in c.indices:
                if method == "PUT":
                    c.indices[name] = Index(name, {})
                else:
                    raise KeyError(name)
            index = c.indices[name]
            held = index.documents.get(doc_id)
            conditional = "if_seq_no" in query
            if conditional and (held is None or held[1] != int(query["if_seq_no"])):
                return error_body(409, "version_conflict_engine_exception",
                                  "[%s]: version conflict" % doc_id, name)
            if method == "GET":
                if held is None:
                    return 404, {"_index": name, "_type": "_doc", "_id": doc_id, "found": False}
                return 200, {"_index": name, "_type": "_doc", "_id": doc_id, "_version": held[1] + 1,
                             "_seq_no": held[1], "_primary_term": 1, "found": True, "_source": held[0]}
            if method == "PUT":
                if query.get("op_type") == "create" and held is not None:
                    return error_body(409, "version_conflict_engine_exception",
                                      "[%s]: version conflict, document already exists" % doc_id, name)
                seq_no = next(self.server.seq_nos)
                index.documents[doc_id] = (json.loads(raw), seq_no)
                return (201 if held is None else 200), {"_index": name, "_id": doc_id, "_seq_no": seq_no,
                                                        "_primary_term": 1, "_version": 1,
                                                        "result": "created" if held is None else "updated"}
            if method == "DELETE":
                if held is None:
                    return 404, {"_index": name, "_id": doc_id, "result": "not_found"}
                del index.documents[doc_id]
                return 200, {"_index": name, "_id": doc_id, "result": "deleted", "_seq_no": held[1] + 1,
                             "_primary_term": 1}
        return self.unknown(raw)

    def bulk(self, path_index, raw):
        """Schedules the items over the nodes and answers when they are done; the bodies are checked meanwhile."""
        c = self.cluster
        lines = raw.split(b"\n")
        if lines and lines[-1] == b"":
            lines.pop()
        if len(lines) % 2:
            c.fault("a bulk request ends with an action line without its document")
            return error_body(400, "illegal_argument_exception", "The bulk request must be terminated by a newline")
        names = [self.item_index(path_index, lines[at]) for at in range(0, len(lines), 2)]
        finish, refused = c.write(names, time.monotonic())
        statuses = []
        for position, name in enumerate(names):
            if name is None:
                statuses.append({"index": {"status": 400, "error": {"type": "action_request_validation_exception",
                                                                    "reason": "not an index action"}}})
            elif position in refused:
                statuses.append({"index": {"status": 429, "error": {
                    "type": "es_rejected_execution_exception",
                    "reason": "rejected execution of processing of [bulk] on EsThreadPoolExecutor"
                              "[name = model-node/write, queue capacity = %d]" % self.args.queue}}})
            else:
                statuses.append({"index": {"status": 201}})
        written = [(name, lines[2 * position + 1]) for position, name in enumerate(names)
                   if name is not None and position not in refused]
        c.checks.put(written)
        with c.lock:
            c.stats["bulk_requests"] += 1
            c.stats["documents_refused_429"] += len(refused)
            c.stats["bulk_requests_with_429"] += 1 if refused else 0
        delay = finish - time.monotonic()
        if delay > 0:
            time.sleep(delay)
        errors = any(s["index"]["status"] >= 300 for s in statuses)
        return 200, {"errors": errors, "items": statuses}

    def item_index(self, path_index, action_line):
        """The index an action line writes to, or None (a fault) when it is not an index or create action."""
        try:
            kind, meta = self.server.action(action_line)
        except (ValueError, AttributeError):
            self.cluster.fault("a bulk action line is not JSON: %r" % action_line[:200])
            return None
        name = meta.get("_index", path_index)
        if kind not in ("index", "create") or name not in self.cluster.indices:
            self.cluster.fault("bulk item %s into %s: not a document of a created index" % (kind, name))
            return None
        return name

    def handle_any(self):
        started = time.monotonic()
        status, body = self.route()
        self.answer(status, body)
        if self.server.log:
            with self.cluster.lock:
                self.server.log.write("%.3f %.1f ms %d %s %s\n" % (started - self.server.started, 1000 *
                                      (time.monotonic() - started), status, self.command, self.path))
                self.server.log.flush()

    do_GET = do_PUT = do_POST = do_DELETE = do_HEAD = handle_any


class Server(ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 128

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.actions = {}

    def action(self, line):
        """(kind, metadata) of a bulk action line; a copy sends the same few lines again and again."""
        known = self.actions.get(line)
        if known is None:
            (kind, meta), = json.loads(line).items()
            known = (kind, meta)
            if len(self.actions) < 1000:
                self.actions[line] = known
        return known


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0, help="0: any free port (printed)")
    parser.add_argument("--nodes", type=int, default=6, help="data nodes (default 6)")
    parser.add_argument("--node-rate", type=float, default=20000, help="documents a second each node indexes "
                        "(default 20000)")
    parser.add_argument("--queue", type=int, default=200, help="shard requests waiting per node before a 429 "
                        "(default 200)")
    parser.add_argument("--latency-ms", type=float, default=0, help="added to every answer (default 0)")
    parser.add_argument("--log", help="write every request here: seconds since the start, duration, status, "
                        "method, path")
    parser.add_argument("--check", choices=("digest", "count"), default="digest",
                        help="digest: every body parsed and digested (default); count: bodies counted, not "
                        "parsed (for rates above what Python parses: about 30 us of CPU a document here)")
    args = parser.parse_args()
    server = Server((args.host, args.port), Handler)
    server.cluster = Cluster(args)
    server.seq_nos = itertools.count()
    server.log = open(args.log, "a") if args.log else None
    server.started = time.monotonic()
    print(json.dumps({"port": server.server_address[1]}), flush=True)
    try:
        server.serve_forever(poll_interval=0.2)
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
