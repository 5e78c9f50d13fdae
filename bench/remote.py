#!/usr/bin/env python3
"""The tool's default migration across a network and into a cluster larger
than this machine: the same small historian copied from the local 2.4
server, once per profile, and each copy checked.

Profiles (`--profiles`, in this order by default):
  direct     es24 -> es7 on loopback: the rate the others are held against
  rtt1       es24 -> es7, both behind toxiproxy at 1 ms round trip
  rtt10      the same at 10 ms
  rtt40      the same at 40 ms
  model      es24 -> the modelled cluster (bench/model_cluster.py)
  model40    es24 -> the modelled cluster, both behind toxiproxy at 40 ms
  model429   es24 -> a modelled cluster with no write queue and slow nodes: items
             refused with 429, which the copy must send again, each once
  models     the modelled source (bench/model_source.py) -> the modelled cluster
  models40   the modelled source (bench/model_source.py) -> the modelled cluster,
             both behind toxiproxy at 40 ms: neither side bound by this machine
  slow       es24 -> es7 behind toxiproxy at 250 ms round trip (the source direct)
  slow_jobs2 the same with --jobs 2
  model4     es24 -> a modelled cluster of 4 nodes (--model-node-rate each)
  models4    the modelled source -> a modelled cluster of 4 nodes

Every copy runs `morvane_tool migrate S D -t remote.edge.morvanetags -a
remote.edge.morvaneannotations -d remote.edge.morvane` at its defaults, in a
fresh working directory, and counts only when every destination index holds
as many documents as its source (es7: `_count` after a `_refresh`); the
modelled cluster also holds each index's digest of the bodies it was sent
against the source's, after the sample transform, and must have seen no
request it does not know. Results go to --out/remote-results.json.

  bench/remote.py --docs 20000 --days 4                 functional run, every profile
  bench/remote.py --profiles direct,rtt40 --rounds 3    a measurement (on a quiet machine only)
"""

import argparse
import contextlib
import datetime
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(ROOT, "scripts"))
import generate  # noqa: E402
import latency_proxy  # noqa: E402
import model_cluster  # noqa: E402
import ports  # noqa: E402
from measure import http, run_accounted, tail  # noqa: E402

TAG_INDEX = "remote.edge.morvanetags"
ANNOTATION_FAMILY = "remote.edge.morvaneannotations"
DATA_FAMILY = "remote.edge.morvane"
ANNOTATION_INDICES = 2
PROFILES = {
    "direct": {"round_trip_ms": 0, "model": False},
    "rtt1": {"round_trip_ms": 1, "model": False},
    "rtt10": {"round_trip_ms": 10, "model": False},
    "rtt40": {"round_trip_ms": 40, "model": False},
    "model": {"round_trip_ms": 0, "model": True},
    "model40": {"round_trip_ms": 40, "model": True},
    # A destination that refuses: one slow worker and no queue per node, so two requests in flight meet 429s.
    "model429": {"round_trip_ms": 0, "model": True, "model_options": {"queue": 0, "node_rate": 2000}},
    "models": {"round_trip_ms": 0, "model": True, "model_source": True},
    "models40": {"round_trip_ms": 40, "model": True, "model_source": True},
    # A destination 0.25 s away (es7 behind toxiproxy, the source direct):
    # what --jobs 2 adds beside the requests in flight of each copy.
    "slow": {"round_trip_ms": 0, "destination_round_trip_ms": 250, "model": False},
    "slow_jobs2": {"round_trip_ms": 0, "destination_round_trip_ms": 250, "model": False,
                   "tool_options": ["--jobs", "2"]},
    # Four nodes of --model-node-rate each (set it to what the local es7
    # indexes): the share of a larger cluster's capacity the defaults reach.
    "model4": {"round_trip_ms": 0, "model": True, "model_options": {"nodes": 4}},
    "models4": {"round_trip_ms": 0, "model": True, "model_source": True, "model_options": {"nodes": 4}},
}


def log(text):
    print(text, flush=True)


# ---- the source ------------------------------------------------------------

def plan(docs, days):
    indices = {TAG_INDEX: ("tags", len(generate.all_tags()), None)}
    for i in range(ANNOTATION_INDICES):
        indices[generate.day_name(i, ANNOTATION_FAMILY)] = ("annotations", generate.ANNOTATIONS_PER_INDEX, i)
    for offset, count in enumerate(generate.split_evenly(docs, days)):
        indices[generate.day_name(offset, DATA_FAMILY)] = ("data", count, offset)
    return indices


