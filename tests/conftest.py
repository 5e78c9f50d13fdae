"""Shared fixtures for the end-to-end tests: the built binary, the two real
servers on loopback (Elasticsearch 2.4 on 9202, 7 on 9207) and a small HTTP
helper to arrange and check server state directly."""

import json
import os
import subprocess
import urllib.error
import urllib.request
import uuid

import pytest

from proxies.http_proxy import proxies  # noqa: F401  (a fixture for every test file)

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BINARY = os.environ.get("MORVANE_TOOL", os.path.join(ROOT, "build", "morvane_tool"))
ES2 = os.environ.get("MORVANE_ES2", "http://127.0.0.1:9202")
ES7 = os.environ.get("MORVANE_ES7", "http://127.0.0.1:9207")


class Server:
    """Direct access to one server, for arranging and checking state."""

    def __init__(self, url, generation):
        self.url = url
        self.generation = generation

    def request(self, method, path, body=None, ndjson=False):
        data = None
        headers = {}
        if body is not None:
            data = body.encode() if isinstance(body, str) else json.dumps(body).encode()
            headers["Content-Type"] = "application/x-ndjson" if ndjson else "application/json"
        req = urllib.request.Request(self.url + path, data=data, method=method, headers=headers)
        try:
            with urllib.request.urlopen(req, timeout=60) as resp:
                text = resp.read().decode()
                return resp.status, (json.loads(text) if text else None)
        except urllib.error.HTTPError as e:
            text = e.read().decode()
            try:
                return e.code, json.loads(text)
            except ValueError:
                return e.code, text

    def ok(self, method, path, body=None, ndjson=False):
        status, answer = self.request(method, path, body, ndjson)
        assert 200 <= status < 300, (method, path, status, answer)
        return answer

    def create_index(self, name, shards=1, replicas=0, aliases=None, docs=(), mappings=None):
        body = {"settings": {"number_of_shards": shards, "number_of_replicas": replicas}}
        if aliases:
            body["aliases"] = aliases
        if mappings:
            body["mappings"] = mappings
        self.ok("PUT", "/" + name, body)
        if docs:
            self.index_docs(name, docs)
        return name

    def index_docs(self, name, docs, raw=False):
        """Bulk-indexes documents; raw=True takes each document as JSON text."""
        action = {"index": {"_type": "doc"}} if self.generation == 2 else {"index": {}}
        lines = []
        for doc in docs:
            lines.append(json.dumps(action))
            lines.append(doc if raw else json.dumps(doc))
        answer = self.ok("POST", "/%s/_bulk?refresh=true" % name, "\n".join(lines) + "\n", ndjson=True)
        assert not answer["errors"], answer
        return answer

    def delete(self, expression):
        self.request("DELETE", "/" + expression)

    def exists(self, name):
        return self.request("HEAD", "/" + name)[0] == 200

    def indices(self, expression="*"):
        status, answer = self.request("GET", "/%s/_alias" % expression)
        return sorted(answer) if status == 200 else []

    def sources(self, name):
        """Every document body of an index, as parsed JSON."""
        self.ok("POST", "/%s/_refresh" % name)
        answer = self.ok("POST", "/%s/_search?size=10000" % name, {"sort": ["_doc"]})
        return [hit["_source"] for hit in answer["hits"]["hits"]]

    def count(self, name):
        self.ok("POST", "/%s/_refresh" % name)
        return self.ok("GET", "/%s/_count" % name)["count"]


@pytest.fixture(scope="session")
def es2():
    return Server(ES2, 2)


@pytest.fixture(scope="session")
def es7():
    return Server(ES7, 7)


@pytest.fixture
def unique():
    """A unique lower-case prefix for this test's index names; every index
    under it is removed from both servers afterwards."""
    prefix = "t" + uuid.uuid4().hex[:10]
    yield prefix
    for server in (Server(ES2, 2), Server(ES7, 7)):
        server.request("DELETE", "/%s*" % prefix)


def run_tool(*args, stdin="", cwd=None, timeout=300, env=None):
    """Runs the built binary; returns the CompletedProcess (text mode)."""
    return subprocess.run([BINARY, *[str(a) for a in args]], input=stdin, capture_output=True, text=True,
                          cwd=cwd, timeout=timeout, env=env)


@pytest.fixture
def tool():
    return run_tool
