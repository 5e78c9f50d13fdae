"""list, delete, get_setting and set_setting against both server generations."""

import json
import subprocess

import pytest

from helpers import BINARY, DELETE_HEADER, DELETE_QUESTION, OPERATION_CANCELLED, SET_QUESTION

pytestmark = pytest.mark.pairs("releases")

# The prompts' lines as printed.
HEADER_LINE, QUESTION_LINE, SET_QUESTION_LINE = (text + "\n" for text in (DELETE_HEADER, DELETE_QUESTION,
                                                                        SET_QUESTION))


@pytest.fixture
def relay(target, proxies):
    """A proxy in front of the server that records every request."""
    return proxies(target)


def create(server, name, replicas=0, aliases=None, settings=None):
    """Creates an empty one-shard index without waiting for its shard to start."""
    body = {"settings": dict({"number_of_shards": 1, "number_of_replicas": replicas}, **(settings or {}))}
    if aliases:
        body["aliases"] = aliases
    server.ok("PUT", "/" + name + ("?wait_for_active_shards=0" if server.generation == 7 else ""), body)
    return name


def replicas(server, name):
    return server.ok("GET", "/%s/_settings" % name)[name]["settings"]["index"]["number_of_replicas"]


# ---------------------------------------------------------------- list

def test_list_sorts_names_by_character_code(tool, target, unique):
    server, version = target, target.version
    for suffix in ("_x", "-idx9", ".x", "-idx10", "-idx1"):
        create(server, unique + suffix)
    result = tool("list", server.url, "-v", version, "-f", unique + "*")
    assert result.returncode == 0, result.stderr
    assert result.stderr == ""
    expected = [unique + s for s in ("-idx1", "-idx10", "-idx9", ".x", "_x")]
    assert result.stdout == "".join(name + "\n" for name in expected)
    # the default filter "*" lists everything on the server, sorted, ours included
    everything = tool("ls", server.url, "-v", version)
    assert everything.returncode == 0, everything.stderr
    lines = everything.stdout.splitlines()
    assert lines == sorted(lines)
    assert set(expected) <= set(lines)


def test_list_aliases_in_server_order_and_bare_name_without_aliases(tool, target, unique):
    server, version = target, target.version
    with_aliases = create(server, unique + "-a", aliases={
        unique + "-zeta": {}, unique + "-alpha": {}, unique + "-mid": {"filter": {"term": {"f": 1}}}})
    bare = create(server, unique + "-b")
    server_order = list(server.ok("GET", "/%s/_alias" % with_aliases)[with_aliases]["aliases"])
    assert sorted(server_order) == sorted([unique + "-zeta", unique + "-alpha", unique + "-mid"])
    result = tool("list", server.url, "-v", version, "-f", "%s,%s" % (bare, with_aliases), "--aliases")
    assert result.returncode == 0, result.stderr
    assert result.stdout == "%s %s\n%s\n" % (with_aliases, " ".join(server_order), bare)
    plain = tool("list", server.url, "-v", version, "-f", "%s,%s" % (bare, with_aliases))
    assert plain.stdout == "%s\n%s\n" % (with_aliases, bare)


@pytest.mark.parametrize("expression, status", [("none*", 0), ("missing", 1)])
def test_list_without_match(tool, target, unique, expression, status):
    server, version = target, target.version
    result = tool("list", server.url, "-v", version, "-f", unique + expression, "-a")
    assert result.returncode == status
    assert result.stdout == ""
    if status:
        assert unique + expression in result.stderr


# ---------------------------------------------------------------- delete

def test_delete_prompt_lists_sorted_names_and_deletes_by_the_filter(tool, target, relay, unique):
    server, version = target, target.version
    names = [create(server, unique + "-d" + s) for s in ("9", "10", "1")]
    keep = create(server, unique + "-keep")
    result = tool("delete", relay.url, unique + "-d*", "-v", version, stdin="y\n")
    assert result.returncode == 0, result.stderr
    assert result.stdout == HEADER_LINE + "".join(
        unique + s + "\n" for s in ("-d1", "-d10", "-d9")) + QUESTION_LINE + "Deleted 3 indices\n"
    assert not any(server.exists(n) for n in names)
    assert server.exists(keep)
    assert [(m, p) for m, p, _ in relay.changes()] == [("DELETE", "/" + unique + "-d*")]


