"""Command line of morvane_tool: root and subcommand help, usage errors,
client construction failures, flag values, failed output and the subcommand
aliases."""

import os
import re
import subprocess

import pytest

from helpers import (BIG, BINARY, ROOT, DELETE_HEADER, DELETE_QUESTION, OPERATION_CANCELLED, SET_QUESTION, TOO_BIG,
                     UNREACHABLE, UNSUPPORTED_VERSION, console_lines, progress_bytes, samples)

DESCRIPTION = ("Command line utility for migrating Morvane Elastic Search Indices "
               "from Elastic Search 2 to Elastic Search 7")

# name, alias, summary, in the order of the root help
SUBCOMMANDS = [
    ("info", None, "Print the Elastic Search instance info"),
    ("list", "ls", "List indices"),
    ("migrate", None, "Migrate data from one instance to another"),
    ("delete", "rm", "Delete indices"),
    ("read_test", None, "Test the maximum data read speed of the historian"),
    ("get_setting", "get", "Get the value of an index setting"),
    ("set_setting", "set", "Set the value of an index setting"),
    ("verify", None, "Verify that a migration is complete"),
]

HOST_HELP = "The URL of the Elastic Search instance to query"
VERSION_HELP = "The version of Morvane that is being queried (2 or 3) Default: 3"
FILTER_HELP = "Index name filter to apply. Default: *"
SETTING_HELP = "The name of the setting to get the value of"

CONNECTION_OPTIONS = [
    ("request_timeout", "Timeout (in seconds) for requests to the Elastic instance"),
    ("retry_on_timeout", "Whether a request timeout should cause a retry"),
    ("max_retries", "Maximum number of times to retry a request on failure"),
    ("basic_username", "Username to use for basic authentication with elastic instance"),
    ("basic_password", "Password to use for basic authentication with elastic instance"),
    ("bearer_auth", "Bearer authentication to use with elastic instance"),
]


def connection(prefix=""):
    return [(["--" + prefix + name], text) for name, text in CONNECTION_OPTIONS]


REPORT_HELP = "Write a JSON report of the run to this file"

# The arguments migrate and verify share, in help order.
MIGRATION_ARGUMENTS = [
    (["source_host"], "The URL of the source Elastic Search instance"),
    (["destination_host"], "The URL of the destination Elastic Search instance"),
    (["-t", "--tag_index_name"], 'The name of the tag definition index. Default: "edge.morvanetags"'),
    (["-a", "--annotation_index_name"],
     'The name used for annotation indices. Default: "edge.morvaneannotations"'),
    (["-d", "--data_index_name"], 'The name used for data indices. Default: "edge.morvane"'),
    (["--new_tag_index_name"],
     "Index name filter to apply to find the tag definition index. Default\t"
     "the original name is preserved"),
    (["--skip_data"], "Skip tag data migration"),
    (["--skip_tags"], "Skip tag definition migration"),
    (["--skip_annotations"], "Skip annotation migration"),
]

