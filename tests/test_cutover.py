"""The cutover of a live historian: a dry run that shows the plan and changes
nothing, a catch-up that copies again what the historian changed after its
copy, and the proof with verify, against the real servers."""

import fcntl
import os
import re
import signal
import subprocess
import threading
import time

import pytest

from helpers import BINARY, DELETE_QUESTION, UNKNOWN_STATE, Historian, recorded, workdir

pytestmark = pytest.mark.pairs

YES = "y\ny\ny\n"


def run(command, cwd, *extra, stdin=YES):
    return subprocess.run([*command, *extra], cwd=cwd, input=stdin, capture_output=True, text=True, timeout=300)


def server_state(server, prefix):
    """Every index under the prefix with its uuid, aliases and document count:
    an index deleted, created again or written to shows here."""
    settings = server.ok("GET", "/%s*/_settings" % prefix)
    aliases = server.ok("GET", "/%s*/_alias" % prefix)
    return {name: (entry["settings"]["index"]["uuid"], sorted(aliases[name]["aliases"]), server.count(name))
            for name, entry in settings.items()}


def directory_state(cwd):
    state = {}
    for name in sorted(os.listdir(cwd)):
        path = os.path.join(cwd, name)
        state[name] = open(path, "rb").read() if os.path.isfile(path) and not os.path.islink(path) else None
    return state


def plan_of(stdout):
    """The dry run's plan: the indices to copy (with their counts), to delete
    and to skip, and the indices named as changed."""
    plan = {"copy": {}, "delete": set(), "skip": set(), "changed": set()}
    for line in stdout.splitlines():
        if m := re.match(r"^  copy: (\S+) \(([\d,]+) documents?\)", line):
            plan["copy"][m.group(1)] = int(m.group(2).replace(",", ""))
        elif m := re.match(r"^  delete at the destination, [^:]+: (\S+)$", line):
            plan["delete"].add(m.group(1))
        elif m := re.match(r"^  skip, already recorded: (\S+)$", line):
            plan["skip"].add(m.group(1))
        elif m := re.match(r"^  changed since recorded: (\S+): ", line):
            plan["changed"].add(m.group(1))
    return plan


def what_the_run_did(stdout):
    """What a real run did, from its console: the indices it deleted after a
    yes, the indices it copied with their counts, and the summary's skips."""
    did = {"copy": {}, "delete": set(), "skip": None, "changed": set()}
    lines = stdout.splitlines()
    for i, line in enumerate(lines):
        if line == UNKNOWN_STATE:
            end = lines.index(DELETE_QUESTION, i)
            did["delete"].update(lines[i + 1:end])
        elif m := re.match(r"^Migrating (\d+) documents from (\S+) to ", line):
            did["copy"][m.group(2)] = int(m.group(1))
        elif m := re.match(r"^Migration complete: .*?, (\d+) skipped as already recorded", line):
            did["skip"] = int(m.group(1))
        elif m := re.match(r"^(\S+): [\d,]+ documents? at the source, ", line):
            did["changed"].add(m.group(1))
    return did


def half_migrated(es2, es7, names, tmp_path, added):
    """A historian whose tag and annotation phases are done, with an index of
    unknown state in its data family at the destination and, when `added`,
    one annotation added at the source after its copy."""
    historian = Historian(es2, names, tags=50, annotations=(100, 120), data=(300, 400, 500))
    cwd = workdir(tmp_path / "work")
    command = historian.command("-n", 100)
    first = run(command, cwd, "--skip_data")
    assert first.returncode == 0, first.stderr
    es7.create_index(historian.data_indices[0], docs=[{"stray": 1}])
    if added:
        es2.index_docs(historian.annotation_indices[1], [{"timestamp": 1600000000000, "text": "written later"}])
    return historian, cwd, command