def build_source(es2, docs, days, seed):
    """The historian of this bench in the 2.4 server, kept between runs; returns {index: count}."""
    server = generate.Server(es2)
    indices = plan(docs, days)
    stale = generate.family_members(server, DATA_FAMILY) - set(indices)
    for name in sorted(n for n in stale if n.endswith("." + DATA_FAMILY)):
        server.request("DELETE", "/" + name, ok=None)
    tags = generate.all_tags()
    for name, (kind, count, offset) in sorted(indices.items()):
        if not generate.existing_ok(server, name, kind, count, seed):
            log("remote: building %s (%d documents)" % (name, count))
            generate.build_index(es2, name, kind, count, offset or 0, seed, tags)
    return {name: entry[1] for name, entry in indices.items()}


def source_digests(es2, names):
    """{index: {count, digest}} of the source as the destination should hold it (data samples transformed)."""
    expected = {}
    for name in names:
        count, digest = 0, 0
        _, page = http(es2, "POST", "/%s/_search?scroll=1m&size=2000" % name, {"sort": ["_doc"]})
        while page["hits"]["hits"]:
            for hit in page["hits"]["hits"]:
                body = hit["_source"]
                if name.endswith("." + DATA_FAMILY):
                    body = model_cluster.transformed_sample(body)
                digest = (digest + model_cluster.body_digest(body)) % model_cluster.DIGEST_MODULUS
                count += 1
            _, page = http(es2, "POST", "/_search/scroll", {"scroll": "1m", "scroll_id": page["_scroll_id"]})
        http(es2, "DELETE", "/_search/scroll", {"scroll_id": [page["_scroll_id"]]}, ok=False)
        expected[name] = {"count": count, "digest": "%064x" % digest}
    return expected


# ---- the destinations ------------------------------------------------------

@contextlib.contextmanager
def started(command):
    """Starts a model server on a free port; yields its URL; stops it after."""
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
    try:
        port = json.loads(process.stdout.readline())["port"]
        yield "http://127.0.0.1:%d" % port
    finally:
        process.terminate()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()


def modelled_source(args):
    """bench/model_source.py serving this bench's historian."""
    return started([sys.executable, os.path.join(HERE, "model_source.py"), "--port", "0", "--docs", str(args.docs),
                    "--days", str(args.days), "--seed", str(args.seed), "--nodes", str(args.source_nodes),
                    "--node-rate", str(args.source_node_rate)])


def modelled_cluster(args, overrides):
    """Starts bench/model_cluster.py on a free port; yields its URL; stops it after."""
    settings = {"nodes": args.model_nodes, "node_rate": args.model_node_rate, "queue": args.model_queue,
                "latency_ms": args.model_latency_ms, "check": args.model_check}
    settings.update(overrides)
    command = [sys.executable, os.path.join(HERE, "model_cluster.py"), "--port", "0"]
    for key, value in sorted(settings.items()):
        command += ["--" + key.replace("_", "-"), str(value)]
    return started(command)


@contextlib.contextmanager
def reached(url, round_trip_ms, label):
    """url itself, or a latency proxy to it at round_trip_ms."""
    if not round_trip_ms:
        yield url
    else:
        with latency_proxy.proxy(url, round_trip_ms, label) as proxied:
            yield proxied


def name_lists(names, at_most=40):
    """Comma-separated lists of names short enough for a request line (4 KB
    at most on the servers): a family of hundreds of indices takes several."""
    names = sorted(names)
    return [",".join(names[i:i + at_most]) for i in range(0, len(names), at_most)]


def clean(es7, names):
    for listed in name_lists(names):
        http(es7, "DELETE", "/%s?ignore_unavailable=true" % listed, ok=False)


def check_es7(es7, expected):
    for listed in name_lists(expected):
        http(es7, "POST", "/%s/_refresh?ignore_unavailable=true" % listed, ok=False)
    wrong = []
    for name, want in sorted(expected.items()):
        status, answer = http(es7, "GET", "/%s/_count" % name, ok=False)
        got = answer["count"] if status == 200 else None
        if got != want["count"]:
            wrong.append("%s: %s of %d" % (name, got, want["count"]))
    return wrong


def check_model(model, expected):
    _, held = http(model, "GET", "/_model/check")
    wrong = ["the model saw: %s" % fault for fault in held["faults"][:5]]
    for name, want in sorted(expected.items()):
        got = held["indices"].get(name)
        if got is None:
            wrong.append("%s: missing" % name)
        elif got["count"] != want["count"] or (held["model"]["check"] == "digest" and got["digest"] != want["digest"]):
            wrong.append("%s: %d documents, digest %s…, expected %d, %s…" %
                         (name, got["count"], got["digest"][:12], want["count"], want["digest"][:12]))
    extra = sorted(set(held["indices"]) - set(expected))
    if extra:
        wrong.append("indices the run should not have made: %s" % ", ".join(extra[:5]))
    return wrong, held["stats"]


