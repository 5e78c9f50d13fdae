"""`--report FILE` of verify and migrate against the real servers: the report
reads back as JSON with both clusters as they answer `GET /`, the masked
command line, and every index with its counts, digests, signatures and
outcome; a run that fails or is interrupted still leaves it whole, and a
report that could not be written is refused before anything changes."""

import json
import os
import signal

import pytest

from helpers import JOBS, PROGRESS_FILE, Historian, interrupt_during_copy, project_version, run_tool

pytestmark = pytest.mark.pairs

SIGNATURES_FILE = "migration_progress.signatures"
PASSWORD = "s3cr3t-of-the-operator"
URL_PASSWORD = "url-s3cr3t"


def read_report(path):
    with open(path) as f:
        text = f.read()
    assert text.endswith("}\n"), text
    return json.loads(text), text


def with_user_info(url, password=URL_PASSWORD):
    return url.replace("://", "://operator:%s@" % password, 1)


def recorded_signatures(cwd):
    with open(os.path.join(cwd, SIGNATURES_FILE)) as f:
        return dict(line.rstrip("\n").split("\t") for line in f)


def check_clusters(report, es2, es7):
    """Both clusters as they say they are, their URLs without credentials."""
    for side, server in (("source", es2), ("destination", es7)):
        info = server.ok("GET", "/")
        assert report[side] == {"url": server.url, "cluster_uuid": info.get("cluster_uuid"),  # none on 2.1
                                "cluster_name": info["cluster_name"], "version": info["version"]["number"]}, report


def check_run(report, command, outcome, status):
    assert report["tool"] == "morvane_tool"
    assert report["version"] == project_version()
    assert report["command"] == command
    assert report["outcome"] == outcome and report["exit_status"] == status, report
    assert report["started"] <= report["ended"], report
    assert report["started"].endswith("Z") and len(report["started"]) == len("2026-12-15T13:46:11Z"), report


@pytest.fixture
def historian(es2, names):
    return Historian(es2, names, tags=5, annotations=(3,), data=(20, 10))


@pytest.fixture
def migrated(historian, cwd):
    result = run_tool(*historian.command()[1:], cwd=cwd)
    assert result.returncode == 0, result
    return historian


def all_indices(historian):
    return [historian.tag_index, *historian.family_indices]


def test_verify_content_report_holds_both_clusters_the_masked_line_and_equal_digests(migrated, es2, es7, cwd,
                                                                                      tmp_path):
    path = str(tmp_path / "proof.json")
    result = run_tool("verify", with_user_info(es2.url), es7.url, *migrated.names.options(), "--content",
                      "--destination_basic_username", "operator", "--destination_basic_password", PASSWORD,
                      "--report", path, cwd=cwd)
    assert result.returncode == 0, result
    report, text = read_report(path)
    check_run(report, "verify", "complete", 0)
    assert report["failure"] is None
    check_clusters(report, es2, es7)
    assert PASSWORD not in text and URL_PASSWORD not in text, text
    assert "destination_basic_password=********" in report["arguments"], report["arguments"]
    assert "source_host=\"%s\"" % with_user_info(es2.url, "***") in report["arguments"], report["arguments"]
    assert [i["source"] for i in report["indices"]] == all_indices(migrated)
    for index in report["indices"]:
        count = es2.count(index["source"])
        assert index["destination"] == index["source"]
        assert (index["state"], index["evidence"]) == ("ok", "contents"), index
        assert index["source_count"] == index["destination_count"] == count, index
        digest = index["content_digest"]
        assert digest["source"] == digest["destination"] and digest["source"]["documents"] == count, index
        assert len(digest["source"]["sum"]) == 32 and int(digest["source"]["sum"], 16) != 0, index
    # Each index has its own digest: the texts differ.
    assert len({i["content_digest"]["source"]["sum"] for i in report["indices"]}) == len(report["indices"])


def test_a_verify_that_fails_reports_the_index_state_and_the_recorded_signatures(migrated, es2, es7, cwd, tmp_path):
    gone = migrated.data_indices[1]
    es7.ok("DELETE", "/" + gone)
    path = str(tmp_path / "proof.json")
    result = run_tool("verify", es2.url, es7.url, *migrated.names.options(), "--report", path, cwd=cwd)
    assert result.returncode == 1, result
    report, _ = read_report(path)
    check_run(report, "verify", "failed", 1)
    assert report["failure"].startswith("Verification failed: 1 of 4 indices differ"), report["failure"]
    assert result.stderr.endswith(report["failure"] + "\n"), result.stderr
    check_clusters(report, es2, es7)
    signatures = recorded_signatures(cwd)
    by_name = {i["source"]: i for i in report["indices"]}
    assert list(by_name) == all_indices(migrated)
    assert by_name[gone]["state"] == "missing" and by_name[gone]["destination_count"] is None, by_name[gone]
    assert by_name[gone]["source_count"] == 10 and by_name[gone]["evidence"] is None, by_name[gone]
    for name, index in by_name.items():
        assert index["content_digest"] is None, index
        if name == gone:
            continue
        assert index["state"] == "ok", index
        if name == migrated.tag_index:
            # The tag index is copied whole by every run: no signature is kept.
            assert index["signature"] is None and index["evidence"] == "counts", index
        else:
            assert index["signature"] == {"recorded": signatures[name], "current": signatures[name],
                                          "unchanged": True}, index
            assert index["evidence"] == "recorded", index