@pytest.mark.parametrize("catch_up", [[], ["--catch_up"]], ids=["resume", "catch-up"])
def test_a_dry_run_changes_nothing_and_the_real_run_then_does_its_plan(es2, es7, unique, names, tmp_path, catch_up):
    historian, cwd, command = half_migrated(es2, es7, names, tmp_path, added=bool(catch_up))
    os.remove(os.path.join(cwd, "migration_progress.txt.lock"))
    before = (server_state(es2, unique), server_state(es7, unique), directory_state(cwd))

    dry = run(command, cwd, "--dry_run", *catch_up, stdin="")
    assert dry.returncode == 0, dry.stderr
    assert (server_state(es2, unique), server_state(es7, unique), directory_state(cwd)) == before
    plan = plan_of(dry.stdout)

    tags, (a0, a1), data = historian.tag_index, historian.annotation_indices, historian.data_indices
    changed = {a1} if catch_up else set()
    assert plan["changed"] == changed
    assert plan["delete"] == {tags, data[0]} | changed
    assert plan["skip"] == {a0, a1} - changed
    assert plan["copy"] == {tags: 50, **({a1: 121} if catch_up else {}), data[0]: 300, data[1]: 400, data[2]: 500}
    assert dry.stdout.splitlines()[-1] == (
        "Would copy %d indices and %s documents, delete %d indices at the destination, skip %d %s already recorded."
        % (len(plan["copy"]), "{:,}".format(sum(plan["copy"].values())), len(plan["delete"]), len(plan["skip"]),
           "index" if len(plan["skip"]) == 1 else "indices"))

    real = run(command, cwd, *catch_up)
    assert real.returncode == 0, real.stderr
    did = what_the_run_did(real.stdout)
    assert (did["copy"], did["delete"], did["skip"], did["changed"]) == (
        plan["copy"], plan["delete"], len(plan["skip"]), plan["changed"])
    historian.check_destination(es7)
    historian.check_recorded_once(cwd)


def close_a_data_index(historian, es2, es7, cwd):
    es2.ok("POST", "/%s/_close" % historian.data_indices[1])


def record_a_missing_index(historian, es2, es7, cwd):
    with open(os.path.join(cwd, "migration_progress.txt"), "w") as f:
        f.write(historian.data_indices[0] + "\n")


def swap_the_servers(historian, es2, es7, cwd):
    return "swapped"


@pytest.mark.parametrize("arrange, message", [
    (close_a_data_index, r"closed"),
    (record_a_missing_index, r"records .* as migrated, but the destination .* has no such index"),
    (swap_the_servers, r"swapped"),
    ("locked", r"^Another migration is running in this directory"),
], ids=["closed-source-index", "recorded-but-missing", "swapped-urls", "another-run"])
def test_a_dry_run_fails_where_the_real_run_would_before_its_first_change(es2, es7, unique, names, tmp_path, arrange,
                                                                          message):
    historian = Historian(es2, names, tags=20, annotations=(30,), data=(40, 50))
    cwd = workdir(tmp_path / "work")
    command = historian.command()
    holder = None
    if arrange == "locked":
        holder = open(os.path.join(cwd, "migration_progress.txt.lock"), "w")
        fcntl.flock(holder, fcntl.LOCK_EX | fcntl.LOCK_NB)
    elif arrange(historian, es2, es7, cwd) == "swapped":
        command = [BINARY, "migrate", es7.url, es2.url, *historian.names.options()]
    try:
        before = (server_state(es2, unique), server_state(es7, unique), directory_state(cwd))
        dry = run(command, cwd, "--dry_run", stdin="")
        assert (server_state(es2, unique), server_state(es7, unique), directory_state(cwd)) == before
        real = run(command, cwd)
    finally:
        if holder:
            holder.close()
    assert (dry.returncode, real.returncode) == (1, 1), (dry.stderr, real.stderr)
    assert re.search(message, dry.stderr.splitlines()[-1]), dry.stderr
    assert dry.stderr.splitlines()[-1] == real.stderr.splitlines()[-1]
    assert "Dry run" not in dry.stdout


class LiveHistorian:
    """Keeps adding samples to the newest data index and notes to one
    annotation index, as a version 2 historian does while it is migrated."""

    def __init__(self, historian, es2):
        self.historian, self.es2 = historian, es2
        self.written = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._write, daemon=True)

    def _write_once(self):
        n = self.written
        newest = self.historian.data_indices[-1]
        self.es2.index_docs(newest, [{"timestamp": 1700000000000 + n * 1000 + i, "tag": "live", "seq": n + i,
                                      "numValue": float(i)} for i in range(5)])
        self.es2.index_docs(self.historian.annotation_indices[-1],
                            [{"timestamp": 1700000000000 + n, "text": "live note %d" % n}])
        self.written += 5

    def _write(self):
        while not self._stop.is_set():
            self._write_once()
            time.sleep(0.05)

    def __enter__(self):
        self._thread.start()
        return self

    def stop(self):
        """The historian stops recording: a last write after the copy, then no more."""
        self._stop.set()
        self._thread.join()
        self._write_once()

    def __exit__(self, *_):
        if not self._stop.is_set():
            self.stop()


