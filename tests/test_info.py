"""`info` against both server generations, and connection failures."""

import json

import pytest

from helpers import UNREACHABLE

pytestmark = pytest.mark.pairs("releases")


def key_paths(value, path=()):
    """Every key path of a JSON value, in document order."""
    paths = []
    if isinstance(value, dict):
        for key, item in value.items():
            paths.append(path + (key,))
            paths.extend(key_paths(item, path + (key,)))
    elif isinstance(value, list):
        for index, item in enumerate(value):
            paths.extend(key_paths(item, path + (index,)))
    return paths


@pytest.mark.parametrize("generation, flags", [(7, []), (7, ["-v", "3"]), (2, ["-v", "2"]), (2, ["--version", "2"])])
def test_info_prints_the_server_document_on_one_line(tool, es2, es7, generation, flags):
    server = es7 if generation == 7 else es2
    result = tool("info", server.url, *flags)
    assert result.returncode == 0, result.stderr
    assert result.stderr == ""
    assert result.stdout.endswith("\n") and result.stdout.count("\n") == 1
    printed = json.loads(result.stdout)
    expected = server.ok("GET", "/")
    assert printed == expected
    assert key_paths(printed) == key_paths(expected)
    assert printed["version"]["number"].startswith("7." if generation == 7 else "2.")


@pytest.mark.parametrize("host, named", [
    (UNREACHABLE, "127.0.0.1:1"),
    ("http://127.0.0.1:1/", "127.0.0.1:1"),
    ("ftp://{es7}", "ftp"),
    ("gopher://{es7}", "gopher"),
])
@pytest.mark.parametrize("version", ["2", "3"])
def test_info_failure_exits_1_and_names_the_host(tool, es7, host, named, version):
    result = tool("info", host.format(es7=es7.address), "-v", version)
    assert result.returncode == 1
    assert result.stdout == ""
    assert named in result.stderr
