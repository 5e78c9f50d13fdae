#!/usr/bin/env python3
"""Side-by-side benchmark of `morvane_tool migrate` against the tools an
operator would use instead and against the servers' own limits, on the same
data, servers and machine, every contender in every round.

Started by bench/run, which installs what is needed first. See bench/README.md.
"""

import argparse
import concurrent.futures
import datetime
import json
import os
import platform
import shutil
import subprocess
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(ROOT, "scripts"))
import baseline  # noqa: E402
import generate  # noqa: E402
import ports  # noqa: E402
import report  # noqa: E402
from measure import Meter, http, load_average, pid_from_file, run_accounted, server_pid, tail  # noqa: E402

BATCH = 1024
SCROLL_PAGE = 2000
JOBS2_OPTIONS = ["--jobs", "2", "--batch_size", "5000"]
# The largest batch any contender sends: the write limits are the server's, not a batch size's.
LIMIT_BATCH = 5000
REINDEX_SIZE = 5000
CONTENDERS = ["migrate", "migrate_jobs2", "baseline", "elasticdump", "elasticdump2", "reindex", "reindex2",
              "python_copy", "read_limit", "read_limit2", "write_limit", "write_limit2", "read_test"]


def log(text):
    print(text, flush=True)


def has_jobs_option(tool):
    """Whether this build of the tool can copy several indices of a family at once."""
    done = subprocess.run([tool, "migrate", "--help"], capture_output=True, text=True)
    return "--jobs" in done.stdout


def each_index(names, streams, work):
    """work(name) for every index, `streams` indices at a time; returns the first failure message or None.

    work returns a failure message or None; after a failure no further index is started.
    """
    failed = threading.Event()

    def guarded(name):
        if failed.is_set():
            return None
        message = work(name)
        if message:
            failed.set()
        return message

    with concurrent.futures.ThreadPoolExecutor(streams) as pool:
        messages = [m for m in pool.map(guarded, names) if m]
    return messages[0] if messages else None


# ---- the benchmark ---------------------------------------------------------

def server_pids(base, nodes):
    """The JVM of a single server (as server_pid), or the JVMs of a cluster's nodes from their pid files."""
    names = [n for n in nodes.split(",") if n]
    if len(names) == 1:
        return server_pid(base, names[0])
    pids = [pid_from_file(n) for n in names]
    if None in pids:
        raise RuntimeError("no running JVM for node %s (scripts/servers up %s)" % (names[pids.index(None)], nodes))
    return pids


