"""The hints that follow a failure or a listing when an operator makes a
common mistake: https:// to a plain-HTTP server, Elasticsearch's transport
port, a server that cannot be reached, a family name that matches nothing
(in a migration and in a verify)."""

import re

import pytest

from helpers import (MIGRATING_HEADER, Historian, after_echo, created_indices, migrate, progress_lines, samples,
                     summary, workdir)

NO_TLS = " (the server does not speak TLS: use http://)"
TRANSPORT_PORT = " (this looks like Elasticsearch's transport port: use its HTTP port, in the 9200 range by default)"


def transport_address(server):
    """Where the server's transport port listens: its HTTP port + 100, as
    scripts/servers sets it up."""
    host, port = server.address.rsplit(":", 1)
    return "%s:%d" % (host, int(port) + 100)


@pytest.mark.parametrize("url, version, hint", [
    ("https://{es7}", 3, NO_TLS),
    ("https://{es2}", 2, NO_TLS),
    ("http://{es7_transport}", 3, TRANSPORT_PORT),
    ("http://{es2_transport}", 2, TRANSPORT_PORT),
], ids=["https-to-7", "https-to-2", "transport-port-7", "transport-port-2"])
def test_a_wrong_url_is_told_after_the_transport_error(es2, es7, tool, url, version, hint):
    url = url.format(es2=es2.address, es7=es7.address, es2_transport=transport_address(es2),
                     es7_transport=transport_address(es7))
    result = tool("info", url, "-v", version)
    assert result.returncode == 1, result
    assert result.stdout == ""
    message = result.stderr.rstrip("\n")
    assert message.startswith("info on %s failed: " % url), message
    assert message.endswith(hint), message
    assert message.count("\n") == 0 and len(message) > len("info on %s failed: " % url) + len(hint)


@pytest.mark.parametrize("url, retries, attempts, least", [
    ("http://127.0.0.1:9", 0, 1, 0.0),
    ("http://127.0.0.1:9", 2, 3, 0.3),
    ("http://127.0.0.1:9", 3, 4, 0.7),
    ("http://nosuchhost.invalid:9200", 1, 2, 0.1),
], ids=["refused-no-retry", "refused-two-retries", "refused-default-retries", "unknown-host"])
def test_an_unreachable_server_is_told_with_its_attempts(tool, url, retries, attempts, least):
    result = tool("info", url, "--max_retries", retries)
    assert result.returncode == 1, result
    found = re.fullmatch(r"info on %s failed: .+ \((\d+) attempts? over (\d+\.\d) s\)\n" % re.escape(url),
                         result.stderr)
    assert found, result.stderr
    assert int(found.group(1)) == attempts
    # The waits between attempts alone take this long.
    assert float(found.group(2)) >= least


def test_a_migration_to_an_unreachable_destination_is_told_with_its_attempts(names, cwd, tool):
    result = migrate(tool, names, cwd, "--destination_max_retries", 1,
                     destination="http://127.0.0.1:9")
    assert result.returncode == 1, result
    assert re.search(r"on http://127\.0\.0\.1:9 failed: .+ \(2 attempts over \d+\.\d s\)$", result.stderr.rstrip())


@pytest.mark.parametrize("annotations, data", [(False, True), (True, False), (False, False)],
                         ids=["no-annotations", "no-data", "neither"])
def test_a_family_that_matches_no_source_index_is_named(es2, es7, unique, cwd, names, tool, annotations, data):
    es2.create_index(names.tags, docs=[{"name": "a"}])
    present = []
    if annotations:
        present.append(es2.create_index(names.annotation("x"), docs=[{"text": "note"}]))
    if data:
        present.append(es2.create_index(names.datum("x"), docs=samples(2)))

    result = migrate(tool, names, cwd)
    assert result.returncode == 0, result
    empty = [family for family, there in ((names.annotations, annotations), (names.data, data)) if not there]
    told = [line for line in result.stderr.splitlines() if line.startswith("No index on ")]
    assert told == ['No index on %s ends with "%s": nothing to migrate for this family' % (names.source, family)
                    for family in empty]
    # The listing on standard output is unchanged: a header with no names.
    lines = after_echo(result)
    assert lines.count(MIGRATING_HEADER) == 2
    for family, there in ((names.annotations, annotations), (names.data, data)):
        if not there:
            assert not any(line.endswith(family) for line in lines[1:] if line != MIGRATING_HEADER)
    assert progress_lines(cwd) == present
    assert created_indices(es7, names) == sorted([names.tags] + present)
    assert summary(result)[:3] == (1 + len(present), 0, 1 + (1 if annotations else 0) + (2 if data else 0))