# subcommand -> (description, [(spellings, help text or None)] in help order)
HELP = {
    "info": ("Print the Elastic Search instance info",
             [(["host"], HOST_HELP), (["-v", "--version"], VERSION_HELP)] + connection()),
    "list": ("List indices available on an Elastic Search instance",
             [(["host"], HOST_HELP), (["-v", "--version"], VERSION_HELP), (["-f", "--filter"], FILTER_HELP),
              (["-a", "--aliases"], None)] + connection()),
    "migrate": ("Migrate data from one instance to another",
                MIGRATION_ARGUMENTS
                + [(["--source_version"], "The version of source Morvane instance (2 or 3) Default: 2"),
                   (["--destination_version"], "The version of destination Morvane instance (2 or 3) Default: 3"),
                   (["-n", "--batch_size"], "The number of documents to index per batch. Default: 1024"),
                   (["--number_of_shards"],
                    "The number of shards to use for indices created on the target instance. Default: Use source value"),
                   (["--number_of_replicas"],
                    "The number of replicas to use for indices created on the target instance. "
                    "Default: Use source value"),
                   (["--report"], REPORT_HELP)]
                + connection("source_") + connection("destination_")),
    "delete": ("Delete indices available on an Elastic Search instance",
               [(["host"], HOST_HELP), (["filter"], "The filter matching indices to be deleted"),
                (["-v", "--version"], "The version of Elastic Search that is being queried (2 or 3) Default: 3")]
               + connection()),
    "read_test": ("Test the maximum data read speed of the historian",
                  [(["host"], "The URL of the source Elastic Search instance"),
                   (["-d", "--data_index_name"], 'The name used for data indices. Default: "edge.morvane"'),
                   (["-v", "--version"], "The version of source Morvane instance (2 or 3) Default: 3")]
                  + connection()),
    "get_setting": ("Get the value of an index setting",
                    [(["host"], HOST_HELP), (["setting"], SETTING_HELP), (["-v", "--version"], VERSION_HELP),
                     (["-f", "--filter"], FILTER_HELP)] + connection()),
    "set_setting": ("Set the value of an index setting",
                    [(["host"], HOST_HELP), (["setting"], SETTING_HELP),
                     (["value"], "The value to set the setting to"), (["-v", "--version"], VERSION_HELP),
                     (["-f", "--filter"], FILTER_HELP)] + connection()),
    "verify": ("Verify that a migration is complete",
               MIGRATION_ARGUMENTS
               + [(["--content"], "Also compare every document's content, not only the counts"),
                  (["--report"], REPORT_HELP)]
               + connection("source_") + connection("destination_")),
}


def word(spelling):
    """A pattern for one argument spelling that does not match inside a longer one."""
    return re.compile(r"(?<![\w-])" + re.escape(spelling) + r"(?![\w-])")


def find_in_order(text, items, start=0):
    """Asserts each item (pattern or literal) occurs after the previous one; returns the end."""
    position = start
    for item in items:
        if isinstance(item, str):
            found = text.find(item, position)
            assert found >= 0, "%r not found after position %d in:\n%s" % (item, position, text)
            position = found + len(item)
        else:
            match = item.search(text, position)
            assert match, "%r not found after position %d in:\n%s" % (item.pattern, position, text)
            position = match.end()
    return position


@pytest.mark.parametrize("flag", ["-h", "--help"])
def test_root_help_shows_description_subcommands_in_order_and_epilog(tool, flag):
    result = tool(flag)
    assert result.returncode == 0
    assert result.stderr == ""
    out = result.stdout
    assert out.lstrip().startswith(DESCRIPTION)
    lines = out.splitlines()
    title = [i for i, line in enumerate(lines) if line.strip().rstrip(":") == "subcommands"]
    assert len(title) == 1, out
    rows = []
    for name, alias, summary in SUBCOMMANDS:
        names = re.escape(name) + (r",\s*" + re.escape(alias) if alias else "")
        pattern = re.compile(r"^\s*" + names + r"\s+" + re.escape(summary) + r"\s*$")
        matching = [i for i, line in enumerate(lines) if pattern.match(line)]
        assert len(matching) == 1, (name, out)
        rows.append(matching[0])
    assert title[0] < rows[0]
    assert rows == sorted(rows)
    epilog = [i for i, line in enumerate(lines) if line.startswith("Documentation: ")]
    assert len(epilog) == 1 and epilog[0] > rows[-1], out
    assert len(lines[epilog[0]]) > len("Documentation: ")