@JOBS
def test_migrate_reports_every_index_its_outcome_and_signature_and_a_catch_up_its_second_copy(historian, es2, es7,
                                                                                             cwd, tmp_path, jobs):
    first = str(tmp_path / "first.json")
    result = run_tool(*historian.command(*jobs, "--report", first)[1:], cwd=cwd)
    assert result.returncode == 0, result
    report, _ = read_report(first)
    check_run(report, "migrate", "complete", 0)
    check_clusters(report, es2, es7)
    signatures = recorded_signatures(cwd)
    assert [i["source"] for i in report["indices"]] == all_indices(historian)
    for index in report["indices"]:
        assert index["outcome"] == "copied" and index["documents"] == es2.count(index["source"]), index
        # The tag index is copied whole by every run: its signature is not recorded.
        recorded = signatures.get(index["source"]) if index["source"] != historian.tag_index else None
        assert index["source_signature"] and index["source_signature"] == (recorded or index["source_signature"])
    assert sorted(signatures) == sorted(historian.family_indices), signatures

    # The historian writes on into a copied index; a catch-up copies it again.
    changed = historian.data_indices[0]
    es2.index_docs(changed, [{"timestamp": 1, "tag": "late", "seq": -1, "numValue": 1.0}])
    second = str(tmp_path / "second.json")
    rerun = run_tool(*historian.command("--catch_up", "--report", second)[1:], stdin="y\n" * 3, cwd=cwd)
    assert rerun.returncode == 0, rerun
    again, _ = read_report(second)
    check_run(again, "migrate", "complete", 0)
    outcomes = {i["source"]: (i["outcome"], i["documents"], i["source_signature"]) for i in again["indices"]}
    assert outcomes[changed][:2] == ("copied again", 21), outcomes
    assert outcomes[changed][2] == recorded_signatures(cwd)[changed] != signatures[changed], outcomes
    for name in historian.family_indices:
        if name != changed:
            assert outcomes[name] == ("skipped", None, signatures[name]), outcomes
    assert outcomes[historian.tag_index][:2] == ("copied", 5), outcomes


def test_a_migration_that_fails_writes_its_report_whole(es2, es7, names, cwd, tmp_path, proxies):
    historian = Historian(es2, names, tags=5, annotations=(3,), data=(20, 10, 5))
    blocked = historian.data_indices[1]
    destination = proxies(es7)
    refusal = {"error": {"type": "cluster_block_exception", "reason": "blocked by: [FORBIDDEN/8/index write (api)];"},
               "status": 403}
    destination.add_rule(blocked + "/_bulk", method="POST", answer=(403, json.dumps(refusal).encode()))
    path = str(tmp_path / "proof.json")
    result = run_tool(*historian.command("--report", path, urls=(es2.url, destination.url))[1:], cwd=cwd)
    assert result.returncode == 1, result
    report, _ = read_report(path)
    check_run(report, "migrate", "failed", 1)
    assert report["failure"].startswith("bulk of '%s' on %s failed: " % (blocked, destination.url)), report["failure"]
    assert result.stderr.endswith(report["failure"] + "\n"), result.stderr
    assert report["destination"]["url"] == destination.url
    outcomes = {i["source"]: i["outcome"] for i in report["indices"]}
    assert outcomes == {historian.tag_index: "copied", historian.annotation_indices[0]: "copied",
                        historian.data_indices[0]: "copied", blocked: "failed",
                        historian.data_indices[2]: "not begun"}, outcomes


def test_an_interrupted_migration_writes_its_report_whole(es2, es7, names, cwd, tmp_path):
    big = names.datum("big")
    es2.create_index(big, docs=[{"timestamp": i, "tag": "t", "seq": i, "numValue": i} for i in range(8000)])
    path = str(tmp_path / "proof.json")
    status, _, err = interrupt_during_copy(names, cwd, big, es7, 8000, signal.SIGINT, "--skip_tags",
                                           "--skip_annotations", "-n", 50, "--report", path)
    assert status == 130, err
    report, _ = read_report(path)
    check_run(report, "migrate", "interrupted", 130)
    assert report["failure"] == "Interrupted: run the same command again; %s will be copied again" % big, report
    assert err.endswith(report["failure"] + "\n"), err
    assert report["indices"] == [{"source": big, "destination": big, "outcome": "interrupted", "documents": None,
                                  "source_signature": None}], report


