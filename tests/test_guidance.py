"""What the tool says beside its spec'd output when a command is given
something that is probably a slip: a filter or a family name that matches no
index, a setting named with its "index." prefix. Each command still ends as
it always did; the notice goes to standard error, before any question."""

import pytest

from helpers import DELETE_HEADER, DELETE_QUESTION, SET_QUESTION, samples

pytestmark = pytest.mark.pairs("releases")


def notice(server, filter_text):
    return 'The filter "%s" matches no index on %s' % (filter_text, server.url)


def test_a_delete_whose_filter_matches_nothing_says_so_before_its_question(tool, target, unique):
    missing = unique + "-none*"
    result = tool("delete", target.url, missing, "-v", target.version, stdin="y\n")
    assert result.returncode == 0, result
    assert result.stdout == "%s\n%s\nDeleted 0 indices\n" % (DELETE_HEADER, DELETE_QUESTION)
    assert result.stderr == notice(target, missing) + "\n"


def test_a_set_setting_whose_filter_matches_nothing_says_so_before_its_question(tool, target, unique):
    missing = unique + "-none*"
    result = tool("set_setting", target.url, "number_of_replicas", "0", "-f", missing, "-v", target.version,
                  stdin="y\n")
    assert result.stdout.splitlines()[-1] == SET_QUESTION
    assert result.stderr.splitlines()[0] == notice(target, missing)
    # then the server's answer, as before: both generations refuse to change
    # the settings of no index
    assert result.returncode == 1, result
    assert "index_not_found_exception" in result.stderr.splitlines()[-1], result.stderr


@pytest.mark.parametrize("command", ["get_setting", "set_setting"])
def test_a_setting_named_with_its_index_prefix_gets_a_hint(tool, target, unique, command):
    target.create_index(unique + "-a")
    value = ["30s"] if command == "set_setting" else []
    setting = "index.refresh_interval" if command == "set_setting" else "index.number_of_shards"
    result = tool(command, target.url, setting, *value, "-f", unique + "-a", "-v", target.version, stdin="y\n")
    assert result.returncode == 1, result
    last = result.stderr.splitlines()[-1]
    if command == "get_setting":
        assert last.startswith('Index %s-a has no setting "index.number_of_shards"' % unique), last
    assert last.endswith('The setting is named without "index.": try "%s"' % setting[len("index."):]), last


def test_a_read_test_of_a_family_that_matches_nothing_names_the_near_names(tool, es2, unique):
    for day in ("01", "02"):
        es2.create_index("2026.12.%s.%s.edge.morvanedata" % (day, unique), docs=samples(2))
    family = unique + ".edge.morvane"
    result = tool("read_test", es2.url, "-d", family, "-v", "2")
    assert result.returncode == 0, result
    lines = result.stderr.splitlines()
    assert lines[0] == 'No index on %s ends with "%s": nothing to read' % (es2.url, family)
    assert lines[1] == ('Indices on %s whose names hold "%s" but do not end with it: 2026.12.01.%s.edge.morvanedata, '
                        '2026.12.02.%s.edge.morvanedata. Is the index name given in full?'
                        % (es2.url, family, unique, unique))


@pytest.mark.parametrize("command", ["migrate", "verify"])
@pytest.mark.parametrize("side", ["source", "destination"])
def test_a_server_that_does_not_answer_is_named_by_its_side(tool, es2, es7, command, side):
    unreachable = "http://127.0.0.1:1"
    urls = (unreachable, es7.url) if side == "source" else (es2.url, unreachable)
    result = tool(command, *urls, "--source_max_retries", "0", "--destination_max_retries", "0")
    assert result.returncode == 1, result
    assert result.stderr.splitlines()[-1].startswith("Checking the %s: info on %s failed: " % (side, unreachable))
