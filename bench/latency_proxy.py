#!/usr/bin/env python3
"""A set round trip between the tool and a server on this machine: toxiproxy
in front of the server, with a latency toxic of half the round trip on each
direction, so that every request waits the round trip once, as it would over
a network to another site.

toxiproxy (a general TCP proxy for tests, github.com/Shopify/toxiproxy) is
built once with `go install` into ~/.cache/morvane_tool/toxiproxy/<version>/
and its server started on 127.0.0.1:MORVANE_TOXIPROXY_PORT (default 8474)
when none answers there; a server already running is used as it is. Proxies
are named after this process and removed when their block ends, whatever
happens inside it; a server this module started is stopped at exit.

    with latency_proxy.proxy(ports.server("es7"), round_trip_ms=40) as url:
        ...  # url: http://127.0.0.1:<port> that reaches the server 40 ms away

    latency_proxy.py install         build the binaries when missing, print where they are
    latency_proxy.py check 40        one proxy to es7 at 40 ms: the round trip it measures
"""

import atexit
import contextlib
import json
import os
import shutil
import subprocess
import sys
import time
import urllib.error
import urllib.parse
import urllib.request

VERSION = "v2.12.0"
MODULE = "github.com/Shopify/toxiproxy/v2"
CACHE = os.path.join(os.path.expanduser("~"), ".cache", "morvane_tool", "toxiproxy", VERSION)
SERVER = os.path.join(CACHE, "server")
CLI = os.path.join(CACHE, "cli")
API_PORT = int(os.environ.get("MORVANE_TOXIPROXY_PORT", "8474"))
API = "http://127.0.0.1:%d" % API_PORT
_started = []


def go_command():
    """The go command: on the PATH, else where Go's own archive installs it."""
    found = shutil.which("go") or next((p for p in ("/usr/local/go/bin/go",) if os.access(p, os.X_OK)), None)
    if not found:
        raise RuntimeError("toxiproxy is built with go, which is not installed (https://go.dev/doc/install)")
    return found


def installed():
    """The server binary, built with `go install` when it is not there yet."""
    if os.access(SERVER, os.X_OK) and os.access(CLI, os.X_OK):
        return SERVER
    os.makedirs(CACHE, exist_ok=True)
    environment = dict(os.environ, GOBIN=CACHE)
    for command in ("server", "cli"):
        done = subprocess.run([go_command(), "install", "%s/cmd/%s@%s" % (MODULE, command, VERSION)], env=environment,
                              capture_output=True, text=True, timeout=900)
        if done.returncode != 0:
            raise RuntimeError("go install of toxiproxy %s failed:\n%s" % (command, done.stderr[-2000:]))
    return SERVER


def api(method, path, body=None, timeout=10):
    data = json.dumps(body).encode() if body is not None else None
    request = urllib.request.Request(API + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"} if data else {})
    with urllib.request.urlopen(request, timeout=timeout) as response:
        text = response.read()
        return json.loads(text) if text else None


def running():
    try:
        api("GET", "/version", timeout=2)
        return True
    except (OSError, urllib.error.URLError):
        return False


def stop_started():
    for process in _started:
        process.terminate()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()


def ensure_server():
    """A toxiproxy server answering on API_PORT: the one already there, or one started now."""
    if running():
        return
    server = installed()
    log = open(os.path.join(CACHE, "server.log"), "ab")
    process = subprocess.Popen([server, "-host", "127.0.0.1", "-port", str(API_PORT)], stdout=log,
                               stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    _started.append(process)
    atexit.register(stop_started)
    deadline = time.monotonic() + 20
    while not running():
        if process.poll() is not None or time.monotonic() > deadline:
            raise RuntimeError("toxiproxy did not start on %s (see %s)" % (API, os.path.join(CACHE, "server.log")))
        time.sleep(0.1)


def halves(round_trip_ms):
    """Milliseconds of the two toxics (toxiproxy takes whole milliseconds): together the round trip."""
    up = (round_trip_ms + 1) // 2
    return up, round_trip_ms - up


@contextlib.contextmanager
def proxy(upstream_url, round_trip_ms, label="proxy"):
    """Yields the URL of a proxy to upstream_url that adds round_trip_ms to every request; removes it after."""
    ensure_server()
    target = urllib.parse.urlsplit(upstream_url)
    name = "morvane-bench-%d-%s-%d" % (os.getpid(), label, target.port)
    with contextlib.suppress(urllib.error.HTTPError):
        api("DELETE", "/proxies/" + name)
    created = api("POST", "/proxies", {"name": name, "listen": "127.0.0.1:0",
                                       "upstream": "%s:%d" % (target.hostname, target.port), "enabled": True})
    try:
        for stream, latency in zip(("upstream", "downstream"), halves(round_trip_ms)):
            if latency:
                api("POST", "/proxies/%s/toxics" % name,
                    {"name": "latency_" + stream, "type": "latency", "stream": stream, "toxicity": 1.0,
                     "attributes": {"latency": latency, "jitter": 0}})
        yield "http://%s" % created["listen"]
    finally:
        with contextlib.suppress(OSError, urllib.error.URLError):
            api("DELETE", "/proxies/" + name)


def measured_round_trip_ms(url, tries=5):
    """The fastest of a few GET / through url, in milliseconds."""
    best = float("inf")
    for _ in range(tries):
        started = time.monotonic()
        with urllib.request.urlopen(url + "/", timeout=30) as response:
            response.read()
        best = min(best, (time.monotonic() - started) * 1000)
    return best


def main():
    if sys.argv[1:2] == ["install"]:
        print(installed())
        return
    if sys.argv[1:2] == ["check"] and len(sys.argv) == 3:
        sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "scripts"))
        import ports
        direct = ports.server("es7")
        with proxy(direct, int(sys.argv[2]), "check") as url:
            print(json.dumps({"direct_ms": round(measured_round_trip_ms(direct), 2),
                              "proxied_ms": round(measured_round_trip_ms(url), 2), "proxy": url}))
        return
    sys.exit(__doc__)


if __name__ == "__main__":
    main()
