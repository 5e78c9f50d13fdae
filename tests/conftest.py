"""Shared fixtures for the end-to-end tests: the two real servers on loopback
(Elasticsearch 2.4 and 7, at the ports scripts/servers uses), the migration
pair between them, the names and working directory of one test, the built
binary, and the loopback helper servers (proxies, a fake server, nginx)."""

import os
import sys
import uuid

import pytest

from helpers import CLUSTER_GROUP, ROOT, Names, Server, remove_lease, run_tool, workdir
from proxies.fake_server import FakeServer
from proxies.http_proxy import HttpProxy
from proxies.nginx import Nginx, nginx_installed

# Where the servers listen: the scripts' one set of MORVANE_<NODE>_PORT
# variables and their defaults.
sys.path.insert(0, os.path.join(ROOT, "scripts"))
import ports  # noqa: E402

# The releases a migration runs between: the default pair first. Every test
# runs on the default pair; the migration, verify, admin and read_test tests
# also run on the other pairs when asked (--server-pairs).
SOURCES = {"es24": "2.4", "es21": "2.1"}
DESTINATIONS = {"es7": "7.10", "es717": "7.17"}
DEFAULT_PAIR = ("es24", "es7")
EVERY_PAIR = [(s, d) for s in SOURCES for d in DESTINATIONS]
OTHER_PAIRS = [pair for pair in EVERY_PAIR if pair != DEFAULT_PAIR]
# For the tests that speak to one server at a time, one more pair holds both
# other releases.
OTHER_RELEASES = [("es21", "es717")]


def pytest_addoption(parser):
    parser.addoption("--server-pairs", choices=["default", "others", "all"], default="default",
                     help="default: every test on Elasticsearch 2.4 -> 7.10; others: only the tests marked "
                          "'pairs', on every other source x destination pair; all: both")


def pytest_configure(config):
    config.addinivalue_line("markers", "pairs(kind): run on every server pair (kind 'migration', the default) or on "
                                       "the other releases of each side (kind 'releases') with --server-pairs")
    config.addinivalue_line("markers", "cluster: needs the multi-node test clusters; runs in a serial group of its own")
    if not config.pluginmanager.hasplugin("xdist"):
        config.addinivalue_line("markers", "xdist_group(name): tests run one after another on one pytest-xdist worker")


def pairs_for(kind, choice):
    others = OTHER_RELEASES if kind == "releases" else OTHER_PAIRS
    return {"default": [DEFAULT_PAIR], "others": others, "all": [DEFAULT_PAIR] + others}[choice]


def pytest_generate_tests(metafunc):
    marker = metafunc.definition.get_closest_marker("pairs")
    choice = metafunc.config.getoption("server_pairs")
    if marker is None or choice == "default" or "server_pair" not in metafunc.fixturenames:
        return
    kind = marker.args[0] if marker.args else "migration"
    chosen = pairs_for(kind, choice)
    metafunc.parametrize("server_pair", chosen, indirect=True, scope="session",
                         ids=["%s-%s" % (SOURCES[s], DESTINATIONS[d]) for s, d in chosen])


# Before pytest-xdist reads the groups.
@pytest.hookimpl(tryfirst=True)
def pytest_collection_modifyitems(config, items):
    for item in items:
        if item.get_closest_marker("cluster") is not None:
            item.add_marker(pytest.mark.xdist_group(CLUSTER_GROUP))
    if config.getoption("server_pairs") != "others":
        return
    unmarked = [item for item in items if item.get_closest_marker("pairs") is None]
    if unmarked:
        config.hook.pytest_deselected(items=unmarked)
        items[:] = [item for item in items if item.get_closest_marker("pairs") is not None]


@pytest.fixture(scope="session")
def server_pair(request):
    """The source and destination nodes of this test: the default pair unless
    the test is run on another."""
    source, destination = getattr(request, "param", DEFAULT_PAIR)
    return Server(ports.url(source), 2), Server(ports.url(destination), 7)


@pytest.fixture(scope="session")
def es2(server_pair):
    return server_pair[0]


@pytest.fixture(scope="session")
def es7(server_pair):
    return server_pair[1]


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


@pytest.fixture(autouse=True)
def no_lease_left(request):
    """A migration killed outright (or ended by a second Ctrl-C) leaves its
    lease documents (one per destination name) on the destination for a
    minute; those left by a run of this test, from one of its directories,
    are removed after it, whatever names they lease."""
    if "es7" not in request.fixturenames or "tmp_path" not in request.fixturenames:
        yield
        return
    destination, directory = request.getfixturevalue("es7"), str(request.getfixturevalue("tmp_path"))
    yield
    remove_lease(destination, directory)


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