class Bench:
    def __init__(self, args):
        self.args = args
        self.es2, self.es7 = ports.server(args.es2), ports.server(args.es7)
        self.tool = os.path.abspath(args.tool)
        self.work = os.path.abspath(args.work)
        os.makedirs(self.work, exist_ok=True)
        self.elasticdump = os.path.join(HERE, "node_modules", ".bin", "elasticdump")
        self.mappings_dir = os.path.join(ROOT, "index_mappings")
        self.mappings = {kind: json.load(open(os.path.join(self.mappings_dir, "v3_%s_mapping.json" % kind)))
                         for kind in ("tag", "annotation", "data")}
        self.servers = {"es2": (self.es2, server_pids(self.es2, args.es2_nodes)),
                        "es7": (self.es7, server_pids(self.es7, args.es7_nodes))}
        log("bench: server JVMs: ES 2.4 pid %s, ES 7 pid %s" % (self.servers["es2"][1], self.servers["es7"][1]))
        self.replicas = args.replicas
        self.jobs = has_jobs_option(self.tool)
        if not self.jobs:
            log("bench: %s migrate has no --jobs option: its --jobs 2 row is left out" % self.tool)
        self.baseline = baseline.build(args.baseline, self.work, log) if args.baseline else None
        self.results = {name: [] for name in CONTENDERS}
        self.flat_results = []
        self.failures = []

    def contenders(self):
        offered = [c for c in CONTENDERS if (c != "migrate_jobs2" or self.jobs) and (c != "baseline" or self.baseline)]
        only = [c for c in self.args.only.split(",") if c]
        return [c for c in offered if c in only] if only else offered

    # -- data ---------------------------------------------------------------

    def prepare_data(self):
        a = self.args
        self.flat_sizes = [max(a.docs // 10, 1), a.docs]
        counts = generate.generate(self.es2, a.docs, a.days, a.seed, self.flat_sizes, log=log)
        flat_names = {generate.flat_index_name(size) for size in self.flat_sizes}
        self.counts = {name: n for name, n in counts.items() if name not in flat_names}
        self.flat = [(generate.flat_index_name(size), size) for size in self.flat_sizes]
        self.names = sorted(self.counts)
        self.data_names = sorted(n for n in self.names if n.endswith("." + generate.DATA_FAMILY))
        self.total = sum(self.counts.values())
        self.data_total = sum(self.counts[n] for n in self.data_names)
        log("bench: %d indices, %d documents to copy (%d samples in %d data indices)" %
            (len(self.names), self.total, self.data_total, len(self.data_names)))
        self.store_bulk_requests()

    def store_bulk_requests(self):
        """The documents of the write limits, read once, as bulk requests ready to send."""
        a = self.args
        fingerprint = "%s-%d-%d-%d-%d" % (generate.GENERATOR, a.seed, a.docs, a.days, LIMIT_BATCH)
        self.bulk_file = os.path.join(self.work, "bulk-%s.bin" % fingerprint)
        if os.path.exists(self.bulk_file):
            return
        for stale in os.listdir(self.work):
            if stale.startswith("bulk-"):
                os.remove(os.path.join(self.work, stale))
        log("bench: storing the documents as bulk requests for the write limits")
        out = subprocess.run([sys.executable, os.path.join(HERE, "limits.py"), "prepare", "--batch", str(LIMIT_BATCH),
                              self.es2, self.bulk_file + ".part"] + self.names, check=True, capture_output=True, text=True)
        stored = json.loads(out.stdout)["docs"]
        if stored != self.total:
            raise RuntimeError("stored %d documents for the write limits, expected %d" % (stored, self.total))
        os.rename(self.bulk_file + ".part", self.bulk_file)

    # -- destination --------------------------------------------------------

    def clean_destination(self, names):
        for start in range(0, len(names), 40):
            part = ",".join(names[start:start + 40])
            http(self.es7, "DELETE", "/%s?ignore_unavailable=true" % part, ok=False)

    def mapping_for(self, name):
        if name.endswith("morvanetags"):
            return self.mappings["tag"]
        if name.endswith("morvaneannotations"):
            return self.mappings["annotation"]
        return self.mappings["data"]

    def meter(self):
        # On a replicated destination each node counts the replicas it indexes: count the primaries.
        return Meter(self.servers, primaries=self.replicas is not None)

    def replica_options(self):
        return [] if self.replicas is None else ["--number_of_replicas", str(self.replicas)]

    def wait_for_replicas(self, names):
        """With --replicas, a copy ends when every replica is allocated (the indices are green)."""
        if self.replicas is None:
            return None
        status, answer = http(self.es7, "GET", "/_cluster/health/%s?wait_for_status=green&timeout=600s" %
                              ",".join(names), ok=False)
        return None if status == 200 and answer.get("status") == "green" else "replicas not allocated: %s" % answer

    def create_destination(self, name):
        http(self.es7, "PUT", "/" + name, {"settings": {"number_of_shards": 1, "number_of_replicas": self.replicas or 0},
                                           "mappings": self.mapping_for(name)})

    def verify(self, contender, expected):
        """Destination count equals source count for every index, after a refresh."""
        names = sorted(expected)
        http(self.es7, "POST", "/%s/_refresh?ignore_unavailable=true" % ",".join(names), ok=False)
        wrong = []
        for name in names:
            status, answer = http(self.es7, "GET", "/%s/_count" % name, ok=False)
            got = answer["count"] if status == 200 else None
            if got != expected[name]:
                wrong.append("%s: %s of %d" % (name, "missing" if got is None else got, expected[name]))
        if wrong:
            self.fail("%s did not copy every document: %s" % (contender, "; ".join(wrong[:5])))
            return False
        return True

    def fresh_dir(self, label, mappings_dir=None):
        path = tempfile.mkdtemp(prefix=label + "-", dir=self.work)
        os.symlink(mappings_dir or self.mappings_dir, os.path.join(path, "index_mappings"))
        return path

    # -- contenders ---------------------------------------------------------

    def migrate_with(self, contender, tool, options, mappings_dir):
        """One run of a build of the tool over the three families, in a fresh working directory."""
        self.clean_destination(self.names)
        cwd = self.fresh_dir(contender, mappings_dir)
        command = [tool, "migrate", self.es2, self.es7, "-t", generate.TAG_INDEX,
                   "-a", generate.ANNOTATION_FAMILY, "-d", generate.DATA_FAMILY] + options + self.replica_options()
        output = os.path.join(cwd, "output.txt")
        with self.meter() as meter:
            status, cpu, rss = run_accounted(command, cwd=cwd, output_path=output)
            unallocated = self.wait_for_replicas(self.names) if status == 0 else None
        if unallocated:
            self.fail("%s: %s" % (contender, unallocated))
        ok = status == 0 and not unallocated and self.verify(contender, self.counts)
        if status != 0:
            self.fail("%s exited with %d:\n%s" % (contender, status, tail(output)))
        shutil.rmtree(cwd, ignore_errors=True)
        return meter.record(written=self.total, docs=self.total, client_cpu_seconds=cpu, client_max_rss_mb=rss, ok=ok)

    def run_migrate(self):
        return self.migrate_with("migrate", self.tool, [], self.mappings_dir)

    def run_migrate_jobs2(self):
        return self.migrate_with("migrate_jobs2", self.tool, JOBS2_OPTIONS, self.mappings_dir)

    def run_baseline(self):
        # The baseline's own mapping files: the copy it makes is the one its commit made.
        return self.migrate_with("baseline", self.baseline["tool"], [], self.baseline["mappings_dir"])

    def elasticdump_with(self, contender, streams):
        self.clean_destination(self.names)
        cwd = tempfile.mkdtemp(prefix=contender + "-", dir=self.work)
        usage = []

        def dump(name):
            self.create_destination(name)
            command = [self.elasticdump, "--input=%s/%s" % (self.es2, name), "--output=%s/%s" % (self.es7, name),
                       "--type=data", "--limit=%d" % BATCH] + self.args.elasticdump_options.split()
            output = os.path.join(cwd, name + ".txt")
            status, cpu, rss = run_accounted(command, cwd=cwd, output_path=output)
            usage.append((cpu, rss))
            return "elasticdump exited with %d for %s:\n%s" % (status, name, tail(output)) if status else None

        with self.meter() as meter:
            failure = each_index(self.names, streams, dump)
        if failure:
            self.fail(failure)
        ok = not failure and self.verify(contender, self.counts)
        shutil.rmtree(cwd, ignore_errors=True)
        return meter.record(written=self.total, docs=self.total, client_cpu_seconds=sum(c for c, _ in usage),
                            client_max_rss_mb=max([r for _, r in usage] or [0.0]), ok=ok)

    def run_elasticdump(self):
        return self.elasticdump_with("elasticdump", 1)

    def run_elasticdump2(self):
        return self.elasticdump_with("elasticdump2", 2)

    def reindex_with(self, contender, streams):
        self.clean_destination(self.names)

        def reindex(name):
            self.create_destination(name)
            _, answer = http(self.es7, "POST", "/_reindex?wait_for_completion=true", {
                "source": {"remote": {"host": self.es2}, "index": name, "size": REINDEX_SIZE},
                "dest": {"index": name}})
            if answer.get("failures") or answer.get("created") != self.counts[name]:
                return "_reindex of %s: created %s of %d, failures %s" % (
                    name, answer.get("created"), self.counts[name], answer.get("failures", [])[:1])
            return None

        with self.meter() as meter:
            failure = each_index(self.names, streams, reindex) or self.wait_for_replicas(self.names)
        if failure:
            self.fail(failure)
        ok = not failure and self.verify(contender, self.counts)
        return meter.record(written=self.total, docs=self.total, client_cpu_seconds=None, client_max_rss_mb=None, ok=ok)

    def run_reindex(self):
        return self.reindex_with("reindex", 1)

    def run_reindex2(self):
        return self.reindex_with("reindex2", 2)

    def run_python_copy(self):
        self.clean_destination(self.names)
        command = [sys.executable, os.path.join(HERE, "limits.py"), "copy", self.es2, self.es7,
                   self.mappings_dir] + self.names
        output = os.path.join(self.work, "python_copy.json")
        with self.meter() as meter:
            status, cpu, rss = run_accounted(command, output_path=output)
        if status != 0:
            self.fail("the Python copier exited with %d:\n%s" % (status, tail(output)))
            return meter.record(written=self.total, docs=self.total, ok=False)
        ok = self.verify("python_copy", self.counts)
        return meter.record(written=self.total, docs=self.total, client_cpu_seconds=cpu, client_max_rss_mb=rss, ok=ok)

    def read_limit_with(self, streams):
        """Also the raw scroll loop that read_test is held against (one stream)."""
        command = [sys.executable, os.path.join(HERE, "limits.py"), "read", "--streams", str(streams),
                   self.es2] + self.data_names
        output = os.path.join(self.work, "read_limit.json")
        with self.meter() as meter:
            status, cpu, rss = run_accounted(command, output_path=output)
        if status != 0:
            self.fail("the scroll loop (%d streams) exited with %d:\n%s" % (streams, status, tail(output)))
            return meter.record(docs=self.data_total, ok=False)
        measured = json.load(open(output))
        ok = measured["docs"] == self.data_total
        if not ok:
            self.fail("the scroll loop read %d of %d documents" % (measured["docs"], self.data_total))
        return meter.record(docs=self.data_total, client_cpu_seconds=cpu, client_max_rss_mb=rss, ok=ok)

    def run_read_limit(self):
        return self.read_limit_with(1)

    def run_read_limit2(self):
        return self.read_limit_with(2)

    def write_limit_with(self, streams):
        self.clean_destination(self.names)
        command = [sys.executable, os.path.join(HERE, "limits.py"), "write", "--streams", str(streams), self.es7,
                   self.bulk_file, self.mappings_dir]
        output = os.path.join(self.work, "write_limit.json")
        with self.meter() as meter:
            status, cpu, rss = run_accounted(command, output_path=output)
        if status != 0:
            self.fail("the bulk writer (%d streams) exited with %d:\n%s" % (streams, status, tail(output)))
            return meter.record(written=self.total, docs=self.total, ok=False)
        measured = json.load(open(output))
        ok = measured["docs"] == self.total and self.verify("write_limit (%d streams)" % streams, self.counts)
        record = meter.record(written=self.total, docs=self.total, client_cpu_seconds=cpu, client_max_rss_mb=rss, ok=ok)
        record.update(create_seconds=measured["create_seconds"], bulk_seconds=measured["bulk_seconds"])
        return record

    def run_write_limit(self):
        return self.write_limit_with(1)

    def run_write_limit2(self):
        return self.write_limit_with(2)

    def run_read_test(self):
        cwd = self.fresh_dir("read_test")
        command = [self.tool, "read_test", self.es2, "-v", "2", "-d", generate.DATA_FAMILY]
        output = os.path.join(cwd, "output.txt")
        with self.meter() as meter:
            status, cpu, rss = run_accounted(command, cwd=cwd, output_path=output)
        ok = status == 0
        if not ok:
            self.fail("read_test exited with %d:\n%s" % (status, tail(output)))
        else:
            shown = tail(output, 1)
            if "%d/%d" % (self.data_total, self.data_total) not in shown:
                self.fail("read_test did not show %d/%d documents read: %s" % (self.data_total, self.data_total, shown))
                ok = False
        shutil.rmtree(cwd, ignore_errors=True)
        return meter.record(docs=self.data_total, client_cpu_seconds=cpu, client_max_rss_mb=rss, ok=ok)

    def run_flat(self):
        """Peak memory of migrate for a small and a large single index, in each form that is measured."""
        forms = [("defaults", [])] + ([(" ".join(JOBS2_OPTIONS), JOBS2_OPTIONS)] if self.jobs else [])
        records = []
        for form, options in forms:
            for name, size in self.flat:
                self.clean_destination([name])
                cwd = self.fresh_dir("flat")
                command = [self.tool, "migrate", self.es2, self.es7, "-d", name, "--skip_tags",
                           "--skip_annotations"] + options
                output = os.path.join(cwd, "output.txt")
                with self.meter() as meter:
                    status, cpu, rss = run_accounted(command, cwd=cwd, output_path=output)
                ok = status == 0 and self.verify("migrate " + name, {name: size})
                if status != 0:
                    self.fail("migrate %s of %s exited with %d:\n%s" % (form, name, status, tail(output)))
                shutil.rmtree(cwd, ignore_errors=True)
                self.clean_destination([name])
                records.append(meter.record(written=size, index=name, form=form, docs=size, client_cpu_seconds=cpu,
                                            client_max_rss_mb=rss, ok=ok))
                log("bench:   flat %-30s %-26s %9d docs  %6.1f s  max RSS %.1f MB" %
                    (name, form, size, meter.seconds, rss))
        return records

    def fail(self, message):
        log("bench: FAILURE: " + message)
        self.failures.append(message)

    # -- session ------------------------------------------------------------

    def run(self):
        a = self.args
        contenders = self.contenders()
        started = datetime.datetime.now(datetime.timezone.utc)
        self.load_start = load_average()
        for round_no in range(a.rounds):
            # Alternate: every round starts one contender later.
            order = contenders[round_no % len(contenders):] + contenders[:round_no % len(contenders)]
            log("bench: round %d of %d: %s" % (round_no + 1, a.rounds, ", ".join(order)))
            for name in order:
                record = getattr(self, "run_" + name)()
                record["round"] = round_no + 1
                record["heavy_load"] = report.heavy(record, a.heavy_load)
                self.results[name].append(record)
                log_record(name, record)
        if not a.skip_flat and (not a.only or "flat" in a.only.split(",")):
            log("bench: memory check")
            self.flat_results = self.run_flat()
        self.clean_destination(self.names)
        finished = datetime.datetime.now(datetime.timezone.utc)
        return self.summarise(started, finished)

    def summarise(self, started, finished):
        measurements = {k: v for k, v in self.results.items() if v}
        rows = report.summarise_rows(measurements, self.baseline["sha"] if self.baseline else None,
                                     self.args.heavy_load)
        a = self.args
        return {
            "started": started.isoformat(timespec="seconds"), "finished": finished.isoformat(timespec="seconds"),
            "settings": {"docs": a.docs, "days": a.days, "rounds": a.rounds, "seed": a.seed, "batch_size": BATCH,
                         "scroll_page": SCROLL_PAGE, "limit_batch": LIMIT_BATCH, "reindex_size": REINDEX_SIZE,
                         "jobs_options": " ".join(JOBS2_OPTIONS) if self.jobs else None,
                         "heavy_load": a.heavy_load, "baseline": self.baseline, "replicas": a.replicas,
                         "es2": a.es2, "es7": a.es7, "es2_nodes": a.es2_nodes, "es7_nodes": a.es7_nodes,
                         "elasticdump_options": "--limit=%d %s" % (BATCH, a.elasticdump_options)},
            "data": {"indices": len(self.names), "documents": self.total, "data_indices": len(self.data_names),
                     "samples": self.data_total},
            "machine": machine_info(self.load_start),
            "rows": rows,
            "flat": self.flat_results,
            "targets": report.targets(rows, self.flat_results),
            "failures": self.failures,
            "measurements": measurements,
        }


def log_record(name, r):
    log("bench:   %-13s %9d docs  %7.1f s  %8.0f docs/s  client CPU %s  max RSS %s  ES2 CPU %.1f s"
        "  ES7 CPU %.1f s  machine CPU %.1f s  other work %.0f%%, %d docs indexed%s%s" %
        (name, r["docs"], r["seconds"], r["docs"] / r["seconds"],
         "%.1f s" % r["client_cpu_seconds"] if r.get("client_cpu_seconds") is not None else "-",
         "%.1f MB" % r["client_max_rss_mb"] if r.get("client_max_rss_mb") is not None else "-",
         r["es2_cpu_seconds"], r["es7_cpu_seconds"], r["machine_cpu_seconds"], 100 * r["others_cpu_share"],
         report.others_indexed(r),
         "  HEAVY LOAD" if r["heavy_load"] else "", "" if r["ok"] else "  FAILED"))


def machine_info(load_start):
    info = {"cores": os.cpu_count(), "load_average_start": load_start, "load_average_end": load_average(),
            "kernel": platform.release(), "python": platform.python_version()}
    try:
        with open("/proc/cpuinfo") as f:
            info["cpu"] = next(line.split(":", 1)[1].strip() for line in f if line.startswith("model name"))
    except (OSError, StopIteration):
        pass
    try:
        with open("/proc/meminfo") as f:
            info["memory_gb"] = round(int(f.readline().split()[1]) / 1024 / 1024, 1)
    except OSError:
        pass
    return info


def main():
    parser = argparse.ArgumentParser(description="Benchmark of morvane_tool migrate against elasticdump, _reindex "
                                                 "and the servers' limits.")
    parser.add_argument("--docs", type=int, default=1000000, help="samples in the daily data indices (default 1,000,000)")
    parser.add_argument("--days", type=int, default=24, help="daily data indices (default 24)")
    parser.add_argument("--rounds", type=int, default=3, help="rounds of every contender, alternating (default 3)")
    parser.add_argument("--seed", type=int, default=20240301)
    parser.add_argument("--es2", default="es24", help="the source: a scripts/servers node (its port from "
                        "scripts/ports.sh, e.g. es24 or es24a) or a URL (default es24)")
    parser.add_argument("--es7", default="es7", help="the destination: a scripts/servers node (e.g. es7 or es7a) or "
                        "a URL (default es7)")
    parser.add_argument("--es2-nodes", default="es24", help="the scripts/servers nodes of --es2, comma-separated, "
                        "whose JVMs' CPU is measured (default es24; the 2.4 cluster: es24a,es24b)")
    parser.add_argument("--es7-nodes", default="es7", help="the same for --es7 (default es7; the 7.10 cluster: "
                        "es7a,es7b,es7c)")
    parser.add_argument("--replicas", type=int, default=None, help="destination indices with this many replicas: "
                        "migrate runs with --number_of_replicas, _reindex creates them so, and a copy "
                        "ends when its indices are green (default: as the source, 0)")
    parser.add_argument("--tool", default=os.path.join(ROOT, "build", "morvane_tool"))
    parser.add_argument("--baseline", metavar="REF", default="",
                        help="also run migrate (defaults) as built from this commit, e.g. 7619caa; built once into "
                             "--work/baseline-<sha>")
    parser.add_argument("--work", default=os.path.join(HERE, "work"), help="scratch folder (git-ignored)")
    parser.add_argument("--only", default="", help="comma-separated subset of: %s, flat (migrate_jobs2 only when the "
                        "tool has --jobs, baseline only with --baseline)" % ", ".join(CONTENDERS))
    parser.add_argument("--skip-flat", action="store_true", help="leave out the memory check")
    parser.add_argument("--heavy-load", type=float, default=report.DEFAULT_HEAVY_LOAD,
                        help="flag a run as heavy when other work took more than this share of the machine's CPU, or "
                        "other sessions indexed more than this share of its documents into the servers (default 0.25)")
    parser.add_argument("--elasticdump-options", default="--concurrency=4 --throttleInterval=0 --intervalCap=1000 "
                        "--concurrencyInterval=1 --maxSockets=16 --noRefresh",
                        help="elasticdump options beside --input, --output, --type=data and --limit")
    parser.add_argument("--out", default=HERE, help="where results.json and throughput.png go (default bench/)")
    parser.add_argument("--no-readme", action="store_true", help="leave bench/README.md unchanged")
    parser.add_argument("--report-only", action="store_true",
                        help="measure nothing: rewrite the table, README.md and the chart from results.json in --out")
    args = parser.parse_args()
    readme = None if args.no_readme else os.path.join(HERE, "README.md")

    if args.report_only:
        with open(os.path.join(args.out, "results.json")) as f:
            summary = json.load(f)
        log(report.publish(summary, args.out, readme))
        return

    bench = Bench(args)
    bench.prepare_data()
    summary = bench.run()
    os.makedirs(args.out, exist_ok=True)
    table = report.publish(summary, args.out, readme)
    log("")
    log(table)
    log("bench: results in %s" % os.path.join(args.out, "results.json"))
    if summary["failures"]:
        log("bench: %d FAILURE(S): some contenders did not copy every document or did not finish" % len(summary["failures"]))
        sys.exit(1)


if __name__ == "__main__":
    main()
