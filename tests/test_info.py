"""`info` against both server generations, connection failures, secrecy of
credentials, and index filters that must stay index expressions."""

import json

import pytest

UNREACHABLE = "http://127.0.0.1:1"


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
    ("ftp://127.0.0.1:9207", "ftp"),
    ("gopher://127.0.0.1:9207", "gopher"),
])
@pytest.mark.parametrize("version", ["2", "3"])
def test_info_failure_exits_1_and_names_the_host(tool, host, named, version):
    result = tool("info", host, "-v", version)
    assert result.returncode == 1
    assert result.stdout == ""
    assert named in result.stderr


@pytest.mark.parametrize("args, secret", [
    (["info", "http://user:s3cr3tpw@127.0.0.1:1"], "s3cr3tpw"),
    (["info", "http://user:pw@127.0.0.1:1"], ":pw@"),
    (["info", UNREACHABLE, "--basic_username", "user", "--basic_password", "s3cr3tpw"], "s3cr3tpw"),
    (["info", UNREACHABLE, "--bearer_auth", "t0k3nXYZ"], "t0k3nXYZ"),
    (["list", "http://user:s3cr3tpw@127.0.0.1:1", "-v", "2"], "s3cr3tpw"),
    (["read_test", "http://user:s3cr3tpw@127.0.0.1:1"], "s3cr3tpw"),
])
def test_secrets_never_appear_in_output(tool, args, secret):
    result = tool(*args)
    assert result.returncode == 1
    assert result.stderr != ""
    assert secret not in result.stdout
    assert secret not in result.stderr


def test_password_in_reachable_url_is_not_echoed_on_a_server_error(tool, es7, unique):
    result = tool("list", es7.url.replace("http://", "http://user:s3cr3tpw@"), "-f", unique + "missing")
    assert result.returncode == 1
    assert unique + "missing" in result.stderr
    assert "s3cr3tpw" not in result.stderr + result.stdout


def escaping_filters(unique, doc_type):
    return [
        "%svictim/%s/1?" % (unique, doc_type),
        "%svictim/%s/1" % (unique, doc_type),
        "%svictim#x" % unique,
        "%svictim?x=" % unique,
        "%sx/../../_cluster/settings" % unique,
        "%sx/_search?q=" % unique,
    ]


@pytest.mark.parametrize("generation", [7, 2])
def test_filters_cannot_leave_the_index_path(tool, es2, es7, unique, generation):
    server, version, doc_type = (es7, "3", "_doc") if generation == 7 else (es2, "2", "doc")
    victim = server.create_index(unique + "victim", docs=[{"field": 1}])
    doc_id = server.ok("POST", "/%s/_search" % victim, {})["hits"]["hits"][0]["_id"]
    for expression in escaping_filters(unique, doc_type):
        expression = expression.replace("/1", "/" + doc_id)
        runs = {
            "list": tool("list", server.url, "-v", version, "-f", expression),
            "get_setting": tool("get_setting", server.url, "number_of_replicas", "-v", version, "-f", expression),
            "delete": tool("delete", server.url, expression, "-v", version, stdin="y\n"),
        }
        for command, result in runs.items():
            assert result.returncode == 1, (command, expression, result.stdout)
            assert result.stdout == "", (command, expression)
            assert expression in result.stderr, (command, expression, result.stderr)
        assert server.exists(victim), expression
        assert server.count(victim) == 1, expression
