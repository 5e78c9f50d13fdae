"""A destination that refuses documents for overload (429 in a bulk answer):
the refused documents are sent again with backoff until the server takes
them, within the retry setting, and none is written twice."""

import http.client
import json
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import pytest

from conftest import ES2, ES7, run_tool
from proxies.historian import Historian, canonical, recorded, to_version_3, workdir

OVERLOADED = {"index": {"status": 429, "error": {"type": "es_rejected_execution_exception",
                                                  "reason": "rejected execution of coordinating operation"}}}


class Gateway(ThreadingHTTPServer):
    """Forwards everything to the real destination, except that in a bulk
    request it may hold back some documents and answer 429 for them, as a
    busy Elasticsearch does. `refuse(number, position)` decides, for the
    number-th bulk request seen, which documents are held back."""

    daemon_threads = True

    def __init__(self, refuse):
        super().__init__(("127.0.0.1", 0), Handler)
        self.upstream = urllib.parse.urlsplit(ES7)
        self.refuse = refuse
        self.bulk_requests = []  # documents carried by each bulk request
        self.lock = threading.Lock()
        self.url = "http://127.0.0.1:%d" % self.server_address[1]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def forward(self, body):
        gateway = self.server
        connection = http.client.HTTPConnection(gateway.upstream.hostname, gateway.upstream.port, timeout=60)
        headers = {"Content-Type": self.headers.get("Content-Type", "application/json")} if body else {}
        connection.request(self.command, self.path, body=body or None, headers=headers)
        answer = connection.getresponse()
        return answer.status, answer.read()

    def reply(self, status, data):
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data)

    def handle_any(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        if self.command == "POST" and "/_bulk" in self.path:
            return self.reply(*self.bulk(body))
        self.reply(*self.forward(body))

    def bulk(self, body):
        lines = body.decode().split("\n")
        pairs = [(lines[i], lines[i + 1]) for i in range(0, len(lines) - 1, 2)]
        with self.server.lock:
            number = len(self.server.bulk_requests)
            self.server.bulk_requests.append(len(pairs))
        held = {p for p in range(len(pairs)) if self.server.refuse(number, p)}
        passed = [pair for p, pair in enumerate(pairs) if p not in held]
        items = iter([])
        if passed:
            self.path = self.path.split("?")[0]
            status, answer = self.forward(("\n".join(a + "\n" + d for a, d in passed) + "\n").encode())
            assert status == 200, answer
            items = iter(json.loads(answer)["items"])
        answer = [OVERLOADED if p in held else next(items) for p in range(len(pairs))]
        errors = any("error" in next(iter(item.values())) for item in answer)
        return 200, json.dumps({"errors": errors, "items": answer}).encode()

    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = handle_any


@pytest.fixture
def gateway_for():
    gateways = []

    def start(refuse):
        gateway = Gateway(refuse)
        threading.Thread(target=gateway.serve_forever, daemon=True).start()
        gateways.append(gateway)
        return gateway

    yield start
    for gateway in gateways:
        gateway.shutdown()


def migrate(historian, cwd, destination, *extra):
    return run_tool("migrate", ES2, destination, "-t", historian.tag_name, "-a", historian.annotation_name,
                    "-d", historian.data_name, "--skip_tags", "--skip_annotations", "-n", "50", *extra, cwd=cwd)


MODES = pytest.mark.parametrize("jobs", [[], ["--jobs", "2"]], ids=["one-at-a-time", "two-at-once"])


@MODES
def test_documents_refused_for_overload_are_sent_again_until_taken(es2, es7, unique, tmp_path, gateway_for, jobs):
    historian = Historian(es2, unique, tags=1, annotations=(), data=(120,))
    index = historian.data_indices[0]
    # The first three bulk requests each get every other document refused.
    gateway = gateway_for(lambda number, position: number < 3 and position % 2 == 1)

    result = migrate(historian, workdir(tmp_path), gateway.url, *jobs)

    assert result.returncode == 0, result.stderr
    assert canonical(es7.sources(index)) == canonical(to_version_3(d) for d in es2.sources(index))
    assert sum(gateway.bulk_requests) > 120  # the refused ones went out again
    assert recorded(str(tmp_path)) == [index]


@MODES
def test_documents_refused_for_overload_every_time_end_the_run(es2, es7, unique, tmp_path, gateway_for, jobs):
    historian = Historian(es2, unique, tags=1, annotations=(), data=(30,))
    index = historian.data_indices[0]
    gateway = gateway_for(lambda number, position: position == 0)

    result = migrate(historian, workdir(tmp_path), gateway.url, "--destination_max_retries", "2", *jobs)

    assert result.returncode == 1
    assert "1 documents were refused by the server (overloaded) after 2 retries" in result.stderr
    assert "es_rejected_execution_exception" in result.stderr
    assert index in result.stderr
    assert gateway.bulk_requests == [30, 1, 1]
    assert recorded(str(tmp_path)) == []
    assert es7.count(index) == 29