@pytest.mark.parametrize("name", list(HELP))
def test_subcommand_help_lists_own_arguments_then_connection_options(tool, name):
    description, arguments = HELP[name]
    result = tool(name, "--help")
    assert result.returncode == 0
    assert result.stderr == ""
    out = result.stdout
    assert out.lstrip().startswith(description)
    position = out.index(description) + len(description)
    for spellings, help_text in arguments:
        position = find_in_order(out, [word(s) for s in spellings], position)
        if help_text is not None:
            position = find_in_order(out, [help_text], position)
        else:
            # listed without a description: only blank space up to the next option
            following = word("--request_timeout").search(out, position)
            assert following and out[position:following.start()].strip() == "", out
    assert "Documentation" not in out, out  # the epilog belongs to the root help


def test_help_of_an_alias_is_the_help_of_its_subcommand(tool):
    for name, alias, _ in SUBCOMMANDS:
        if alias:
            result = tool(alias, "-h")
            assert result.returncode == 0
            assert result.stdout.lstrip().startswith(HELP[name][0])
            find_in_order(result.stdout, [HELP[name][1][-1][1]])


# (arguments, a text the message must hold to name the fault)
USAGE_ERRORS = [
    pytest.param([], None, id="no-arguments"),
    pytest.param(["bogus", UNREACHABLE], None, id="unknown-subcommand"),
    pytest.param(["info"], "host", id="missing-host"),
    pytest.param(["delete", UNREACHABLE], "filter", id="delete-missing-filter"),
    pytest.param(["set_setting", UNREACHABLE, "number_of_replicas"], "value", id="set-missing-value"),
    pytest.param(["migrate", UNREACHABLE], "destination_host", id="migrate-missing-destination"),
    pytest.param(["verify", UNREACHABLE], "destination_host", id="verify-missing-destination"),
    pytest.param(["verify", UNREACHABLE, UNREACHABLE, "-n", "5"], "-n", id="verify-has-no-batch-size"),
    pytest.param(["info", UNREACHABLE, "--bogus"], "--bogus", id="unknown-option"),
    pytest.param(["info", UNREACHABLE, "extra"], "extra", id="extra-positional"),
    pytest.param(["list", UNREACHABLE, "-f"], "--filter", id="option-without-value"),
    pytest.param(["list", UNREACHABLE, "--source_basic_username", "u"], "--source_basic_username",
                 id="prefixed-option-outside-migrate"),
    pytest.param(["info", UNREACHABLE, "-v", "four"], "four", id="version-text"),
    pytest.param(["info", UNREACHABLE, "--version", "2.0"], "2.0", id="version-real"),
    pytest.param(["info", UNREACHABLE, "--request_timeout", "abc"], "abc", id="timeout-text"),
    pytest.param(["info", UNREACHABLE, "--max_retries", "1.5"], "1.5", id="retries-real"),
    pytest.param(["info", UNREACHABLE, "--max_retries", "99999999999999999999"], "99999999999999999999",
                 id="retries-beyond-64-bits"),
    pytest.param(["list", UNREACHABLE, "-v", "18446744073709551616"], "18446744073709551616",
                 id="version-beyond-64-bits"),
    pytest.param(["migrate", UNREACHABLE, UNREACHABLE, "--source_version", "two"], "two",
                 id="migrate-source-version-text"),
    pytest.param(["migrate", UNREACHABLE, UNREACHABLE, "-n", "many"], "many", id="migrate-batch-size-text"),
    pytest.param(["list", UNREACHABLE, "--aliases=maybe"], "--aliases: 'maybe'", id="flag-value-unknown"),
    pytest.param(["info", UNREACHABLE, "--retry_on_timeout=2"], "--retry_on_timeout: '2'", id="flag-value-two"),
    pytest.param(["migrate", UNREACHABLE, UNREACHABLE, "--skip_data", "--skip_data=nope"], "--skip_data: 'nope'",
                 id="flag-value-last-unknown"),
    pytest.param(["migrate", UNREACHABLE, UNREACHABLE, "--destination_retry_on_timeout=enable"],
                 "--destination_retry_on_timeout: 'enable'", id="flag-value-prefixed"),
]


