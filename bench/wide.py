#!/usr/bin/env python3
"""Reads side by side, measured: one data index of several shards copied
from the local 2.4 server to the local 7 server, both behind toxiproxy at a
set round trip (bench/latency_proxy.py), by one or more builds of the tool in
turn; each copy counts only when the destination holds as many documents as
the source.

The index (`wide<shards>.benchwide.edge.morvane`, `--docs` samples of the
bench's generator over `--shards` shards) is kept in es24 between runs and
named apart from bench/remote.py's, so that neither rebuilds the other's.

    bench/wide.py --rtt 40 --tool build/morvane_tool --tool /tmp/old/morvane_tool
"""

import argparse
import contextlib
import json
import os
import random
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(ROOT, "scripts"))
import generate  # noqa: E402
import latency_proxy  # noqa: E402
import model_cluster  # noqa: E402
import ports  # noqa: E402
import remote  # noqa: E402
from measure import http  # noqa: E402

FAMILY = "benchwide.edge.morvane"


def build_wide(es2, name, shards, docs, seed):
    """The index in es24 unless it is there already with the same documents and shards."""
    status, settings = http(es2, "GET", "/%s/_settings" % name, ok=False)
    if status == 200 and settings[name]["settings"]["index"]["number_of_shards"] == str(shards):
        http(es2, "POST", "/%s/_refresh" % name)
        if http(es2, "GET", "/%s/_count" % name)[1]["count"] == docs:
            return
    http(es2, "DELETE", "/" + name, ok=False)
    doc_type, mapping = generate.type_mapping("data", docs, seed)
    http(es2, "PUT", "/" + name, {"settings": {"number_of_shards": shards, "number_of_replicas": 0},
                                  "mappings": {doc_type: mapping}})
    rng = random.Random("%s/%s" % (seed, name))
    samples = list(generate.data_docs(rng, docs, generate.day_start_ms(0), generate.all_tags()))
    action = json.dumps({"index": {"_type": doc_type}})
    for start in range(0, docs, 5000):
        lines = []
        for doc in samples[start:start + 5000]:
            lines += [action, json.dumps(doc, separators=(",", ":"))]
        http(es2, "POST", "/%s/_bulk" % name, ("\n".join(lines) + "\n").encode())
    http(es2, "POST", "/%s/_refresh" % name)


def expected_digest(es2, name):
    """{name: {count, digest}} as the modelled cluster should hold the index, its samples transformed."""
    count, digest = 0, 0
    _, page = http(es2, "POST", "/%s/_search?scroll=1m&size=2000" % name, {"sort": ["_doc"]})
    while page["hits"]["hits"]:
        for hit in page["hits"]["hits"]:
            digest = (digest + model_cluster.body_digest(model_cluster.transformed_sample(hit["_source"]))) \
                % model_cluster.DIGEST_MODULUS
            count += 1
        _, page = http(es2, "POST", "/_search/scroll", {"scroll": "1m", "scroll_id": page["_scroll_id"]})
    http(es2, "DELETE", "/_search/scroll", {"scroll_id": [page["_scroll_id"]]}, ok=False)
    return {name: {"count": count, "digest": "%064x" % digest}}


def checked(es7, model, name, docs, expected):
    """What is wrong at the destination after a copy: nothing when it holds every document."""
    if model:
        wrong, _ = remote.check_model(model, expected)
        http(model, "DELETE", "/_model/check")
        return "; ".join(wrong)
    http(es7, "POST", "/%s/_refresh" % name)
    _, counted = http(es7, "GET", "/%s/_count" % name, ok=False)
    copied = counted.get("count") if isinstance(counted, dict) else None
    http(es7, "DELETE", "/" + name, ok=False)
    return "" if copied == docs else "%s of %d documents" % (copied, docs)


def copy_once(tool, source, destination, check, work):
    """Runs one copy; `check` says what is wrong at the destination after it."""
    status, seconds, cpu, rss, shown = remote.migrate_in_scratch(
        tool, work, [source, destination, "-d", FAMILY, "--skip_tags", "--skip_annotations",
                     "-t", "benchwide.edge.morvanetags", "-a", "benchwide.edge.morvaneannotations"])
    wrong = check()
    if status != 0 or wrong:
        return {"tool": tool, "failure": "status %d, %s\n%s" % (status, wrong, shown)}
    return {"tool": tool, "seconds": round(seconds, 2), "cpu_s": round(cpu, 2),
            "rss_mb": round(rss, 1)}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tool", action="append", help="a build to run (repeat for several; default build/)")
    parser.add_argument("--docs", type=int, default=100000)
    parser.add_argument("--shards", type=int, default=5)
    parser.add_argument("--rtt", type=int, default=40, help="round trip in ms of both proxies (default 40)")
    parser.add_argument("--destination-rtt", type=int, help="the destination's round trip, when not --rtt")
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--seed", type=int, default=20240301)
    parser.add_argument("--es2", default="es24")
    parser.add_argument("--es7", default="es7")
    parser.add_argument("--model", action="store_true",
                        help="into bench/model_cluster.py (6 nodes at its defaults) rather than es7: a destination "
                             "this machine's load does not hold back")
    parser.add_argument("--work", default=os.path.join(HERE, "work"))
    args = parser.parse_args()
    tools = args.tool or [os.path.join(ROOT, "build", "morvane_tool")]
    es2, es7 = ports.server(args.es2), ports.server(args.es7)
    os.makedirs(args.work, exist_ok=True)
    name = "wide%d.%s" % (args.shards, FAMILY)
    build_wide(es2, name, args.shards, args.docs, args.seed)
    http(es7, "DELETE", "/" + name, ok=False)
    expected = expected_digest(es2, name) if args.model else None
    load = os.getloadavg()[0]
    with contextlib.ExitStack() as stack:
        model = stack.enter_context(remote.modelled_cluster(model_settings(), {})) if args.model else None
        source = stack.enter_context(latency_proxy.proxy(es2, args.rtt, "wide-source"))
        destination_rtt = args.rtt if args.destination_rtt is None else args.destination_rtt
        destination = stack.enter_context(remote.reached(model or es7, destination_rtt, "wide-destination"))
        for _ in range(args.rounds):
            for tool in tools:
                result = copy_once(tool, source, destination, lambda: checked(es7, model, name, args.docs, expected),
                                   args.work)
                if "seconds" in result:
                    result["docs_per_s"] = round(args.docs / result["seconds"])
                print(json.dumps({"rtt_ms": args.rtt, "destination_rtt_ms": destination_rtt, "shards": args.shards, "docs": args.docs,
                                  "destination": "model" if model else "es7", "load_before": round(load, 1),
                                  **result}), flush=True)
                load = os.getloadavg()[0]


def model_settings():
    """The modelled cluster at bench/remote.py's defaults."""
    return argparse.Namespace(model_nodes=6, model_node_rate=20000, model_queue=200, model_latency_ms=2,
                              model_check="digest")

if __name__ == "__main__":
    main()