@pytest.mark.parametrize("answer", ["Y", "yes", "YES", "yEs"])
def test_delete_accepts_yes_in_any_case(tool, target, unique, answer):
    server, version = target, target.version
    name = create(server, unique + "-d")
    result = tool("rm", server.url, name, "-v", version, stdin=answer + "\n")
    assert result.returncode == 0, result.stderr
    assert result.stdout == HEADER_LINE + name + "\n" + QUESTION_LINE + "Deleted 1 index\n"
    assert not server.exists(name)


DECLINES = ["n\n", "N\n", "\n", " y\n", "y \n", "yes \n", "\tyes\n", "no\n", "yy\n", "ye\n"]


def test_delete_declined_deletes_nothing(tool, target, relay, unique):
    server, version = target, target.version
    names = [create(server, unique + "-d" + s) for s in ("2", "1")]
    prompt = HEADER_LINE + "%s-d1\n%s-d2\n" % (unique, unique) + QUESTION_LINE
    for answer in DECLINES:
        result = tool("delete", relay.url, unique + "-d*", "-v", version, stdin=answer)
        assert result.returncode == 0, (answer, result.stderr)
        assert result.stdout == prompt + "Deletion cancelled\n", answer
    # end of input at the question is a failure
    result = tool("delete", relay.url, unique + "-d*", "-v", version, stdin="")
    assert result.returncode == 1
    assert result.stdout == prompt
    assert result.stderr != ""
    assert all(server.exists(n) for n in names)
    assert relay.changes() == []


@pytest.mark.parametrize("answer", ["n", "y"])
def test_delete_empty_match_still_asks(tool, target, relay, unique, answer):
    version = target.version
    result = tool("delete", relay.url, unique + "none*", "-v", version, stdin=answer + "\n")
    assert result.returncode == 0, result.stderr
    assert result.stdout == HEADER_LINE + QUESTION_LINE + ("Deletion cancelled\n" if answer == "n" else
                                                              "Deleted 0 indices\n")
    expected = [("DELETE", "/" + unique + "none*")] if answer == "y" else []
    assert [(m, p) for m, p, _ in relay.changes()] == expected


