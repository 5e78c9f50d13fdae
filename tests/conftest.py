"""Shared fixtures for the end-to-end tests: the two real servers on loopback
(Elasticsearch 2.4 and 7, at the ports scripts/servers uses), the migration
pair between them, the names and working directory of one test, the built
binary, and the loopback helper servers (proxies, a fake server, nginx)."""

import os
import uuid

import pytest

from helpers import Names, Server, run_tool, workdir
from proxies.fake_server import FakeServer
from proxies.http_proxy import HttpProxy
from proxies.nginx import Nginx, nginx_installed

# The only place that knows where the servers listen.
ES24_PORT = int(os.environ.get("MORVANE_ES24_PORT", "9202"))
ES7_PORT = int(os.environ.get("MORVANE_ES7_PORT", "9207"))


@pytest.fixture(scope="session")
def es2():
    return Server("http://127.0.0.1:%d" % ES24_PORT, 2)


@pytest.fixture(scope="session")
def es7():
    return Server("http://127.0.0.1:%d" % ES7_PORT, 7)


@pytest.fixture(params=["es2", "es7"])
def target(request):
    """Each server in turn, for the commands that speak to one server."""
    return request.getfixturevalue(request.param)


@pytest.fixture
def pair(es2, es7):
    """The source and the destination of a migration."""
    return es2, es7


@pytest.fixture
def unique(es2, es7):
    """A unique lower-case prefix for this test's index names; every index
    under it is removed from both servers afterwards."""
    prefix = "t" + uuid.uuid4().hex[:10]
    yield prefix
    for server in (es2, es7):
        server.request("DELETE", "/%s*" % prefix)


@pytest.fixture
def names(unique, pair):
    """The index names of this test, migrating between the pair."""
    source, destination = pair
    return Names(unique, source.url, destination.url)


@pytest.fixture
def cwd(tmp_path):
    """A working directory for the tool, the index mappings linked in."""
    return workdir(tmp_path)


@pytest.fixture
def tool():
    return run_tool


@pytest.fixture
def proxies():
    """Makes proxies in front of real servers (a Server or a URL); each is
    stopped after the test."""
    made = []

    def make(upstream):
        proxy = HttpProxy(getattr(upstream, "url", upstream))
        made.append(proxy)
        return proxy

    yield make
    for proxy in made:
        proxy.stop()


@pytest.fixture(scope="module")
def fake():
    server = FakeServer()
    yield server
    server.close()


@pytest.fixture(scope="module")
def nginx(tmp_path_factory, es2, es7):
    if not nginx_installed():
        pytest.fail("nginx is not installed: run scripts/setup_hardening")
    server = Nginx(str(tmp_path_factory.mktemp("nginx")), es2.url, es7.url)
    yield server
    server.stop()
