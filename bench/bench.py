#!/usr/bin/env python3
"""Side-by-side benchmark of `morvane_tool migrate` against the tools an
operator would use instead, on the same data, servers and machine.

Started by bench/run, which installs what is needed first. See bench/README.md.
"""

import argparse
import datetime
import json
import os
import platform
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import generate  # noqa: E402

CLK_TCK = os.sysconf("SC_CLK_TCK")
BATCH = 1024
CONTENDERS = ["migrate", "elasticdump", "reindex", "python_copy", "read_limit", "write_limit", "read_test"]
LABELS = {
    "migrate": "morvane_tool migrate (defaults)",
    "elasticdump": "elasticdump, index by index",
    "reindex": "Elasticsearch 7 _reindex from remote",
    "python_copy": "reference: plain sequential Python copy",
    "read_limit": "limit: 2.4 scroll read alone",
    "write_limit": "limit: 7 bulk write alone",
    "sequential_limit": "limit: best sequential copy",
    "read_test": "morvane_tool read_test",
    "scroll_loop": "plain Python scroll loop",
}


def log(text):
    print(text, flush=True)


# ---- servers ---------------------------------------------------------------

def http(base, method, path, body=None, timeout=3600, ok=True):
    data = json.dumps(body).encode() if isinstance(body, (dict, list)) else body
    request = urllib.request.Request(base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"} if data is not None else {})
    try:
        with urllib.request.urlopen(request, timeout=timeout) as response:
            text = response.read()
            return response.status, (json.loads(text) if text else None)
    except urllib.error.HTTPError as e:
        text = e.read()
        if ok:
            raise RuntimeError("%s %s answered %d: %s" % (method, path, e.code, text[:500]))
        return e.code, text


def jvm_pid(base):
    _, answer = http(base, "GET", "/_nodes/_local/process")
    return next(iter(answer["nodes"].values()))["process"]["id"]


def process_cpu(pid):
    """User plus system CPU seconds of a process, from /proc."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / CLK_TCK
    except OSError:
        return float("nan")


def machine_cpu():
    """Busy CPU seconds of the whole machine so far (all cores), from /proc/stat."""
    with open("/proc/stat") as f:
        values = [int(x) for x in f.readline().split()[1:]]
    idle = values[3] + values[4]
    return (sum(values[:8]) - idle) / CLK_TCK


def load_average():
    with open("/proc/loadavg") as f:
        return [float(x) for x in f.read().split()[:3]]


class Meter:
    """Wall time, server JVM CPU and whole-machine CPU over one measurement."""

    def __init__(self, pids):
        self.pids = pids

    def __enter__(self):
        self.load = load_average()
        self.jvm0 = {name: process_cpu(pid) for name, pid in self.pids.items()}
        self.machine0 = machine_cpu()
        self.t0 = time.monotonic()
        return self

    def __exit__(self, *exc):
        self.seconds = time.monotonic() - self.t0
        self.jvm = {name: process_cpu(pid) - self.jvm0[name] for name, pid in self.pids.items()}
        self.machine = machine_cpu() - self.machine0
        return False

    def record(self, **fields):
        fields.update(seconds=self.seconds, es2_cpu_seconds=self.jvm["es2"], es7_cpu_seconds=self.jvm["es7"],
                      machine_cpu_seconds=self.machine, load_before=self.load)
        ours = self.jvm["es2"] + self.jvm["es7"] + (fields.get("client_cpu_seconds") or 0.0)
        # Share of the machine's CPU capacity that other work used meanwhile.
        fields["others_cpu_share"] = max(0.0, self.machine - ours) / ((os.cpu_count() or 1) * self.seconds)
        return fields


def run_accounted(command, cwd=None, output_path=None):
    """Runs one process under GNU time and returns (exit status, its user+system CPU seconds, its peak RSS in MB).

    GNU time reads both from the kernel (wait4). It is a small program: a
    process started straight from this Python harness would inherit the
    harness's own memory high-water mark through fork and exec.
    """
    fd, usage_path = tempfile.mkstemp(prefix="usage-", suffix=".txt")
    os.close(fd)
    out = open(output_path, "wb") if output_path else subprocess.DEVNULL
    try:
        status = subprocess.call(["/usr/bin/time", "-f", "%U %S %M", "-o", usage_path] + list(command), cwd=cwd,
                                 stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
        with open(usage_path) as f:
            last = f.read().strip().splitlines()[-1].split()
        user, system, max_rss_kb = float(last[0]), float(last[1]), int(last[2])
    finally:
        if output_path:
            out.close()
        os.remove(usage_path)
    return status, user + system, max_rss_kb / 1024.0


def tail(path, lines=15):
    try:
        with open(path, "rb") as f:
            text = f.read().decode(errors="replace").replace("\r", "\n")
        return "\n".join([line for line in text.splitlines() if line.strip()][-lines:])
    except OSError:
        return ""


# ---- the benchmark ---------------------------------------------------------

class Bench:
    def __init__(self, args):
        self.args = args
        self.es2, self.es7 = args.es2, args.es7
        self.tool = os.path.abspath(args.tool)
        self.work = os.path.abspath(args.work)
        os.makedirs(self.work, exist_ok=True)
        self.elasticdump = os.path.join(HERE, "node_modules", ".bin", "elasticdump")
        self.mappings_dir = os.path.join(ROOT, "index_mappings")
        self.mappings = {kind: json.load(open(os.path.join(self.mappings_dir, "v3_%s_mapping.json" % kind)))
                         for kind in ("tag", "annotation", "data")}
        self.pids = {"es2": jvm_pid(self.es2), "es7": jvm_pid(self.es7)}
        self.results = {name: [] for name in CONTENDERS}
        self.results["flat"] = []
        self.failures = []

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
        # The documents of the write limit, read once, as bulk requests ready to send.
        fingerprint = "%s-%d-%d-%d" % (generate.GENERATOR, a.seed, a.docs, a.days)
        self.bulk_file = os.path.join(self.work, "bulk-%s.bin" % fingerprint)
        if not os.path.exists(self.bulk_file):
            for stale in os.listdir(self.work):
                if stale.startswith("bulk-"):
                    os.remove(os.path.join(self.work, stale))
            log("bench: storing the documents as bulk requests for the write limit")
            out = subprocess.run([sys.executable, os.path.join(HERE, "limits.py"), "prepare", self.es2,
                                  self.bulk_file + ".part"] + self.names, check=True, capture_output=True, text=True)
            stored = json.loads(out.stdout)["docs"]
            if stored != self.total:
                raise RuntimeError("stored %d documents for the write limit, expected %d" % (stored, self.total))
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

    def create_destination(self, name):
        http(self.es7, "PUT", "/" + name, {"settings": {"number_of_shards": 1, "number_of_replicas": 0},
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

    def fresh_dir(self, label):
        path = tempfile.mkdtemp(prefix=label + "-", dir=self.work)
        os.symlink(self.mappings_dir, os.path.join(path, "index_mappings"))
        return path

    # -- contenders ---------------------------------------------------------

    def run_migrate(self, round_no):
        self.clean_destination(self.names)
        cwd = self.fresh_dir("migrate")
        command = [self.tool, "migrate", self.es2, self.es7, "-t", generate.TAG_INDEX,
                   "-a", generate.ANNOTATION_FAMILY, "-d", generate.DATA_FAMILY]
        output = os.path.join(cwd, "output.txt")
        with Meter(self.pids) as meter:
            status, cpu, rss = run_accounted(command, cwd=cwd, output_path=output)
        ok = status == 0 and self.verify("migrate", self.counts)
        if status != 0:
            self.fail("migrate exited with %d:\n%s" % (status, tail(output)))
        shutil.rmtree(cwd, ignore_errors=True)
        return meter.record(docs=self.total, client_cpu_seconds=cpu, client_max_rss_mb=rss, ok=ok)

    def run_elasticdump(self, round_no):
        self.clean_destination(self.names)
        cwd = tempfile.mkdtemp(prefix="elasticdump-", dir=self.work)
        cpu_total, rss_max, ok = 0.0, 0.0, True
        with Meter(self.pids) as meter:
            for name in self.names:
                self.create_destination(name)
                command = [self.elasticdump, "--input=%s/%s" % (self.es2, name), "--output=%s/%s" % (self.es7, name),
                           "--type=data", "--limit=%d" % BATCH] + self.args.elasticdump_options.split()
                output = os.path.join(cwd, name + ".txt")
                status, cpu, rss = run_accounted(command, cwd=cwd, output_path=output)
                cpu_total += cpu
                rss_max = max(rss_max, rss)
                if status != 0:
                    self.fail("elasticdump exited with %d for %s:\n%s" % (status, name, tail(output)))
                    ok = False
                    break
        ok = ok and self.verify("elasticdump", self.counts)
        shutil.rmtree(cwd, ignore_errors=True)
        return meter.record(docs=self.total, client_cpu_seconds=cpu_total, client_max_rss_mb=rss_max, ok=ok)

    def run_reindex(self, round_no):
        self.clean_destination(self.names)
        ok = True
        with Meter(self.pids) as meter:
            for name in self.names:
                self.create_destination(name)
                _, answer = http(self.es7, "POST", "/_reindex?wait_for_completion=true", {
                    "source": {"remote": {"host": self.es2}, "index": name, "size": BATCH},
                    "dest": {"index": name}})
                if answer.get("failures") or answer.get("created") != self.counts[name]:
                    self.fail("_reindex of %s: created %s of %d, failures %s" %
                              (name, answer.get("created"), self.counts[name], answer.get("failures", [])[:1]))
                    ok = False
                    break
        ok = ok and self.verify("reindex", self.counts)
        return meter.record(docs=self.total, client_cpu_seconds=None, client_max_rss_mb=None, ok=ok)

    def run_python_copy(self, round_no):
        self.clean_destination(self.names)
        command = [sys.executable, os.path.join(HERE, "limits.py"), "copy", self.es2, self.es7,
                   self.mappings_dir] + self.names
        output = os.path.join(self.work, "python_copy.json")
        with Meter(self.pids) as meter:
            status, cpu, rss = run_accounted(command, output_path=output)
        if status != 0:
            self.fail("the Python copier exited with %d:\n%s" % (status, tail(output)))
            return meter.record(docs=self.total, ok=False)
        ok = self.verify("python_copy", self.counts)
        return meter.record(docs=self.total, client_cpu_seconds=cpu, client_max_rss_mb=rss, ok=ok)

    def run_read_limit(self, round_no):
        """Also the plain scroll loop that read_test is held against."""
        command = [sys.executable, os.path.join(HERE, "limits.py"), "read", self.es2] + self.data_names
        output = os.path.join(self.work, "read_limit.json")
        with Meter(self.pids) as meter:
            status, cpu, rss = run_accounted(command, output_path=output)
        if status != 0:
            self.fail("the scroll loop exited with %d:\n%s" % (status, tail(output)))
            return meter.record(docs=self.data_total, ok=False)
        measured = json.load(open(output))
        ok = measured["docs"] == self.data_total
        if not ok:
            self.fail("the scroll loop read %d of %d documents" % (measured["docs"], self.data_total))
        return meter.record(docs=self.data_total, client_cpu_seconds=cpu, client_max_rss_mb=rss, ok=ok)

    def run_write_limit(self, round_no):
        self.clean_destination(self.names)
        command = [sys.executable, os.path.join(HERE, "limits.py"), "write", self.es7, self.bulk_file, self.mappings_dir]
        output = os.path.join(self.work, "write_limit.json")
        with Meter(self.pids) as meter:
            status, cpu, rss = run_accounted(command, output_path=output)
        if status != 0:
            self.fail("the bulk writer exited with %d:\n%s" % (status, tail(output)))
            return meter.record(docs=self.total, ok=False)
        measured = json.load(open(output))
        ok = measured["docs"] == self.total and self.verify("write_limit", self.counts)
        record = meter.record(docs=self.total, client_cpu_seconds=cpu, client_max_rss_mb=rss, ok=ok)
        record.update(create_seconds=measured["create_seconds"], bulk_seconds=measured["bulk_seconds"])
        return record

    def run_read_test(self, round_no):
        cwd = self.fresh_dir("read_test")
        command = [self.tool, "read_test", self.es2, "-v", "2", "-d", generate.DATA_FAMILY]
        output = os.path.join(cwd, "output.txt")
        with Meter(self.pids) as meter:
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
        """Peak memory of migrate for a small and a large single index."""
        records = []
        for name, size in self.flat:
            self.clean_destination([name])
            cwd = self.fresh_dir("flat")
            command = [self.tool, "migrate", self.es2, self.es7, "-d", name, "--skip_tags", "--skip_annotations"]
            output = os.path.join(cwd, "output.txt")
            with Meter(self.pids) as meter:
                status, cpu, rss = run_accounted(command, cwd=cwd, output_path=output)
            ok = status == 0 and self.verify("migrate " + name, {name: size})
            if status != 0:
                self.fail("migrate of %s exited with %d:\n%s" % (name, status, tail(output)))
            shutil.rmtree(cwd, ignore_errors=True)
            self.clean_destination([name])
            records.append(meter.record(index=name, docs=size, client_cpu_seconds=cpu, client_max_rss_mb=rss, ok=ok))
            log("bench:   flat %-32s %9d docs  %6.1f s  max RSS %.1f MB" % (name, size, meter.seconds, rss))
        return records

    def fail(self, message):
        log("bench: FAILURE: " + message)
        self.failures.append(message)

    # -- session ------------------------------------------------------------

    def run(self):
        a = self.args
        contenders = [c for c in CONTENDERS if c in a.only.split(",")] if a.only else list(CONTENDERS)
        started = datetime.datetime.now(datetime.timezone.utc)
        self.load_start = load_average()
        for round_no in range(a.rounds):
            # Alternate: every round starts one contender later.
            order = contenders[round_no % len(contenders):] + contenders[:round_no % len(contenders)]
            log("bench: round %d of %d: %s" % (round_no + 1, a.rounds, ", ".join(order)))
            for name in order:
                record = getattr(self, "run_" + name)(round_no)
                record["round"] = round_no + 1
                self.results[name].append(record)
                log("bench:   %-12s %9d docs  %7.1f s  %8.0f docs/s  client CPU %s  max RSS %s  ES2 CPU %.1f s"
                    "  ES7 CPU %.1f s  machine CPU %.1f s  load %.1f%s" %
                    (name, record["docs"], record["seconds"], record["docs"] / record["seconds"],
                     "%.1f s" % record["client_cpu_seconds"] if record.get("client_cpu_seconds") is not None else "-",
                     "%.1f MB" % record["client_max_rss_mb"] if record.get("client_max_rss_mb") is not None else "-",
                     record["es2_cpu_seconds"], record["es7_cpu_seconds"], record["machine_cpu_seconds"],
                     record["load_before"][0], "" if record["ok"] else "  FAILED"))
        if not a.skip_flat and (not a.only or "flat" in a.only.split(",")):
            log("bench: memory check")
            self.results["flat"] = self.run_flat()
        self.clean_destination(self.names)
        finished = datetime.datetime.now(datetime.timezone.utc)
        return self.summarise(started, finished)

    # -- results ------------------------------------------------------------

    def summarise(self, started, finished):
        rows = {}

        def median_of(records, key):
            values = [r[key] for r in records if r.get(key) is not None and r["ok"]]
            return statistics.median(values) if values else None

        for name in CONTENDERS:
            records = self.results[name]
            good = [r for r in records if r["ok"]]
            if not records:
                continue
            row = {"label": LABELS[name], "runs": len(records), "valid_runs": len(good),
                   "docs": records[0]["docs"]}
            if good:
                row["docs_per_second"] = statistics.median(r["docs"] / r["seconds"] for r in good)
                row["seconds"] = median_of(good, "seconds")
                for key in ("client_cpu_seconds", "es2_cpu_seconds", "es7_cpu_seconds", "machine_cpu_seconds"):
                    value = statistics.median([r[key] * 1e6 / r["docs"] for r in good if r.get(key) is not None]
                                              or [float("nan")])
                    row[key.replace("_seconds", "_s_per_million")] = None if value != value else value
                row["others_cpu_share"] = statistics.median(r["others_cpu_share"] for r in good)
                rss = [r["client_max_rss_mb"] for r in good if r.get("client_max_rss_mb") is not None]
                row["client_max_rss_mb"] = max(rss) if rss else None
                row["docs_per_second_all"] = [r["docs"] / r["seconds"] for r in good]
            rows[name] = row
        if rows.get("read_limit", {}).get("docs_per_second") and rows.get("write_limit", {}).get("docs_per_second"):
            read, write = rows["read_limit"]["docs_per_second"], rows["write_limit"]["docs_per_second"]
            rows["sequential_limit"] = {"label": LABELS["sequential_limit"], "docs_per_second": 1 / (1 / read + 1 / write)}
            rt = rows.get("read_test", {}).get("docs_per_second")
            if rt and rt > read:
                rows["sequential_limit"]["read_test_sequential_limit"] = 1 / (1 / rt + 1 / write)
            bulk_only = [r["docs"] / r["bulk_seconds"] for r in self.results["write_limit"] if r["ok"]]
            rows["write_limit"]["bulk_only_docs_per_second"] = statistics.median(bulk_only)
        summary = {
            "started": started.isoformat(timespec="seconds"), "finished": finished.isoformat(timespec="seconds"),
            "settings": {"docs": self.args.docs, "days": self.args.days, "rounds": self.args.rounds,
                         "seed": self.args.seed, "batch_size": BATCH, "scroll_page": 2000,
                         "elasticdump_options": "--limit=%d %s" % (BATCH, self.args.elasticdump_options)},
            "data": {"indices": len(self.names), "documents": self.total, "data_indices": len(self.data_names),
                     "samples": self.data_total},
            "machine": machine_info(self.load_start),
            "rows": rows,
            "flat": self.results["flat"],
            "targets": targets(rows, self.results["flat"]),
            "failures": self.failures,
            "measurements": {k: v for k, v in self.results.items() if k != "flat"},
        }
        return summary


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


def targets(rows, flat):
    """Each target of the tool with its measured figure and whether it holds."""
    out = []
    m = rows.get("migrate", {})
    rate = m.get("docs_per_second")
    if rate and rows.get("sequential_limit"):
        limit = rows["sequential_limit"]["docs_per_second"]
        out.append({"target": "migrate >= 90% of the sequential limit",
                    "measured": "%.0f%% (%.0f of %.0f docs/s)" % (100 * rate / limit, rate, limit),
                    "holds": rate >= 0.9 * limit})
    for other in ("elasticdump", "reindex"):
        if rate and rows.get(other, {}).get("docs_per_second"):
            theirs = rows[other]["docs_per_second"]
            out.append({"target": "migrate faster than %s" % LABELS[other].split(",")[0],
                        "measured": "%.2fx (%.0f vs %.0f docs/s)" % (rate / theirs, rate, theirs),
                        "holds": rate > theirs})
    if m.get("client_cpu_s_per_million") is not None:
        cpu = m["client_cpu_s_per_million"]
        out.append({"target": "migrate CPU < 5 s per million documents", "measured": "%.2f s" % cpu, "holds": cpu < 5})
    if m.get("client_max_rss_mb") is not None:
        out.append({"target": "migrate peak memory < 50 MB", "measured": "%.1f MB" % m["client_max_rss_mb"],
                    "holds": m["client_max_rss_mb"] < 50})
    if len(flat) == 2 and all(r["ok"] for r in flat):
        small, large = flat
        grows = large["client_max_rss_mb"] - small["client_max_rss_mb"]
        out.append({"target": "peak memory flat from %s to %s documents" % (f"{small['docs']:,}", f"{large['docs']:,}"),
                    "measured": "%.1f MB -> %.1f MB" % (small["client_max_rss_mb"], large["client_max_rss_mb"]),
                    "holds": grows < 5 and large["client_max_rss_mb"] < 50})
    rt, loop = rows.get("read_test", {}).get("docs_per_second"), rows.get("read_limit", {}).get("docs_per_second")
    if rt and loop:
        out.append({"target": "read_test within 10% of a plain scroll loop",
                    "measured": "%.0f%% (%.0f vs %.0f docs/s)" % (100 * rt / loop, rt, loop),
                    "holds": rt >= 0.9 * loop})
    return out


# ---- report ----------------------------------------------------------------

def fmt(value, pattern="%.0f"):
    return "-" if value is None else pattern % value


def markdown(summary):
    rows = summary["rows"]
    s, d, mach = summary["settings"], summary["data"], summary["machine"]
    lines = []
    lines.append("Measured %s, %d round(s), %s documents in %d indices (%s samples in %d daily data indices), "
                 "batch %d, scroll page %d." % (summary["finished"][:16].replace("T", " ") + " UTC", s["rounds"],
                                                f"{d['documents']:,}", d["indices"], f"{d['samples']:,}",
                                                d["data_indices"], s["batch_size"], s["scroll_page"]))
    lines.append("")
    lines.append("| Contender | docs/s (median) | vs sequential limit | client CPU s / M docs | client peak RSS MB "
                 "| ES 2.4 CPU s / M | ES 7 CPU s / M | machine CPU s / M | other work | valid runs |")
    lines.append("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    limit = rows.get("sequential_limit", {}).get("docs_per_second")
    for name in ["migrate", "elasticdump", "reindex", "python_copy", "read_limit", "write_limit", "sequential_limit"]:
        row = rows.get(name)
        if not row:
            continue
        rate = row.get("docs_per_second")
        share = "%.0f%%" % (100 * rate / limit) if rate and limit else "-"
        if name == "reindex":
            client_cpu = "(in ES 7)"
        else:
            client_cpu = fmt(row.get("client_cpu_s_per_million"), "%.2f")
        others = row.get("others_cpu_share")
        lines.append("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |" % (
            row["label"], fmt(rate), share if name not in ("read_limit", "write_limit") else "-", client_cpu,
            fmt(row.get("client_max_rss_mb"), "%.1f"), fmt(row.get("es2_cpu_s_per_million"), "%.1f"),
            fmt(row.get("es7_cpu_s_per_million"), "%.1f"), fmt(row.get("machine_cpu_s_per_million"), "%.1f"),
            "-" if others is None else "%.0f%%" % (100 * others),
            "%d/%d" % (row["valid_runs"], row["runs"]) if "runs" in row else "-"))
    lines.append("")
    if rows.get("read_test") or rows.get("read_limit"):
        lines.append("| Reading the data indices | docs/s (median) | client CPU s / M docs | client peak RSS MB | valid runs |")
        lines.append("|---|---:|---:|---:|---:|")
        for name, label in (("read_test", LABELS["read_test"]), ("read_limit", LABELS["scroll_loop"])):
            row = rows.get(name)
            if row:
                lines.append("| %s | %s | %s | %s | %d/%d |" % (label, fmt(row.get("docs_per_second")),
                             fmt(row.get("client_cpu_s_per_million"), "%.2f"), fmt(row.get("client_max_rss_mb"), "%.1f"),
                             row["valid_runs"], row["runs"]))
        lines.append("")
    if summary["flat"]:
        lines.append("| Memory check: migrate of one index | documents | seconds | peak RSS MB |")
        lines.append("|---|---:|---:|---:|")
        for r in summary["flat"]:
            lines.append("| `%s` | %s | %.1f | %.1f |" % (r["index"], f"{r['docs']:,}", r["seconds"], r["client_max_rss_mb"]))
        lines.append("")
    if summary["targets"]:
        lines.append("| Target | Measured | Holds |")
        lines.append("|---|---|---|")
        for t in summary["targets"]:
            lines.append("| %s | %s | %s |" % (t["target"], t["measured"], "yes" if t["holds"] else "**no**"))
        lines.append("")
    if "read_test_sequential_limit" in rows.get("sequential_limit", {}) and rows.get("migrate", {}).get("docs_per_second"):
        lines.append("read_test reads faster than the plain scroll loop, so the loop's rate understates what the 2.4 "
                     "server can deliver; with read_test's rate as the read limit the sequential limit would be "
                     "%.0f docs/s, and migrate reaches %.0f%% of it." % (
                         rows["sequential_limit"]["read_test_sequential_limit"],
                         100 * rows.get("migrate", {}).get("docs_per_second", 0)
                         / rows["sequential_limit"]["read_test_sequential_limit"]))
    lines.append("\"Other work\" is the median share of the machine's CPU capacity that processes other than the "
                 "client and the two servers used during the measurement (other sessions' builds and tests).")
    wl = rows.get("write_limit", {})
    if wl.get("bulk_only_docs_per_second"):
        lines.append("The write limit includes creating the destination indices, as every contender does; its bulk "
                     "requests alone ran at %.0f docs/s." % wl["bulk_only_docs_per_second"])
    lines.append("Machine: %s cores (%s), %s GB; load average %s at the start, %s at the end (other work shares "
                 "the machine)." % (mach.get("cores"), mach.get("cpu", "?"), mach.get("memory_gb", "?"),
                                    " / ".join("%.1f" % x for x in mach["load_average_start"]),
                                    " / ".join("%.1f" % x for x in mach["load_average_end"])))
    if summary["failures"]:
        lines.append("")
        lines.append("**Failures** (their runs do not count):")
        for failure in summary["failures"]:
            lines.append("- " + failure.splitlines()[0])
    return "\n".join(lines) + "\n"


def chart(summary, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    rows = summary["rows"]
    order = ["migrate", "elasticdump", "reindex", "python_copy", "sequential_limit", "read_limit", "write_limit"]
    colors = {"migrate": "#2b7bba", "elasticdump": "#e08a2c", "reindex": "#7a5195", "python_copy": "#a0a0a0",
              "sequential_limit": "#3a9d5d", "read_limit": "#9ccfa9", "write_limit": "#9ccfa9"}
    names = [n for n in order if rows.get(n, {}).get("docs_per_second")]
    values = [rows[n]["docs_per_second"] for n in names]
    fig, ax = plt.subplots(figsize=(9, 4.8), dpi=110)
    bars = ax.barh(range(len(names)), values, color=[colors[n] for n in names])
    label_at = []
    for n, bar in zip(names, bars):
        runs = rows[n].get("docs_per_second_all") or []
        for v in runs:
            ax.plot([v], [bar.get_y() + bar.get_height() / 2], marker="|", color="black", markersize=12)
        label_at.append(max([bar.get_width()] + runs))
    limit = rows.get("sequential_limit", {}).get("docs_per_second")
    if limit:
        ax.axvline(limit, color="#3a9d5d", linestyle="--", linewidth=1)
    ax.set_yticks(range(len(names)))
    ax.set_yticklabels([LABELS[n] for n in names])
    ax.invert_yaxis()
    for bar, value, x in zip(bars, values, label_at):
        ax.text(x, bar.get_y() + bar.get_height() / 2, "  %s" % f"{value:,.0f}", va="center", fontsize=9)
    ax.set_xlabel("documents per second (bars: median; ticks: single rounds; dashed: best sequential copy)")
    d = summary["data"]
    ax.set_title("Elasticsearch 2.4 -> 7 copy of %s documents (%d indices), %d round(s)" %
                 (f"{d['documents']:,}", d["indices"], summary["settings"]["rounds"]), fontsize=10)
    ax.set_xlim(0, max(label_at) * 1.18 if values else 1)
    ax.grid(axis="x", alpha=0.3)
    fig.tight_layout()
    fig.savefig(path)
    plt.close(fig)


def publish(summary, out_dir, readme_path):
    table = markdown(summary)
    with open(os.path.join(out_dir, "results.json"), "w") as f:
        json.dump(summary, f, indent=1)
        f.write("\n")
    chart(summary, os.path.join(out_dir, "throughput.png"))
    if readme_path and os.path.exists(readme_path):
        text = open(readme_path).read()
        begin, end = "<!-- results:begin -->", "<!-- results:end -->"
        if begin in text and end in text:
            head, rest = text.split(begin, 1)
            _, tail_text = rest.split(end, 1)
            text = head + begin + "\n" + table + "\n![throughput](throughput.png)\n" + end + tail_text
            with open(readme_path, "w") as f:
                f.write(text)
    return table


def main():
    parser = argparse.ArgumentParser(description="Benchmark of morvane_tool migrate against elasticdump and _reindex.")
    parser.add_argument("--docs", type=int, default=1000000, help="samples in the daily data indices (default 1,000,000)")
    parser.add_argument("--days", type=int, default=24, help="daily data indices (default 24)")
    parser.add_argument("--rounds", type=int, default=3, help="rounds of every contender, alternating (default 3)")
    parser.add_argument("--seed", type=int, default=20240301)
    parser.add_argument("--es2", default="http://127.0.0.1:9202")
    parser.add_argument("--es7", default="http://127.0.0.1:9207")
    parser.add_argument("--tool", default=os.path.join(ROOT, "build", "morvane_tool"))
    parser.add_argument("--work", default=os.path.join(HERE, "work"), help="scratch folder (git-ignored)")
    parser.add_argument("--only", default="", help="comma-separated subset of: %s, flat" % ", ".join(CONTENDERS))
    parser.add_argument("--skip-flat", action="store_true", help="leave out the memory check")
    parser.add_argument("--elasticdump-options", default="--concurrency=4 --throttleInterval=0 --intervalCap=1000 "
                        "--concurrencyInterval=1 --maxSockets=16 --noRefresh",
                        help="elasticdump options beside --input, --output, --type=data and --limit")
    parser.add_argument("--out", default=HERE, help="where results.json and throughput.png go (default bench/)")
    parser.add_argument("--no-readme", action="store_true", help="leave bench/README.md unchanged")
    parser.add_argument("--report-only", action="store_true",
                        help="measure nothing: rewrite the table, README.md and the chart from results.json in --out")
    args = parser.parse_args()

    if args.report_only:
        with open(os.path.join(args.out, "results.json")) as f:
            summary = json.load(f)
        log(publish(summary, args.out, None if args.no_readme else os.path.join(HERE, "README.md")))
        return

    bench = Bench(args)
    bench.prepare_data()
    summary = bench.run()
    os.makedirs(args.out, exist_ok=True)
    table = publish(summary, args.out, None if args.no_readme else os.path.join(HERE, "README.md"))
    log("")
    log(table)
    log("bench: results in %s" % os.path.join(args.out, "results.json"))
    if summary["failures"]:
        log("bench: %d FAILURE(S): some contenders did not copy every document or did not finish" % len(summary["failures"]))
        sys.exit(1)


if __name__ == "__main__":
    main()