def check_source(source):
    """The modelled source saw only requests it knows, and every scroll was cleared."""
    _, held = http(source, "GET", "/_model/check")
    wrong = ["the modelled source saw: %s" % fault for fault in held["faults"][:5]]
    if held["open_scrolls"]:
        wrong.append("%d scrolls left open at the modelled source" % held["open_scrolls"])
    return wrong


# ---- a run -----------------------------------------------------------------

def migrate_in_scratch(tool, work, arguments):
    """Runs `tool migrate ARGUMENTS` in a directory of its own (the progress
    file's), with the mapping files; returns (status, seconds, CPU seconds,
    peak RSS in MB, the output's tail)."""
    cwd = tempfile.mkdtemp(prefix="remote-", dir=work)
    os.symlink(os.path.join(ROOT, "index_mappings"), os.path.join(cwd, "index_mappings"))
    command = [os.path.abspath(tool), "migrate", *arguments]
    output = os.path.join(cwd, "output.txt")
    started = time.monotonic()
    status, cpu, rss = run_accounted(command, cwd=cwd, output_path=output)
    seconds = time.monotonic() - started
    shown = tail(output)
    shutil.rmtree(cwd, ignore_errors=True)
    return status, seconds, cpu, rss, shown


def migrate(args, source, destination, options=()):
    return migrate_in_scratch(args.tool, args.work, [source, destination, "-t", TAG_INDEX,
                                                     "-a", ANNOTATION_FAMILY, "-d", DATA_FAMILY, *options])


def run_profile(args, name, expected):
    profile = PROFILES[name]
    es2, es7 = ports.server(args.es2), ports.server(args.es7)
    rtt = profile["round_trip_ms"]
    with contextlib.ExitStack() as stack:
        if profile["model"]:
            target = stack.enter_context(modelled_cluster(args, profile.get("model_options", {})))
            http(target, "DELETE", "/_model/check")
        else:
            target = es7
            clean(es7, expected)
        origin = stack.enter_context(modelled_source(args)) if profile.get("model_source") else es2
        source = stack.enter_context(reached(origin, rtt, "source"))
        destination = stack.enter_context(reached(target, profile.get("destination_round_trip_ms", rtt), "destination"))
        status, seconds, cpu, rss, shown = migrate(args, source, destination, profile.get("tool_options", ()))
        stats = {}
        if status != 0:
            wrong = ["migrate exited with %d:\n%s" % (status, shown)]
        elif profile["model"]:
            wrong, stats = check_model(target, expected)
        else:
            wrong = check_es7(es7, expected)
        if profile.get("model_source"):
            wrong += check_source(origin)
        if not profile["model"]:
            clean(es7, expected)
    documents = sum(e["count"] for e in expected.values())
    record = {"profile": name, "round_trip_ms": rtt, "model": profile["model"], "seconds": round(seconds, 3),
              "documents": documents, "docs_per_s": round(documents / seconds, 1), "client_cpu_seconds": cpu,
              "client_max_rss_mb": round(rss, 1), "ok": not wrong, "problems": wrong, "model_stats": stats}
    log("remote: %-8s %7.2f s  %9.0f docs/s  CPU %.2f s  RSS %.1f MB  %s%s" %
        (name, seconds, documents / seconds, cpu, rss, "checked" if not wrong else "FAILED",
         "" if not stats else "  (model: %d bulk requests, %d with 429, %d documents refused)" %
         (stats.get("bulk_requests", 0), stats.get("bulk_requests_with_429", 0),
          stats.get("documents_refused_429", 0))))
    for problem in wrong:
        log("remote:   " + problem)
    return record