def uuids(es7, names):
    settings = es7.ok("GET", "/%s/_settings" % ",".join(names))
    return {name: settings[name]["settings"]["index"]["uuid"] for name in names}


def test_a_migration_of_a_live_historian_is_caught_up_exactly_and_verified(es2, es7, unique, names, tmp_path):
    historian = Historian(es2, names, tags=50, annotations=(200, 200), data=(1000, 1000, 3000))
    cwd = workdir(tmp_path / "work")
    command = historian.command("-n", 200)
    with LiveHistorian(historian, es2) as live:
        first = run(command, cwd)
        live.stop()
    assert first.returncode == 0, first.stderr
    assert live.written > 5

    changed = {historian.data_indices[-1], historian.annotation_indices[-1]}
    others = [name for name in historian.family_indices if name not in changed]
    before = uuids(es7, historian.family_indices)

    catch_up = run(command, cwd, "--catch_up")
    assert catch_up.returncode == 0, catch_up.stderr
    did = what_the_run_did(catch_up.stdout)
    assert did["changed"] == changed
    assert set(did["copy"]) == changed | {historian.tag_index}
    assert did["skip"] == len(others)
    after = uuids(es7, historian.family_indices)
    assert {name for name in historian.family_indices if after[name] != before[name]} == changed
    historian.check_destination(es7)
    historian.check_recorded_once(cwd)

    proof = subprocess.run([BINARY, "verify", es2.url, es7.url, *historian.names.options(), "--content"], cwd=cwd,
                           capture_output=True, text=True, timeout=300)
    assert proof.returncode == 0, proof.stdout + proof.stderr


def test_a_catch_up_killed_during_its_copy_is_rerun_exactly(es2, es7, unique, names, tmp_path, proxies):
    historian = Historian(es2, names, tags=50, annotations=(100,), data=(500, 3000))
    cwd = workdir(tmp_path / "work")
    first = run(historian.command("-n", 100), cwd)
    assert first.returncode == 0, first.stderr
    newest = historian.data_indices[-1]
    es2.index_docs(newest, [{"timestamp": 1800000000000 + i, "tag": "late", "seq": i, "numValue": 1.0}
                            for i in range(10)])

    destination = proxies(es7)
    command = historian.command("-n", 100, "--catch_up", urls=(es2.url, destination.url))
    # The tag index takes 1 bulk request, the newest data index 31: the tenth
    # is well inside the copy of the changed index. The rule is in place
    # before the run starts, so that it counts every bulk request.
    started = []
    destination.add_rule("/_bulk", hook=lambda seen: seen == 10 and started[0].send_signal(signal.SIGKILL))
    process = subprocess.Popen(command, cwd=cwd, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, text=True)
    started.append(process)
    process.communicate(YES, timeout=300)
    assert process.returncode == -signal.SIGKILL

    assert sorted(recorded(cwd)) == sorted(name for name in historian.family_indices if name != newest)
    assert not os.path.exists(os.path.join(cwd, "migration_progress.txt.new"))
    assert 0 < es7.count(newest) < 3010

    rerun = run(historian.command("-n", 100, "--catch_up"), cwd)
    assert rerun.returncode == 0, rerun.stderr
    assert newest in what_the_run_did(rerun.stdout)["delete"]
    historian.check_destination(es7)
    historian.check_recorded_once(cwd)


def source_hits(es2, index, size):
    return es2.ok("POST", "/%s/_search?size=%d" % (index, size), {"sort": ["_doc"]})["hits"]["hits"]


def rewrite(es2, index, hits, refresh=True, **changes):
    for hit in hits:
        es2.ok("PUT", "/%s/doc/%s%s" % (index, hit["_id"], "?refresh=true" if refresh else ""),
               dict(hit["_source"], **changes))


def edit_keeping_the_counts(historian, es2):
    """Edits that leave every count as it was: five samples deleted and five
    added in one data index, five rewritten under their ids in another, one
    annotation rewritten. Returns the indices edited."""
    a0, (d0, d1, _) = historian.annotation_indices[0], historian.data_indices
    for hit in source_hits(es2, d0, 5):
        es2.ok("DELETE", "/%s/doc/%s" % (d0, hit["_id"]))
    es2.index_docs(d0, [{"timestamp": 1900000000000 + i, "tag": "added", "seq": i, "numValue": 7.0} for i in range(5)])
    rewrite(es2, d1, source_hits(es2, d1, 5), numValue=-1.0)
    rewrite(es2, a0, source_hits(es2, a0, 1), text="rewritten")
    return {a0, d0, d1}