@pytest.mark.parametrize("args, named", USAGE_ERRORS)
def test_usage_error_exits_2_with_message_on_stderr_only(tool, args, named):
    result = tool(*args)
    assert result.returncode == 2, result.stderr
    assert result.stdout == ""
    assert "usage" in result.stderr.lower()
    if named is not None:
        assert named in result.stderr


# A slip of the keyboard: the error, last on standard error, says what was
# probably meant; a word too far from every name gets no guess.
NEAR_MISSES = [
    (["migrat", UNREACHABLE], "Unknown subcommand 'migrat': did you mean 'migrate'?"),
    (["verfy"], "Unknown subcommand 'verfy': did you mean 'verify'?"),
    (["read-test", UNREACHABLE], "Unknown subcommand 'read-test': did you mean 'read_test'?"),
    (["copy", UNREACHABLE], "Unknown subcommand 'copy'"),
    (["migrate", "--dry-run", UNREACHABLE, UNREACHABLE],
     "The following argument was not expected: --dry-run: did you mean '--dry_run'?"),
    # the value after the unknown option is taken as a positional: the words
    # left over are named in the order they were typed
    (["migrate", "--batchsize", "5000", UNREACHABLE, UNREACHABLE],
     "The following arguments were not expected: --batchsize %s: did you mean '--batch_size'?" % UNREACHABLE),
    (["list", UNREACHABLE, "--filtre=x*"], "The following argument was not expected: --filtre=x*: "
                                          "did you mean '--filter'?"),
    (["info", UNREACHABLE, "--bogus"], "The following argument was not expected: --bogus"),
]


@pytest.mark.parametrize("args, last_line", NEAR_MISSES, ids=[" ".join(a[:2]) for a, _ in NEAR_MISSES])
def test_a_usage_error_ends_with_what_was_probably_meant(tool, args, last_line):
    result = tool(*args)
    assert result.returncode == 2, result
    assert result.stdout == ""
    assert "usage" in result.stderr.lower()
    assert result.stderr.splitlines()[-1] == "morvane_tool: error: " + last_line


NO_TOOL_VERSION = ("morvane_tool: error: The following argument was not expected: --version: the tool has no option "
                   "that prints its own version; every --report file, the man page (man morvane_tool) and the package "
                   "(dpkg -s morvane-tool) show it")


@pytest.mark.parametrize("args", [["--version"], ["--version", "info", UNREACHABLE], ["--version=2", "list", UNREACHABLE]],
                         ids=["alone", "before-info", "with-a-value"])
def test_the_root_takes_no_version_option(tool, args):
    result = tool(*args)
    assert (result.returncode, result.stdout) == (2, "")
    assert result.stderr.splitlines()[-1] == NO_TOOL_VERSION
    assert "Usage: morvane_tool " in result.stderr
    root_options = tool("--help").stdout.split("Options:")[1].split("subcommands:")[0]
    assert root_options.split() == ["-h,--help", "Print", "this", "help", "message", "and", "exit"]


def test_unknown_subcommand_message_names_the_word(tool):
    result = tool("bogus", UNREACHABLE)
    assert result.returncode == 2
    assert "bogus" in result.stderr


@pytest.mark.parametrize("name, args", [("info", []), ("delete", ["x"])])
def test_usage_error_shows_the_same_usage_as_the_help(tool, name, args):
    usage = [line for line in tool(name, "-h").stdout.splitlines() if "usage" in line.lower()]
    assert usage and "morvane_tool" in usage[0]
    result = tool(name, *args, "--bogus")
    assert result.returncode == 2
    assert usage[0] in result.stderr.splitlines()


PAIRING = "Username and password must be defined for basic auth"