@pytest.mark.parametrize("command", ["migrate", "verify"])
@pytest.mark.parametrize("where, reason", [
    ("missing/proof.json", "the directory {dir}/missing does not exist"),
    ("taken", "it is a directory"),
], ids=["missing-directory", "a-directory"])
def test_a_report_that_cannot_be_written_is_refused_before_any_change(historian, es7, names, cwd, tmp_path, command,
                                                                      where, reason):
    (tmp_path / "taken").mkdir()
    path = str(tmp_path / where)
    arguments = [command, names.source, names.destination, *names.options(), "--report", path]
    result = run_tool(*arguments, cwd=cwd)
    assert result.returncode == 1, result
    assert result.stdout == "", result
    assert result.stderr == "Cannot write the report %s: %s. Nothing was changed.\n" % (
        path, reason.format(dir=str(tmp_path))), result.stderr
    assert es7.indices(names.prefix + "*") == [], "the destination was changed"
    assert not os.path.exists(os.path.join(cwd, PROGRESS_FILE))
    assert sorted(os.listdir(tmp_path)) == ["index_mappings", "taken"], os.listdir(tmp_path)


@pytest.mark.parametrize("password", ["Zq9/Kx7w", "Pq4,http://Wv8", "731/Ret9"], ids=["slash", "comma-and-scheme",
                                                                                     "digits-then-slash"])
@pytest.mark.parametrize("side", ["source", "destination"])
def test_a_password_that_keeps_its_url_from_parsing_is_masked_and_its_encoding_said(es2, es7, names, cwd, tmp_path,
                                                                                    password, side):
    urls = {"source": es2.url, "destination": es7.url}
    urls[side] = with_user_info(urls[side], password)
    path = str(tmp_path / "proof.json")
    result = run_tool("migrate", urls["source"], urls["destination"], *names.options(), "--report", path, cwd=cwd)
    assert result.returncode == 1, result
    report, text = read_report(path)
    shown = with_user_info({"source": es2.url, "destination": es7.url}[side], "***")
    assert '%s_host="%s"' % (side, shown) in result.stdout.splitlines()[0], result.stdout
    assert result.stderr.startswith("Invalid host URL '%s': " % shown), result.stderr
    assert "percent-encoded" in result.stderr and "%2F for '/'" in result.stderr, result.stderr
    assert report["failure"] == result.stderr.rstrip("\n"), report
    assert '%s_host="%s"' % (side, shown) in report["arguments"], report
    assert report[side]["url"] == {"source": es2.url, "destination": es7.url}[side], report
    pieces = [piece for piece in password.replace("/", ",").replace(":", ",").split(",") if len(piece) > 2 and piece != "http"]
    leaked = [piece for piece in pieces if piece in result.stdout + result.stderr + text]
    assert not leaked, (leaked, result, text)
    assert es7.indices(names.prefix + "*") == [], "the destination was changed"


OWN_FILES = {"progress file": PROGRESS_FILE, "signature file": SIGNATURES_FILE, "lock file": PROGRESS_FILE + ".lock"}


def run_file_path(cwd, tmp_path, form, name):
    """The run's own file `name`, reached as `form` says."""
    if form == "relative":
        return name
    if form == "dotted":
        os.makedirs(os.path.join(cwd, "sub"), exist_ok=True)
        return os.path.join(cwd, "sub", "..", name)
    if form == "linked-directory":
        os.symlink(cwd, str(tmp_path / "alias"))
        return str(tmp_path / "alias" / name)
    assert form == "hard-link"
    os.link(os.path.join(cwd, name), str(tmp_path / "proof.json"))
    return str(tmp_path / "proof.json")


@pytest.mark.parametrize("command", ["migrate", "verify"])
@pytest.mark.parametrize("kind, form", [("progress file", "relative"), ("signature file", "dotted"),
                                        ("lock file", "relative"), ("progress file", "linked-directory"),
                                        ("signature file", "hard-link")])
def test_a_report_named_as_one_of_the_runs_own_files_is_refused_before_any_change(migrated, es7, names, cwd,
                                                                                 tmp_path, command, kind, form):
    name = OWN_FILES[kind]
    if form == "hard-link" and not os.path.exists(os.path.join(cwd, name)):
        pytest.fail("%s was not kept by the migration" % name)
    records = {own: open(os.path.join(cwd, own), "rb").read()
               for own in (PROGRESS_FILE, SIGNATURES_FILE) if os.path.exists(os.path.join(cwd, own))}
    assert PROGRESS_FILE in records and SIGNATURES_FILE in records, records
    destination = sorted(es7.indices(names.prefix + "*"))
    path = run_file_path(cwd, tmp_path, form, name)
    result = run_tool(command, names.source, names.destination, *names.options(), "--report", path, cwd=cwd)
    assert result.returncode == 1, result
    assert result.stdout == "", result
    assert result.stderr == ("Cannot write the report %s: it is this run's own %s %s, which the report would "
                             "replace; name a file of its own. Nothing was changed.\n" % (path, kind, name)), result
    assert {own: open(os.path.join(cwd, own), "rb").read() for own in records} == records
    assert sorted(es7.indices(names.prefix + "*")) == destination
    planned = run_tool(*migrated.command("--dry_run")[1:], cwd=cwd)
    assert planned.returncode == 0, planned
    assert "skip %d indices already recorded" % len(migrated.family_indices) in planned.stdout, planned.stdout