def test_a_catch_up_sees_edits_that_keep_the_counts(es2, es7, unique, names, tmp_path):
    historian = Historian(es2, names, tags=10, annotations=(40, 40), data=(200, 200, 200))
    cwd = workdir(tmp_path / "work")
    command = historian.command("-n", 50)
    first = run(command, cwd)
    assert first.returncode == 0, first.stderr
    edited = edit_keeping_the_counts(historian, es2)
    untouched = set(historian.family_indices) - edited

    dry = run(command, cwd, "--catch_up", "--dry_run", stdin="")
    assert dry.returncode == 0, dry.stderr
    plan = plan_of(dry.stdout)
    assert (plan["changed"], plan["skip"]) == (edited, untouched), dry.stdout
    assert all("(changed at the source since its copy began)" in line
               for line in dry.stdout.splitlines() if "changed since recorded" in line), dry.stdout

    catch_up = run(command, cwd, "--catch_up")
    assert catch_up.returncode == 0, catch_up.stderr
    did = what_the_run_did(catch_up.stdout)
    assert did["changed"] == edited
    assert set(did["copy"]) == edited | {historian.tag_index}
    historian.check_destination(es7)
    historian.check_recorded_once(cwd)
    # Once caught up, the next catch-up finds nothing changed.
    again = run(command, cwd, "--catch_up", "--dry_run", stdin="")
    assert plan_of(again.stdout)["changed"] == set(), again.stdout


def test_a_catch_up_sees_the_last_write_before_it_is_searchable(es2, es7, unique, names, tmp_path):
    # The historian's last write before the switch waits for a refresh that
    # never comes on its own: the catch-up must refresh to see it.
    historian = Historian(es2, names, tags=10, annotations=(20,), data=(100,))
    cwd = workdir(tmp_path / "work")
    command = historian.command()
    assert run(command, cwd).returncode == 0
    index = historian.data_indices[0]
    es2.ok("PUT", "/%s/_settings" % index, {"index": {"refresh_interval": "-1"}})
    last = source_hits(es2, index, 1)
    rewrite(es2, index, last, refresh=False, numValue=123.5)
    assert es2.ok("POST", "/%s/_search" % index, {"query": {"term": {"numValue": 123.5}}})["hits"]["total"] == 0

    catch_up = run(command, cwd, "--catch_up")

    assert catch_up.returncode == 0, catch_up.stderr
    assert what_the_run_did(catch_up.stdout)["changed"] == {index}
    es7.ok("POST", "/%s/_refresh" % index)
    assert es7.ok("POST", "/%s/_search" % index, {"query": {"term": {"numValue": 123.5}}})["hits"]["total"]["value"] == 1
    historian.check_destination(es7)


def test_a_catch_up_without_recorded_signatures_compares_contents_once(es2, es7, unique, names, tmp_path):
    # A migration recorded before signatures were kept: the catch-up reads
    # both ends of each recorded index, copies again the one that differs and
    # keeps the signatures of the others for the next catch-up.
    historian = Historian(es2, names, tags=10, annotations=(30,), data=(150, 150))
    cwd = workdir(tmp_path / "work")
    command = historian.command()
    assert run(command, cwd).returncode == 0
    os.remove(os.path.join(cwd, "migration_progress.signatures"))
    edited = historian.data_indices[1]
    rewrite(es2, edited, source_hits(es2, edited, 2), numValue=-3.0)

    catch_up = run(command, cwd, "--catch_up")

    assert catch_up.returncode == 0, catch_up.stderr
    assert what_the_run_did(catch_up.stdout)["changed"] == {edited}
    for name in historian.family_indices:
        assert "%s was recorded without a signature" % name in catch_up.stderr, catch_up.stderr
    historian.check_destination(es7)
    kept = open(os.path.join(cwd, "migration_progress.signatures")).read().splitlines()
    assert sorted(line.split("\t")[0] for line in kept) == sorted(historian.family_indices)
    again = run(command, cwd, "--catch_up", "--dry_run", stdin="")
    assert again.returncode == 0 and plan_of(again.stdout)["changed"] == set(), again.stdout
    assert "without a signature" not in again.stderr, again.stderr
