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
import json
import os
import random
import shutil
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(ROOT, "scripts"))
import generate  # noqa: E402
import latency_proxy  # noqa: E402
import ports  # noqa: E402
from measure import http, run_accounted, tail  # noqa: E402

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
    samples = generate.data_docs(rng, docs, generate.day_start_ms(0), generate.all_tags())
    action = json.dumps({"index": {"_type": doc_type}})
    for start in range(0, docs, 5000):
        lines = []
        for doc in samples[start:start + 5000]:
            lines += [action, json.dumps(doc, separators=(",", ":"))]
        http(es2, "POST", "/%s/_bulk" % name, ("\n".join(lines) + "\n").encode())
    http(es2, "POST", "/%s/_refresh" % name)


def copy_once(tool, source, destination, es7, name, docs, work):
    http(es7, "DELETE", "/" + name, ok=False)
    cwd = tempfile.mkdtemp(prefix="wide-", dir=work)
    os.symlink(os.path.join(ROOT, "index_mappings"), os.path.join(cwd, "index_mappings"))
    command = [os.path.abspath(tool), "migrate", source, destination, "-d", FAMILY, "--skip_tags",
               "--skip_annotations", "-t", "benchwide.edge.morvanetags", "-a", "benchwide.edge.morvaneannotations"]
    output = os.path.join(cwd, "output.txt")
    started = time.monotonic()
    status, cpu, rss = run_accounted(command, cwd=cwd, output_path=output)
    seconds = time.monotonic() - started
    shown = tail(output)
    shutil.rmtree(cwd, ignore_errors=True)
    http(es7, "POST", "/%s/_refresh" % name)
    _, counted = http(es7, "GET", "/%s/_count" % name, ok=False)
    copied = counted.get("count") if isinstance(counted, dict) else None
    http(es7, "DELETE", "/" + name, ok=False)
    if status != 0 or copied != docs:
        return {"tool": tool, "failure": "status %d, %s of %d documents\n%s" % (status, copied, docs, shown)}
    return {"tool": tool, "seconds": round(seconds, 2), "docs_per_s": round(docs / seconds), "cpu_s": round(cpu, 2),
            "rss_mb": round(rss, 1)}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tool", action="append", help="a build to run (repeat for several; default build/)")
    parser.add_argument("--docs", type=int, default=100000)
    parser.add_argument("--shards", type=int, default=5)
    parser.add_argument("--rtt", type=int, default=40, help="round trip in ms of both proxies (default 40)")
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--seed", type=int, default=20240301)
    parser.add_argument("--es2", default="es24")
    parser.add_argument("--es7", default="es7")
    parser.add_argument("--work", default=os.path.join(HERE, "work"))
    args = parser.parse_args()
    tools = args.tool or [os.path.join(ROOT, "build", "morvane_tool")]
    es2, es7 = ports.server(args.es2), ports.server(args.es7)
    os.makedirs(args.work, exist_ok=True)
    name = "wide%d.%s" % (args.shards, FAMILY)
    build_wide(es2, name, args.shards, args.docs, args.seed)
    load = os.getloadavg()[0]
    with latency_proxy.proxy(es2, args.rtt, "wide-source") as source, \
            latency_proxy.proxy(es7, args.rtt, "wide-destination") as destination:
        for _ in range(args.rounds):
            for tool in tools:
                print(json.dumps({"rtt_ms": args.rtt, "shards": args.shards, "docs": args.docs,
                                  "load_before": round(load, 1),
                                  **copy_once(tool, source, destination, es7, name, args.docs, args.work)}),
                      flush=True)
                load = os.getloadavg()[0]


if __name__ == "__main__":
    main()
