"""What one measurement of the benchmark reads from the kernel: wall time, the
CPU of the two servers' JVMs, of the process under test and of the whole
machine, and from them the CPU that other work took meanwhile."""

import json
import os
import subprocess
import tempfile
import time
import urllib.error
import urllib.request

CLK_TCK = os.sysconf("SC_CLK_TCK")
CORES = os.cpu_count() or 1
SERVERS_DIR = os.environ.get("MORVANE_SERVERS_DIR", "/tmp/morvane-servers")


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


def pid_from_file(node):
    """The pid that scripts/servers recorded for a node, if that process is still this node's JVM."""
    try:
        with open(os.path.join(SERVERS_DIR, node, "pid")) as f:
            pid = int(f.read().strip())
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            command = f.read().replace(b"\0", b" ").decode(errors="replace")
    except (OSError, ValueError):
        return None
    return pid if "java" in command and os.path.join(SERVERS_DIR, node) in command else None


def server_pid(base, node):
    """The JVM of the server at base: from its pid file, else as the server itself names it."""
    pid = pid_from_file(node)
    if pid is None:
        _, answer = http(base, "GET", "/_nodes/_local/process")
        pid = next(iter(answer["nodes"].values()))["process"]["id"]
    return pid


def documents_indexed(base, primaries=False):
    """Documents the server has indexed since it started (every index on the node), or None when it does not say.

    With primaries: the documents indexed into the primaries of the cluster's indices as they stand, so
    that a copy into replicated indices counts each document once (a node's own count takes in every
    replica it indexes as well).
    """
    try:
        if primaries:
            _, answer = http(base, "GET", "/_stats/indexing?filter_path=_all.primaries.indexing.index_total",
                             timeout=30)
            return answer["_all"]["primaries"]["indexing"]["index_total"] if answer else 0
        _, answer = http(base, "GET", "/_nodes/_local/stats/indices/indexing?filter_path=**.index_total", timeout=30)
        return next(iter(answer["nodes"].values()))["indices"]["indexing"]["index_total"]
    except (OSError, RuntimeError, KeyError, StopIteration, ValueError):
        return None


def process_cpu(pid):
    """User plus system CPU seconds of a process (all its threads), from /proc; of every process for a list."""
    if isinstance(pid, (list, tuple)):
        return sum(process_cpu(p) for p in pid)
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
    """Wall time, server JVM CPU, whole-machine CPU and the servers' indexing over one measurement.

    servers maps "es2" and "es7" to (base URL, JVM pid, or a list of them for a cluster). With primaries,
    the indexing that others did is read from the primaries of the indices (see documents_indexed).
    """

    def __init__(self, servers, primaries=False):
        self.servers = servers
        self.primaries = primaries

    def __enter__(self):
        self.load = load_average()
        self.indexed0 = {name: documents_indexed(url, self.primaries) for name, (url, _) in self.servers.items()}
        self.jvm0 = {name: process_cpu(pid) for name, (_, pid) in self.servers.items()}
        self.machine0 = machine_cpu()
        self.t0 = time.monotonic()
        return self

    def __exit__(self, *exc):
        self.seconds = time.monotonic() - self.t0
        self.jvm = {name: process_cpu(pid) - self.jvm0[name] for name, (_, pid) in self.servers.items()}
        self.machine = machine_cpu() - self.machine0
        self.indexed = {name: documents_indexed(url, self.primaries) for name, (url, _) in self.servers.items()}
        return False

    def foreign_indexed(self, name, ours):
        before, after = self.indexed0[name], self.indexed[name]
        return None if before is None or after is None else max(0, after - before - ours)

    def record(self, written=0, **fields):
        """The measurement's figures; written is the number of documents the contender indexed into the 7 server."""
        fields.update(seconds=self.seconds, es2_cpu_seconds=self.jvm["es2"], es7_cpu_seconds=self.jvm["es7"],
                      machine_cpu_seconds=self.machine, load_before=self.load, cores=CORES)
        ours = self.jvm["es2"] + self.jvm["es7"] + (fields.get("client_cpu_seconds") or 0.0)
        # Everything the machine did beside the servers and the process under test: other sessions' work.
        fields["others_cpu_seconds"] = max(0.0, self.machine - ours)
        fields["others_cpu_share"] = fields["others_cpu_seconds"] / (CORES * self.seconds)
        # Other sessions' requests to the same servers hide inside the JVMs' CPU; their indexing shows here.
        fields["others_indexed_es2"] = self.foreign_indexed("es2", 0)
        fields["others_indexed_es7"] = self.foreign_indexed("es7", written)
        return fields


def run_accounted(command, cwd=None, output_path=None):
    """Runs one process under GNU time and returns (exit status, its user+system CPU seconds, its peak RSS in MB).

    GNU time reads both from the kernel (wait4), children included. It is a
    small program: a process started straight from this Python harness would
    inherit the harness's own memory high-water mark through fork and exec.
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