RUN_FAILURES = [
    pytest.param(["info", UNREACHABLE, "--basic_username", "u"], PAIRING, id="lone-username"),
    pytest.param(["info", UNREACHABLE, "--basic_password", "p"], PAIRING, id="lone-password"),
    pytest.param(["info", UNREACHABLE, "--basic_username", ""], PAIRING, id="lone-empty-username"),
    pytest.param(["info", UNREACHABLE, "--basic_username", "u", "-v", "4"], PAIRING, id="lone-username-v4"),
    pytest.param(["info", UNREACHABLE, "--basic_password", "p", "-v", "4"], PAIRING, id="lone-password-v4"),
    pytest.param(["list", UNREACHABLE, "--basic_password", "p", "--bearer_auth", "b"], PAIRING,
                 id="lone-password-with-bearer"),
    pytest.param(["verify", UNREACHABLE, UNREACHABLE, "--destination_basic_username", "u"], PAIRING,
                 id="verify-lone-destination-username"),
    pytest.param(["verify", UNREACHABLE, UNREACHABLE, "-d", ""],
                 "The data index name (-d/--data_index_name) is empty", id="verify-empty-data-name"),
    pytest.param(["verify", UNREACHABLE, UNREACHABLE, "-a", "", "--skip_data"],
                 "The annotation index name (-a/--annotation_index_name) is empty", id="verify-empty-annotation-name"),
]


@pytest.mark.parametrize("args, message", RUN_FAILURES)
def test_client_construction_failure_exits_1_with_message(tool, args, message):
    result = tool(*args, stdin="y\n")
    assert result.returncode == 1
    assert result.stdout == ""
    assert message in result.stderr
    # refused before any request: nothing about the unreachable server
    assert "127.0.0.1:1" not in result.stderr
    if message == PAIRING:
        assert UNSUPPORTED_VERSION not in result.stderr
        # the next line names the side and the half that is missing
        lines = result.stderr.splitlines()
        given_alone = next(arg for arg in args if "basic_" in arg)
        assert lines[lines.index(PAIRING) + 1] == MISSING_HALF[given_alone]


# The line after the pairing failure, by the option that was given alone.
MISSING_HALF = {
    "--basic_username": "--basic_username is given without --basic_password",
    "--basic_password": "--basic_password is given without --basic_username",
    "--destination_basic_username":
        "For the destination, --destination_basic_username is given without --destination_basic_password",
}


# ---- unsupported versions ---------------------------------------------------------

MIGRATE = ["migrate", "{es2}", "{es7}", "-t", "{tags}", "-a", "{annotations}", "-d", "{data}"]


def version_row(name, args, status, message):
    return pytest.param(args, status, message, id=name)


VERSION_ROWS = [
    version_row("info-v4", ["info", UNREACHABLE, "-v", "4"], 1, UNSUPPORTED_VERSION + "4"),
    version_row("list-v0", ["list", UNREACHABLE, "--version", "0"], 1, UNSUPPORTED_VERSION + "0"),
    version_row("read-test-v-1", ["read_test", UNREACHABLE, "-v", "-1"], 1, UNSUPPORTED_VERSION + "-1"),
    version_row("get-v7", ["get_setting", UNREACHABLE, "number_of_replicas", "-v", "7"], 1, UNSUPPORTED_VERSION + "7"),
    version_row("info-negative", ["info", "{es7}", "-v", "-1"], 1, UNSUPPORTED_VERSION + "-1"),
    version_row("list-huge", ["list", "{es7}", "-v", BIG], 1, UNSUPPORTED_VERSION + BIG),
    version_row("delete-overflow", ["delete", "{es7}", "{keep}", "-v", TOO_BIG], 2, "not a whole number"),
    version_row("migrate-source-3", MIGRATE + ["--source_version", "3"], 1,
                "Unsupported source version, source Morvane version must be 2"),
    version_row("migrate-source-3-destination-2", MIGRATE + ["--source_version", "3", "--destination_version", "2"],
                1, "Unsupported source version, source Morvane version must be 2"),
    version_row("migrate-destination-2", MIGRATE + ["--destination_version", "2"], 1,
                "Unsupported destination version, destination Morvane version must be 3"),
    version_row("migrate-source-huge", MIGRATE + ["--source_version", BIG], 1, "Unsupported source version"),
    version_row("migrate-destination-negative", MIGRATE + ["--destination_version", "-3"], 1,
                "Unsupported destination version"),
]