@pytest.mark.parametrize("annotations, data, skip_tags", [
    (False, True, False), (True, False, False), (False, False, False), (False, False, True),
], ids=["no-annotations", "no-data", "neither", "nothing-compared"])
def test_a_verify_names_the_family_that_matches_no_source_index(es2, es7, unique, cwd, names, tool, annotations, data,
                                                                skip_tags):
    es2.create_index(names.tags, docs=[{"name": "a"}])
    present = []
    if annotations:
        present.append(es2.create_index(names.annotation("x"), docs=[{"text": "note"}]))
    if data:
        present.append(es2.create_index(names.datum("x"), docs=samples(2)))
    assert migrate(tool, names, cwd).returncode == 0

    result = tool("verify", names.source, names.destination, *names.options(), *(["--skip_tags"] if skip_tags else []))
    empty = [family for family, there in ((names.annotations, annotations), (names.data, data)) if not there]
    compared = ([] if skip_tags else [names.tags]) + present
    if not compared:
        # A verify that compared nothing proved nothing.
        assert result.returncode == 1, result
        assert result.stdout == ""
        assert result.stderr == 'Nothing to verify: no index on %s ends with "%s" or "%s"\n' % (
            names.source, names.annotations, names.data)
        return
    assert result.returncode == 0, result
    assert result.stderr.splitlines() == [
        'No index on %s ends with "%s": nothing to verify for this family' % (names.source, family) for family in empty]
    lines = result.stdout.splitlines()
    assert [line.split(" ")[0] for line in lines[:-1]] == compared
    assert lines[-1] == "Verified %d indices: %d match, 0 differ" % (len(compared), len(compared))


def nothing_recorded_line(family, destination, held):
    return ('No index ending with "%s" is recorded in migration_progress.txt in this directory, but the destination '
            '%s already holds %d such indices.' % (family, destination, held))


def test_each_family_the_progress_file_does_not_record_is_told(es2, es7, names, tmp_path, tool):
    historian = Historian(es2, names, tags=3, annotations=(2, 2), data=(5, 5))
    first = tool(*historian.command()[1:], cwd=workdir(tmp_path / "first"))
    assert first.returncode == 0, first
    # Elsewhere: the tag index's copy replaced and the annotations' deletion
    # confirmed (they are copied and recorded), the data's declined.
    elsewhere = tool(*historian.command()[1:], stdin="y\ny\nn\n", cwd=workdir(tmp_path / "elsewhere"))
    assert elsewhere.returncode == 1 and elsewhere.stderr.endswith("User cancelled migration\n"), elsewhere
    for family in (names.annotations, names.data):
        assert nothing_recorded_line(family, es7.url, 2) in elsewhere.stderr, elsewhere.stderr
    assert es7.count(historian.data_indices[0]) == 5


def test_a_recorded_index_deleted_at_the_source_is_named_and_its_copy_kept(es2, es7, names, tmp_path, tool):
    historian = Historian(es2, names, tags=3, annotations=(2,), data=(5, 7))
    cwd = workdir(tmp_path / "work")
    assert tool(*historian.command()[1:], cwd=cwd).returncode == 0
    gone = historian.data_indices[1]
    es2.delete(gone)
    told = "%s is recorded in migration_progress.txt but is no longer on %s: %%s; its copy stays at the destination" % (
        gone, es2.url)
    for command, not_done in [(historian.command("--catch_up")[1:], "not copied again"),
                              (["verify", names.source, names.destination, *names.options()], "not verified")]:
        result = tool(*command, stdin="y\n", cwd=cwd)
        assert result.returncode == 0, result
        assert result.stderr.count(told % not_done) == 1, result.stderr
    assert es7.count(gone) == 7