def table(records):
    """Rate and ratio per profile: medians over the rounds, each ratio taken within its round."""
    by_profile = {}
    direct = {r["round"]: r["docs_per_s"] for r in records if r["profile"] == "direct" and r["ok"]}
    for r in records:
        by_profile.setdefault(r["profile"], []).append(r)
    lines = ["| Profile | round trip | source | destination | docs/s (median) | vs direct, same round "
             "| client CPU s / M docs | items refused 429 / M docs | valid runs |",
             "|---|---:|---|---|---:|---:|---:|---:|---:|"]
    for name, runs in by_profile.items():
        good = [r for r in runs if r["ok"]]
        rates = sorted(r["docs_per_s"] for r in good)
        ratios = sorted(r["docs_per_s"] / direct[r["round"]] for r in good if r["round"] in direct)
        cpu = sorted(1e6 * r["client_cpu_seconds"] / r["documents"] for r in good)
        refused = sorted(1e6 * r["model_stats"].get("documents_refused_429", 0) / r["documents"] for r in good)
        lines.append("| %s | %d ms | %s | %s | %s | %s | %s | %s | %d/%d |" % (
            name, runs[0]["round_trip_ms"], "modelled source" if PROFILES[name].get("model_source") else "es24",
            "modelled cluster" if runs[0]["model"] else "es7",
            "%.0f" % median(rates) if rates else "-", "%.2fx" % median(ratios) if ratios else "-",
            "%.2f" % median(cpu) if cpu else "-",
            "%.0f" % median(refused) if refused and runs[0]["model"] else "-", len(good), len(runs)))
    return "\n".join(lines)


def median(values):
    middle = len(values) // 2
    return values[middle] if len(values) % 2 else (values[middle - 1] + values[middle]) / 2


# A historian of at most this many indices is kept for the next run; a larger
# one (the family of many small indices) is removed once measured: hundreds
# of indices on the 2.4 server the tests share made every index they create
# there slower, each creation rewriting the whole cluster state.
KEEP_AT_MOST = 40


def forget_many(es2, counts):
    if len(counts) <= KEEP_AT_MOST:
        return
    log("remote: removing the %d source indices (more than %d are not kept)" % (len(counts), KEEP_AT_MOST))
    for listed in name_lists(counts):
        http(es2, "DELETE", "/%s?ignore_unavailable=true" % listed, ok=False)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--docs", type=int, default=20000, help="samples in the data indices in all (default 20000)")
    parser.add_argument("--days", type=int, default=4, help="data indices (default 4)")
    parser.add_argument("--seed", type=int, default=20240301)
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--profiles", default=",".join(PROFILES), help="comma-separated, of: " + ", ".join(PROFILES))
    parser.add_argument("--es2", default="es24")
    parser.add_argument("--es7", default="es7")
    parser.add_argument("--tool", default=os.path.join(ROOT, "build", "morvane_tool"))
    parser.add_argument("--model-nodes", type=int, default=6)
    parser.add_argument("--model-node-rate", type=float, default=20000, help="documents a second per modelled node")
    parser.add_argument("--model-queue", type=int, default=200,
                        help="shard requests queued per modelled node")
    parser.add_argument("--model-latency-ms", type=float, default=2, help="the modelled cluster's own latency")
    parser.add_argument("--model-check", choices=("digest", "count"), default="digest",
                        help="digest: every body digested (default); count: counted only, for rates above what the "
                        "model parses (see bench/model_cluster.py)")
    parser.add_argument("--source-nodes", type=int, default=2, help="nodes of the modelled source")
    parser.add_argument("--source-node-rate", type=float, default=100000,
                        help="documents a second a node of the modelled source reads")
    parser.add_argument("--work", default=os.path.join(HERE, "work"))
    parser.add_argument("--out", default=os.path.join(HERE, "work"), help="where remote-results.json goes")
    args = parser.parse_args()
    profiles = [p for p in args.profiles.split(",") if p]
    unknown = [p for p in profiles if p not in PROFILES]
    if unknown:
        parser.error("unknown profile(s): %s" % ", ".join(unknown))
    os.makedirs(args.work, exist_ok=True)
    os.makedirs(args.out, exist_ok=True)
    es2 = ports.server(args.es2)
    for url in (es2, ports.server(args.es7)):
        try:
            http(url, "GET", "/", timeout=10)
        except OSError as e:
            sys.exit("remote: %s does not answer (%s): scripts/servers up es24 es7" % (url, e))
    counts = build_source(es2, args.docs, args.days, args.seed)
    expected = source_digests(es2, sorted(counts))
    log("remote: %d indices, %d documents" % (len(expected), sum(e["count"] for e in expected.values())))
    started = datetime.datetime.now(datetime.timezone.utc)
    records = []
    for round_no in range(1, args.rounds + 1):
        for name in profiles:
            record = run_profile(args, name, expected)
            record["round"] = round_no
            records.append(record)
    summary = {"started": started.isoformat(timespec="seconds"), "settings": vars(args), "records": records,
               "table": table(records)}
    with open(os.path.join(args.out, "remote-results.json"), "w") as f:
        json.dump(summary, f, indent=1)
    log("")
    log(summary["table"])
    forget_many(es2, counts)
    failed = [r for r in records if not r["ok"]]
    if failed:
        log("remote: %d FAILURE(S)" % len(failed))
        sys.exit(1)


if __name__ == "__main__":
    main()