def index_state(servers, prefix):
    """Every index under the prefix on the servers: documents and replicas."""
    return {(server.generation, name): (server.count(name), server.shards_and_replicas(name))
            for server in servers for name in server.indices(prefix + "*")}


@pytest.mark.parametrize("args, status, message", VERSION_ROWS)
def test_an_unsupported_version_is_refused_and_changes_nothing(tool, es2, es7, unique, names, cwd, args, status,
                                                               message):
    es2.create_index(names.tags, docs=[{"name": "a"}])
    es2.create_index(names.datum("x"), docs=samples(1))
    es7.create_index(unique + "-keep", docs=[{"n": 1}])
    values = {"es2": es2.url, "es7": es7.url, "keep": unique + "-keep", "tags": names.tags,
              "annotations": names.annotations, "data": names.data}
    before = index_state((es2, es7), unique)

    result = tool(*[a.format(**values) for a in args], stdin="y\n", cwd=cwd)

    assert result.returncode == status, result
    if status == 1:
        # A run failure, told on the last line; a migration has echoed its arguments and no more.
        assert message in result.stderr.splitlines()[-1], result.stderr
        assert console_lines(result.stdout) == ([result.stdout.splitlines()[0]] if args[0] == "migrate" else [])
        if args[0] == "migrate":
            assert result.stdout.startswith("Arguments:") and names.data in result.stdout, result.stdout
    else:
        assert message in result.stderr, result.stderr
    if UNREACHABLE in args:  # refused before any request: nothing about the unreachable server
        assert UNREACHABLE.split("//")[1] not in result.stderr
    assert index_state((es2, es7), unique) == before
    assert progress_bytes(cwd) is None


def test_empty_username_and_password_are_given_not_absent(tool, es7):
    result = tool("info", es7.url, "--basic_username", "", "--basic_password", "")
    assert result.returncode == 0, result.stderr
    assert result.stdout.count("\n") == 1


def test_connection_options_are_accepted(tool, es7, es2):
    for server, version in ((es7, "3"), (es2, "2")):
        result = tool("info", server.url, "-v", version, "--request_timeout", "30", "--retry_on_timeout",
                      "--max_retries", "0")
        assert result.returncode == 0, result.stderr
        assert result.stdout.count("\n") == 1


@pytest.mark.parametrize("flag, shows_aliases", [
    ("-a", True), ("--aliases", True), ("--aliases=true", True), ("--aliases=YES", True), ("--aliases=1", True),
    ("--aliases=false", False), ("--aliases=Off", False), ("--aliases=no", False), ("--aliases=0", False),
])
def test_list_aliases_flag_takes_its_value(tool, es7, unique, flag, shows_aliases):
    es7.create_index(unique + "-a", aliases={unique + "-alias": {}})
    result = tool("list", es7.url, "-f", unique + "*", flag)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "%s-a%s\n" % (unique, " %s-alias" % unique if shows_aliases else "")


# Output that cannot be written: a full device, or a pipe whose reader is gone.
OUTPUT_TARGETS = [("/dev/full", "No space left on device"), ("closed pipe", "Broken pipe")]


@pytest.mark.parametrize("target, reason", OUTPUT_TARGETS, ids=[t for t, _ in OUTPUT_TARGETS])
@pytest.mark.parametrize("args", [["info", "{es7}"], ["list", "{es7}", "-f", "{u}*"], ["--help"],
                                  ["get_setting", "{es7}", "number_of_replicas", "-f", "{u}*"]],
                         ids=["info", "list", "help", "get-setting"])