def test_delete_sends_the_filter_not_the_listed_names(target, unique):
    """An index that comes to match while the question waits goes with the others."""
    server, version = target, target.version
    create(server, unique + "-early")
    process = subprocess.Popen([BINARY, "delete", server.url, unique + "-*", "-v", version], stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        shown = [process.stdout.readline() for _ in range(3)]
        assert shown == [HEADER_LINE, unique + "-early\n", QUESTION_LINE]
        create(server, unique + "-late")
        out, err = process.communicate("y\n", timeout=120)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    assert process.returncode == 0, err
    # The count is of the indices the operator confirmed.
    assert out == "Deleted 1 index\n"
    assert not server.exists(unique + "-early")
    assert not server.exists(unique + "-late")



def test_delete_lists_exactly_what_its_filter_deletes(tool, target, unique):
    """A closed index goes with the filter, so it is shown; a hidden one (a
    version 7 feature) stays, so it is not."""
    server, version = target, target.version
    open_index, closed = create(server, unique + "-open"), create(server, unique + "-closed")
    server.ok("GET", "/_cluster/health/%s?wait_for_status=yellow&timeout=60s" % closed)  # closed once it has started
    server.ok("POST", "/%s/_close" % closed)
    hidden = create(server, unique + "-hidden", settings={"index.hidden": True}) if server.generation == 7 else None
    result = tool("delete", server.url, unique + "-*", "-v", version, stdin="y\n")
    assert result.returncode == 0, result.stderr
    assert result.stdout == HEADER_LINE + "%s\n%s\n" % (closed, open_index) + QUESTION_LINE + "Deleted 2 indices\n"
    assert not server.exists(open_index) and not server.exists(closed)
    if hidden:
        assert server.exists(hidden)

# ---------------------------------------------------------------- get_setting

def test_get_setting_prints_sorted_values(tool, target, unique):
    server, version = target, target.version
    for suffix, count in (("-s9", 2), ("-s10", 1), ("-s1", 0)):
        create(server, unique + suffix, replicas=count)
    create(server, unique + "-other", replicas=1)
    result = tool("get_setting", server.url, "number_of_replicas", "-v", version, "-f", unique + "-s*")
    assert result.returncode == 0, result.stderr
    names = [unique + s for s in ("-s1", "-s10", "-s9")]
    assert result.stdout == "".join("%s %s\n" % (n, replicas(server, n)) for n in names)
    assert result.stdout == "%s-s1 0\n%s-s10 1\n%s-s9 2\n" % (unique, unique, unique)


def test_get_setting_looks_the_name_up_as_one_key(tool, target, unique):
    server, version = target, target.version
    create(server, unique + "-a")
    create(server, unique + "-b")
    for setting in ("index.number_of_replicas", "version.created", "no_such_setting"):
        result = tool("get", server.url, setting, "-v", version, "-f", unique + "-*")
        assert result.returncode == 1, setting
        assert result.stdout == "", setting
        assert setting in result.stderr


def test_get_setting_stops_at_the_first_index_without_it(tool, target, unique):
    server, version = target, target.version
    first = unique + "-m1"
    create(server, first, settings={"refresh_interval": "7s"})
    create(server, unique + "-m2")
    result = tool("get", server.url, "refresh_interval", "-v", version, "-f", unique + "-m*")
    assert result.returncode == 1
    assert result.stdout == "%s 7s\n" % first
    assert "refresh_interval" in result.stderr


def test_get_setting_empty_match_prints_nothing(tool, target, unique):
    server, version = target, target.version
    result = tool("get", server.url, "number_of_replicas", "-v", version, "-f", unique + "none*")
    assert result.returncode == 0, result.stderr
    assert result.stdout == ""


# ---------------------------------------------------------------- set_setting

def set_prompt(setting, value, names):
    return ('"%s" will be set to "%s" for the following indices\n' % (setting, value)
            + "".join(name + "\n" for name in names) + SET_QUESTION_LINE)


def test_set_setting_prompt_and_change_of_all_matching(tool, target, relay, unique):
    server, version = target, target.version
    names = [create(server, unique + "-r" + s, replicas=1) for s in ("9", "10", "1")]
    other = create(server, unique + "-other", replicas=1)
    result = tool("set_setting", relay.url, "number_of_replicas", "0", "-v", version, "-f", unique + "-r*",
                  stdin="y\n")
    assert result.returncode == 0, result.stderr
    assert result.stdout == set_prompt("number_of_replicas", "0", sorted(names)) + (
        'Set "number_of_replicas" to "0" on 3 indices\n')
    assert sorted(names) == [unique + s for s in ("-r1", "-r10", "-r9")]
    assert [replicas(server, n) for n in names] == ["0", "0", "0"]
    assert replicas(server, other) == "1"
    changes = relay.changes()
    assert [(m, p) for m, p, _ in changes] == [("PUT", "/%s-r*/_settings" % unique)]
    assert json.loads(changes[0][2]) == {"index.number_of_replicas": "0"}


@pytest.mark.parametrize("answer", ["Y", "yEs"])
def test_set_setting_accepts_yes_in_any_case(tool, target, unique, answer):
    server, version = target, target.version
    name = create(server, unique + "-r", replicas=1)
    result = tool("set", server.url, "number_of_replicas", "0", "-v", version, "-f", name, stdin=answer + "\n")
    assert result.returncode == 0, result.stderr
    assert result.stdout.endswith('\nSet "number_of_replicas" to "0" on 1 index\n'), result.stdout
    assert replicas(server, name) == "0"


def test_set_setting_declined_changes_nothing(tool, target, relay, unique):
    server, version = target, target.version
    names = [create(server, unique + "-r" + s, replicas=1) for s in ("2", "1")]
    prompt = set_prompt("number_of_replicas", "0", sorted(names))
    for answer in DECLINES:
        result = tool("set", relay.url, "number_of_replicas", "0", "-v", version, "-f", unique + "-r*", stdin=answer)
        assert result.returncode == 1, answer
        assert result.stdout == prompt, answer
        assert OPERATION_CANCELLED in result.stderr, answer
    # end of input at the question is a failure too
    result = tool("set", relay.url, "number_of_replicas", "0", "-v", version, "-f", unique + "-r*", stdin="")
    assert result.returncode == 1
    assert result.stdout == prompt
    assert result.stderr != ""
    assert [replicas(server, n) for n in names] == ["1", "1"]
    assert relay.changes() == []


def test_set_setting_refused_value_reports_the_server_reason(tool, target, unique):
    server, version = target, target.version
    name = create(server, unique + "-r", replicas=1)
    status, answer = server.request("PUT", "/%s/_settings" % name, {"index.number_of_replicas": "abc"})
    assert status == 400
    reason = answer["error"]["reason"]
    result = tool("set", server.url, "number_of_replicas", "abc", "-v", version, "-f", unique + "-r*", stdin="y\n")
    assert result.returncode == 1
    assert result.stdout == set_prompt("number_of_replicas", "abc", [name])
    assert reason in result.stderr
    assert replicas(server, name) == "1"


def test_set_setting_empty_value_and_empty_match_still_ask(tool, target, relay, unique):
    version = target.version
    result = tool("set", relay.url, "refresh_interval", "", "-v", version, "-f", unique + "none*", stdin="n\n")
    assert result.returncode == 1
    assert result.stdout == set_prompt("refresh_interval", "", [])
    assert OPERATION_CANCELLED in result.stderr
    relay.forget()
    result = tool("set", relay.url, "refresh_interval", "", "-v", version, "-f", unique + "none*", stdin="y\n")
    # The server refuses settings for a pattern that matches nothing: no line says they were set.
    assert result.stdout == set_prompt("refresh_interval", "", []), result
    changes = relay.changes()
    assert [(m, p) for m, p, _ in changes] == [("PUT", "/%s/_settings" % (unique + "none*"))]
    assert json.loads(changes[0][2]) == {"index.refresh_interval": ""}


# ---------------------------------------------------------------- filters that try to leave the index path

# Index expressions that would reach another endpoint if they were put in a
# URL path as they are, tried with each command that takes a filter.
ESCAPES = [
    ("document-query", "{victim}/{type}/{id}?"),
    ("document", "{victim}/{type}/{id}"),
    ("fragment", "{victim}#x"),
    ("query", "{victim}?x="),
    ("parents-to-cluster-settings", "{u}x/../../_cluster/settings"),
    ("search-query", "{u}x/_search?q="),
]
ALL_FILTER_COMMANDS = ("list", "get_setting", "delete")


def escape_row(name, generation, expression, commands, words, stdin="y\n"):
    return pytest.param(generation, expression, commands, words, stdin, id="%s-es%d" % (name, generation))


ESCAPE_ROWS = [escape_row(name, generation, expression, ALL_FILTER_COMMANDS, ["{expression}"])
               for generation in (7, 2) for name, expression in ESCAPES] + [
    escape_row("parent-segments", 7, "x/../{victim}", ("delete",), ["index_not_found"]),
    escape_row("settings-query-and-fragment", 7, "{victim}/_settings?x#y", ("list",), ["index_not_found"]),
    escape_row("parent-setting", 7, "../{victim}", ("get_setting",), ["index_not_found"]),
    escape_row("dot-dot-list", 7, "..", ("list",), ["'..'"]),
    escape_row("dot-dot-delete", 7, "..", ("delete",), ["'..'"], stdin="n\n"),
    escape_row("dot-get-setting", 7, ".", ("get_setting",), ["'.'"]),
    escape_row("dot-set-setting", 7, ".", ("set_setting",), ["'.'"], stdin="n\n"),
]


def filter_command(command, server, expression):
    """The command line of `command` with `expression` as its index filter."""
    before = {"list": [], "get_setting": ["number_of_replicas"], "set_setting": ["number_of_replicas", "1"]}
    if command == "delete":
        return ["delete", server.url, expression, "-v", server.version]
    return [command, server.url, *before[command], "-v", server.version, "-f", expression]


@pytest.mark.parametrize("generation, expression, commands, words, stdin", ESCAPE_ROWS)
def test_filters_cannot_leave_the_index_path(tool, es2, es7, unique, generation, expression, commands, words, stdin):
    server = es7 if generation == 7 else es2
    victim = server.create_index(unique + "victim", docs=[{"field": 1}])
    doc_id = server.ok("POST", "/%s/_search" % victim, {})["hits"]["hits"][0]["_id"]
    expression = expression.format(victim=victim, u=unique, id=doc_id, type="_doc" if generation == 7 else "doc")
    for command in commands:
        result = tool(*filter_command(command, server, expression), stdin=stdin)
        assert result.returncode == 1, (command, expression, result.stdout)
        assert result.stdout == "", (command, expression)
        message = result.stderr.splitlines()[-1] if result.stderr else ""
        assert message and not message.startswith("morvane_tool"), (command, result.stderr)
        for word in words:
            assert word.format(expression=expression) in result.stderr, (command, expression, result.stderr)
    assert server.exists(victim), expression
    assert server.count(victim) == 1, expression
    assert replicas(server, victim) == "0", expression