def test_output_that_cannot_be_written_is_a_run_failure(es7, unique, args, target, reason):
    es7.create_index(unique + "-out")
    command = [BINARY] + [a.format(es7=es7.url, u=unique) for a in args]
    if target == "/dev/full":
        with open("/dev/full", "w") as out:
            result = subprocess.run(command, stdout=out, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True,
                                    timeout=60)
    else:
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            result = subprocess.run(command, stdout=write_end, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                    text=True, timeout=60)
        finally:
            os.close(write_end)
    assert result.returncode == 1, result
    assert result.stderr == "Cannot write to standard output: %s\n" % reason


def test_run_failure_prints_the_message_alone(tool):
    result = tool("info", UNREACHABLE, "--max_retries", "0")
    assert result.returncode == 1
    assert re.fullmatch(r"info on %s failed: [^\n]*Couldn't connect to server \(1 attempt over \d+\.\d s\)\n"
                        % re.escape(UNREACHABLE),
                        result.stderr), result.stderr


# ---- aliases ----------------------------------------------------------------------

def alias_row(full, short, generation, args, stdin, status, stdout, left):
    """`stdout` is what the run prints (a beginning when it ends with "..."),
    `left` the replicas of each index of the test afterwards."""
    return pytest.param(full, short, generation, args, stdin, status, stdout, left,
                        id="%s-%s-es%d%s" % (full, short, generation, "-" + stdin.strip() if stdin else ""))


PROMPT = DELETE_HEADER + "\n{u}-a\n{u}-b\n" + DELETE_QUESTION + "\n"
SET_PROMPT = '"number_of_replicas" will be set to "0" for the following indices\n{u}-b\n' + SET_QUESTION + "\n"

ALIAS_ROWS = [
    alias_row("list", "ls", generation, ["-f", "{u}*", "-a"], "", 0, "{u}-a {u}-alias\n{u}-b\n", [0, 1])
    for generation in (7, 2)] + [
    alias_row("get_setting", "get", generation, ["number_of_replicas", "-f", "{u}*"], "", 0, "{u}-a 0\n{u}-b 1\n",
              [0, 1]) for generation in (7, 2)] + [
    alias_row("delete", "rm", 7, ["{u}-*"], "n\n", 0, PROMPT + "Deletion cancelled\n", [0, 1]),
    alias_row("delete", "rm", 7, ["{u}-*"], "y\n", 0, PROMPT + "Deleted 2 indices\n", [None, None]),
    alias_row("set_setting", "set", 7, ["number_of_replicas", "0", "-f", "{u}-b"], "n\n", 1, SET_PROMPT, [0, 1]),
    alias_row("set_setting", "set", 7, ["number_of_replicas", "0", "-f", "{u}-b"], "y\n", 0,
              SET_PROMPT + "...", [0, 0]),
]


@pytest.mark.parametrize("full, short, generation, args, stdin, status, stdout, left", ALIAS_ROWS)
def test_an_alias_behaves_as_its_subcommand(tool, es2, es7, unique, full, short, generation, args, stdin, status,
                                            stdout, left):
    server = es7 if generation == 7 else es2
    indices = [unique + "-a", unique + "-b"]
    expected = stdout.format(u=unique)
    runs = {}
    for command in (full, short):
        # the same indices for each spelling
        server.delete(unique + "-*")
        server.create_index(indices[0], replicas=0, aliases={unique + "-alias": {}})
        server.create_index(indices[1], replicas=1)
        runs[command] = tool(command, server.url, *[a.format(u=unique) for a in args], "-v", server.version,
                             stdin=stdin)
        result = runs[command]
        assert result.returncode == status, (command, result)
        if expected.endswith("..."):
            assert result.stdout.startswith(expected[:-3]), (command, result.stdout)
        else:
            assert result.stdout == expected, (command, result.stdout)
        assert [server.shards_and_replicas(n)[1] if server.exists(n) else None for n in indices] == left, command
    assert runs[full].stdout == runs[short].stdout
    assert runs[full].stderr == runs[short].stderr
    if status:
        assert OPERATION_CANCELLED in runs[full].stderr
