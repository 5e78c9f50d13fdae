"""One migration at a time into a destination historian, from whichever
directory: the lease a run keeps in the destination cluster on each
destination name it writes under refuses a second run on any of the same
names before it asks or changes anything, lets a run on other names through
at once, gives way at once to any run on the same host once the process it
names is gone, holds against a run from the same directory while that
process lives, gives way to any run once it has lapsed, stops a run whose
lease another run took over, and stays out of every wildcard listing. A copy
whose destination index is replaced under it stops within seconds."""

import calendar
import contextlib
import os
import re
import signal
import socket
import subprocess
import threading
import time

import pytest

from helpers import (BINARY, DELETE_QUESTION, LEASE_INDEX, LEASE_PATH, Names, TIMING_GROUP, canonical_docs,
                     interrupt_during_copy, lease, leases, migrate, migrate_command, migrating_line, progress_bytes,
                     progress_lines, remove_lease, samples, skipped_names, to_version_3, utc_text, wait_for_line,
                     wait_until_filling, workdir, write_lease)

HELD = re.compile(r"^Another migration holds the destination (\S+): process (\d+) on host (\S+), in directory (.+), "
                  r"started (\d{4}-\d\d-\d\d \d\d:\d\d:\d\d) UTC; its lease runs until .+ UTC unless renewed\. "
                  r"Nothing was changed\. ")
UUID_CHANGED = "is no longer the index this run created"

# The lease lives in the destination: each release of Elasticsearch 7 keeps it.
# One after another with the other timing-sensitive modules: its runs wait at
# gates, renew leases every few seconds and stop within seconds.
pytestmark = [pytest.mark.pairs("releases"), pytest.mark.xdist_group(TIMING_GROUP)]


def refused_by(result):
    """(destination, process, host, directory, started) of the holder that
    refused the run."""
    assert result.returncode == 1, result
    match = HELD.match(result.stderr.splitlines()[-1])
    assert match, result.stderr
    return match.groups()


def epoch(utc):
    """Seconds since the epoch of a time as a lease or a refusal gives it."""
    return calendar.timegm(time.strptime(utc.replace("T", " ").rstrip("Z"), "%Y-%m-%d %H:%M:%S"))


def uuid(server, index):
    return server.ok("GET", "/%s/_settings" % index)[index]["settings"]["index"]["uuid"]


def data_only(names, *extra, urls=None):
    return migrate_command(names, "--skip_tags", "--skip_annotations", *extra, urls=urls)


class Gate:
    """Holds every scroll page of the source until opened: a run stays in the
    middle of its copy for as long as the test needs."""

    def __init__(self, proxy):
        self._opened = threading.Event()
        proxy.add_rule("/_search/scroll", method="POST", hook_before=lambda seen: self._opened.wait(120))

    def open(self):
        self._opened.set()


@contextlib.contextmanager
def running(command, cwd, gate=None):
    """The command as a process, its gate opened and the process killed at
    the end if the test did not get that far."""
    process = subprocess.Popen(command, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True)
    try:
        yield process
    finally:
        if gate:
            gate.open()
        if process.poll() is None:
            process.kill()
            process.wait()


def wait_at_the_gate(process, es7, index, total, deadline):
    """Waits until the run, held at the gate, has written the batches of 500
    documents of the index's first page (2000 documents) but the last, which
    goes once the next page's first document has come."""
    wait_for_line(process, migrating_line(total, index), deadline)
    while wait_until_filling(es7, index, deadline) < 1500:
        assert process.poll() is None, process.stderr.read()
        time.sleep(0.02)
    return es7.count(index)


@pytest.fixture
def foreign_holder(es7, unique):
    """A lease holder that is no run of this test, removed after it."""
    holder = {"run": "someone-else", "host": "plant8", "directory": "/srv/migration-" + unique, "process": 4242,
              "started": utc_text(-3600), "expires": utc_text(600)}
    yield holder
    remove_lease(es7, holder["directory"])


def test_a_run_from_another_directory_is_refused_before_any_change_while_the_first_completes(es2, es7, unique, names,
                                                                                            tmp_path, tool, proxies):
    index = names.datum("a")
    es2.create_index(index, docs=samples(6000, tag="a"))
    source = proxies(es2)
    gate = Gate(source)
    first_cwd, second_cwd = workdir(tmp_path / "first"), workdir(tmp_path / "second")
    started = time.time()
    with running(data_only(names, "-n", 500, urls=(source.url, names.destination)), first_cwd, gate) as first:
        written = wait_at_the_gate(first, es7, index, 6000, time.monotonic() + 120)
        created = uuid(es7, index)

        # Its index under copy is not recorded: a second run would offer it
        # for deletion. Its plan is refused as the run itself is.
        plan = migrate(tool, names, second_cwd, "--skip_tags", "--skip_annotations", "--dry_run")
        assert os.listdir(second_cwd) == ["index_mappings"]
        second = migrate(tool, names, second_cwd, "--skip_tags", "--skip_annotations", stdin="y\n")
        assert first.poll() is None, "the first run ended before the second started"
        assert (es7.count(index), uuid(es7, index)) == (written, created)
        gate.open()
        out, err = first.communicate(timeout=120)

    destination, process, host, directory, since = refused_by(second)
    assert (destination, int(process), host, directory) == (es7.url, first.pid, socket.gethostname(),
                                                            os.path.realpath(first_cwd))
    assert started - 1 <= epoch(since) <= time.time()
    assert refused_by(plan) == refused_by(second)
    assert DELETE_QUESTION not in second.stdout and "Dry run" not in plan.stdout

    assert first.returncode == 0, err
    assert es7.count(index) == 6000
    assert progress_lines(first_cwd) == [index]
    assert leases(es7, names) == {}, "the lease was not given back"


@pytest.fixture
def others(unique, names):
    """The names of a second historian on the same servers; '-' sorts them
    before the test's own names, and the prefix clean-up removes them."""
    return Names(unique + "-2", names.source, names.destination)


def test_runs_into_other_destination_names_proceed_at_once_and_both_end_exact(es2, es7, unique, names, others,
                                                                              tmp_path, proxies):
    runs = []
    with contextlib.ExitStack() as stack:
        for run_names in (names, others):
            index = run_names.datum("a")
            es2.create_index(index, docs=samples(6000, tag=run_names.prefix))
            source = proxies(es2)
            gate = Gate(source)
            cwd = workdir(tmp_path / run_names.prefix)
            process = stack.enter_context(running(data_only(run_names, "-n", 500, urls=(source.url, es7.url)), cwd,
                                                  gate))
            wait_at_the_gate(process, es7, index, 6000, time.monotonic() + 120)
            runs.append((run_names, index, cwd, gate, process))
        # Both in the middle of their copies, each holding its own names.
        for run_names, _, cwd, _, _ in runs:
            held = leases(es7, run_names)
            assert {holder["directory"] for holder in held.values()} == {os.path.realpath(cwd)}, held
            # Only the data family it writes under: its skipped phases' names are not leased.
            assert list(held) == [run_names.data], held
        for _, _, _, gate, _ in runs:
            gate.open()
        results = [process.communicate(timeout=120) for *_, process in runs]

    for (run_names, index, cwd, _, process), (_, err) in zip(runs, results):
        assert process.returncode == 0, err
        assert canonical_docs(es7.sources(index)) == canonical_docs(to_version_3(d) for d in es2.sources(index))
        assert progress_lines(cwd) == [index]
        assert leases(es7, run_names) == {}


def test_a_run_sharing_one_destination_name_is_refused_and_gives_back_the_names_it_took(es2, es7, unique, names,
                                                                                       others, tmp_path, tool,
                                                                                       proxies):
    index = names.datum("a")
    es2.create_index(index, docs=samples(6000, tag="a"))
    source = proxies(es2)
    gate = Gate(source)
    first_cwd, second_cwd = workdir(tmp_path / "first"), workdir(tmp_path / "second")
    with running(data_only(names, "-n", 500, urls=(source.url, es7.url)), first_cwd, gate) as first:
        wait_at_the_gate(first, es7, index, 6000, time.monotonic() + 120)
        holders = {name: holder["run"] for name, holder in leases(es7, names).items()}
        assert list(holders) == [names.data], holders
        # Its own tag and annotation names come first in the order names are
        # taken in, the data family it shares last; it skips no phase, so it
        # leases all three.
        second = tool("migrate", names.source, es7.url, "-t", others.tags, "-a", others.annotations, "-d", names.data,
                      stdin="y\n", cwd=second_cwd)
        assert refused_by(second)[1:4] == (str(first.pid), socket.gethostname(), os.path.realpath(first_cwd))
        assert leases(es7, others) == {}, "the refused run kept names it took"
        assert {name: holder["run"] for name, holder in leases(es7, names).items()} == holders
        gate.open()
        _, err = first.communicate(timeout=120)
    assert first.returncode == 0, err
    assert es7.count(index) == 6000


def test_runs_of_two_data_families_that_skip_tags_and_annotations_do_not_refuse_each_other(es2, es7, unique, names,
                                                                                            others, tmp_path, tool,
                                                                                            proxies):
    """Both leave the tag and annotation names at their defaults, which
    neither writes under."""
    first_index, second_index = names.datum("a"), others.datum("a")
    es2.create_index(first_index, docs=samples(6000, tag="a"))
    es2.create_index(second_index, docs=samples(50, tag="b"))
    source = proxies(es2)
    gate = Gate(source)
    first_cwd, second_cwd = workdir(tmp_path / "first"), workdir(tmp_path / "second")
    command = [BINARY, "migrate", source.url, es7.url, "-d", names.data, "--skip_tags", "--skip_annotations", "-n", 500]
    with running([str(part) for part in command], first_cwd, gate) as first:
        wait_at_the_gate(first, es7, first_index, 6000, time.monotonic() + 120)
        second = tool("migrate", names.source, es7.url, "-d", others.data, "--skip_tags", "--skip_annotations",
                      stdin="y\n", cwd=second_cwd)
        assert second.returncode == 0, second.stderr
        assert first.poll() is None, "the first run ended before the second"
        gate.open()
        _, err = first.communicate(timeout=120)
    assert first.returncode == 0, err
    assert (es7.count(first_index), es7.count(second_index)) == (6000, 50)
    assert progress_lines(second_cwd) == [second_index]


def test_a_run_on_a_family_that_holds_another_runs_indices_is_refused_though_its_names_differ(es2, es7, unique,
                                                                                               names, others,
                                                                                               tmp_path, tool,
                                                                                               proxies):
    """A family is every index whose name ends with its name: the first
    run's family ends with the second's, whose lease documents have other
    names."""
    longer = "x" + names.data
    index = "%s-a-%s" % (unique, longer)
    es2.create_index(index, docs=samples(6000, tag="a"))
    source = proxies(es2)
    gate = Gate(source)
    first_cwd, second_cwd = workdir(tmp_path / "first"), workdir(tmp_path / "second")
    command = [BINARY, "migrate", source.url, es7.url, "-d", longer, "--skip_tags", "--skip_annotations", "-n", 500]
    with running([str(part) for part in command], first_cwd, gate) as first:
        written = wait_at_the_gate(first, es7, index, 6000, time.monotonic() + 120)
        created = uuid(es7, index)
        # No name of its own is one of the first run's.
        second_names = ["-t", others.tags, "-a", others.annotations, "-d", names.data, "--skip_tags"]
        plan = tool("migrate", names.source, es7.url, *second_names, "--dry_run", cwd=second_cwd)
        second = tool("migrate", names.source, es7.url, *second_names, stdin="y\n", cwd=second_cwd)
        assert refused_by(second)[1:4] == (str(first.pid), socket.gethostname(), os.path.realpath(first_cwd))
        assert refused_by(plan) == refused_by(second)
        assert DELETE_QUESTION not in second.stdout
        assert (es7.count(index), uuid(es7, index)) == (written, created)
        assert leases(es7, others) == {} and leases(es7, names) == {}, "the refused run kept names it took"
        gate.open()
        _, err = first.communicate(timeout=120)
    assert first.returncode == 0, err
    assert es7.count(index) == 6000
    assert progress_lines(first_cwd) == [index]


def process_start(pid):
    """The start of a process in clock ticks since boot, as a lease names it."""
    with open("/proc/%d/stat" % pid) as stat:
        return int(stat.read().rsplit(")", 1)[1].split()[19])


def this_boot():
    with open("/proc/sys/kernel/random/boot_id") as boot:
        return boot.read().strip()


@pytest.mark.parametrize("next_run", ["resume", "elsewhere-at-once"])
def test_a_killed_runs_lease_gives_way_at_once_to_its_resume_and_to_runs_from_other_directories(es2, es7, unique,
                                                                                                names, tmp_path,
                                                                                                tool, proxies,
                                                                                                next_run):
    indices = [names.datum(part) for part in "ab"]
    for index, size in zip(indices, (3000, 8000)):
        es2.create_index(index, docs=samples(size, tag=index))
    first_cwd, other_cwd = workdir(tmp_path / "first"), workdir(tmp_path / "other")

    status, _, _ = interrupt_during_copy(names, first_cwd, indices[1], es7, 8000, signal.SIGKILL, "--skip_tags",
                                         "--skip_annotations", "-n", 50)
    assert status == -signal.SIGKILL
    killed = time.time()
    left = leases(es7, names)
    # Every name the run writes under, and only those.
    assert sorted(left) == [names.data]
    for name, holder in left.items():
        assert (holder["name"], holder["host"], holder["directory"]) == (name, socket.gethostname(),
                                                                         os.path.realpath(first_cwd))
        assert holder["boot"] == this_boot() and holder["process_start"] > 0
        # It lapses at most a minute after its last renewal.
        assert killed - 1 < epoch(holder["expires"]) <= killed + 60

    # A lease an older version wrote names no process start: from another
    # directory it holds until it lapses. The killed run's last bulk may still
    # be applied meanwhile: what the refused run sent, not a count, shows
    # that it changed nothing.
    for name, holder in left.items():
        write_lease(es7, name, {key: value for key, value in holder.items() if key not in ("process_start", "boot")})
    destination = proxies(es7)
    elsewhere = migrate(tool, names, other_cwd, "--skip_tags", "--skip_annotations", stdin="y\n",
                        destination=destination.url)
    assert refused_by(elsewhere)[3] == os.path.realpath(first_cwd)
    assert DELETE_QUESTION not in elsewhere.stdout
    assert [change for change in destination.changes() if not change[1].startswith(LEASE_PATH)] == []

    # As the killed run left it, its process gone: taken over at once.
    for name, holder in left.items():
        write_lease(es7, name, holder)
    cwd = other_cwd if next_run == "elsewhere-at-once" else first_cwd
    result = migrate(tool, names, cwd, "--skip_tags", "--skip_annotations", "-n", 50, stdin="y\n")
    assert result.returncode == 0, result.stderr
    assert sorted(progress_lines(cwd)) == indices
    for index in indices:
        assert canonical_docs(es7.sources(index)) == canonical_docs(to_version_3(d) for d in es2.sources(index)), index
    assert leases(es7, names) == {}


def test_a_live_run_is_refused_to_a_run_from_its_own_directory_whose_lock_file_was_removed(es2, es7, unique, names,
                                                                                           cwd, tool, proxies):
    index = names.datum("a")
    es2.create_index(index, docs=samples(6000, tag="a"))
    source = proxies(es2)
    gate = Gate(source)
    with running(data_only(names, "-n", 500, urls=(source.url, names.destination)), cwd, gate) as first:
        written = wait_at_the_gate(first, es7, index, 6000, time.monotonic() + 120)
        created = uuid(es7, index)
        os.remove(os.path.join(cwd, "migration_progress.txt.lock"))
        second = migrate(tool, names, cwd, "--skip_tags", "--skip_annotations", stdin="y\n")
        assert first.poll() is None, "the first run ended before the second started"
        assert (es7.count(index), uuid(es7, index)) == (written, created)
        gate.open()
        _, err = first.communicate(timeout=120)

    assert refused_by(second)[1:4] == (str(first.pid), socket.gethostname(), os.path.realpath(cwd))
    assert DELETE_QUESTION not in second.stdout
    assert first.returncode == 0, err
    assert es7.count(index) == 6000
    assert leases(es7, names) == {}


def test_a_run_whose_lease_another_run_took_over_stops_and_records_nothing_more(es2, es7, unique, names, cwd, proxies,
                                                                                 foreign_holder):
    index = names.datum("a")
    es2.create_index(index, docs=samples(6000, tag="a"))
    source, destination = proxies(es2), proxies(es7)
    gate = Gate(source)
    with running(data_only(names, "-n", 500, urls=(source.url, destination.url)), cwd, gate) as process:
        deadline = time.monotonic() + 120
        written = wait_at_the_gate(process, es7, index, 6000, deadline)
        asked = destination.count(LEASE_PATH, "GET")
        write_lease(es7, names.data, foreign_holder)
        # Its next renewal is refused, and it reads who holds the lease now.
        while destination.count(LEASE_PATH, "GET") == asked:
            assert time.monotonic() < deadline and process.poll() is None, destination.requests
            time.sleep(0.05)
        gate.open()
        _, err = process.communicate(timeout=120)

    assert process.returncode == 1, err
    assert err.splitlines()[-1] == (
        "Another migration took over the destination %s (its lease now names process 4242 on host plant8, in "
        "directory %s, started %s UTC): this run stops here and records nothing more. Once that migration has ended, "
        "run the same command again to resume." % (destination.url, foreign_holder["directory"],
                                                   foreign_holder["started"].replace("T", " ").rstrip("Z")))
    assert progress_bytes(cwd) == b""
    assert es7.count(index) == written, "written after the lease was lost"
    # Its other names are given back.
    assert leases(es7, names) == {names.data: dict(foreign_holder, name=names.data)}, "a lease left or touched"


def test_a_renewal_the_destination_does_not_answer_is_tried_again_at_the_next_beat(es2, es7, unique, names, cwd,
                                                                                    proxies):
    index = names.datum("a")
    es2.create_index(index, docs=samples(6000, tag="a"))
    source, destination = proxies(es2), proxies(es7)
    gate = Gate(source)
    with running(data_only(names, "-n", 500, urls=(source.url, destination.url)), cwd, gate) as process:
        deadline = time.monotonic() + 120
        wait_at_the_gate(process, es7, index, 6000, deadline)
        unanswered = destination.add_rule(LEASE_PATH, method="PUT", answer=(503, b'{"error":"unavailable"}'))
        while unanswered.seen == 0:
            assert time.monotonic() < deadline and process.poll() is None, destination.requests
            time.sleep(0.05)
        destination.remove_rule(unanswered)
        gate.open()
        out, err = process.communicate(timeout=120)

    assert process.returncode == 0, err
    assert es7.count(index) == 6000
    assert progress_lines(cwd) == [index]
    assert leases(es7, names) == {}


def test_a_destination_index_replaced_during_the_copy_stops_it_within_seconds(es2, es7, unique, names, cwd, proxies):
    index = names.datum("a")
    es2.create_index(index, docs=samples(16000, tag="a"))
    source = proxies(es2)
    # A page of 2000 documents a second: the copy would take 8 s at least.
    source.add_rule("/_search/scroll", method="POST", delay=1.0)
    with running(data_only(names, "-n", 500, urls=(source.url, names.destination)), cwd) as process:
        deadline = time.monotonic() + 120
        wait_for_line(process, migrating_line(16000, index), deadline)
        wait_until_filling(es7, index, deadline)
        es7.delete(index)
        # A bulk request may have created it afresh already.
        status, answer = es7.request("PUT", "/" + index, {"settings": {"number_of_shards": 1}})
        assert status == 200 or "resource_already_exists" in str(answer), answer
        replaced = time.monotonic()
        _, err = process.communicate(timeout=120)
        took = time.monotonic() - replaced

    assert process.returncode == 1, err
    assert "The index %s at %s %s" % (index, es7.url, UUID_CHANGED) in err.splitlines()[-1], err
    assert took < 5, "the copy went on for %.1f s" % took
    assert source.count("/_search/scroll", "POST") <= 4, "pages read: the copy went on"
    assert progress_bytes(cwd) == b""
    assert leases(es7, names) == {}, "a failed run kept its lease"


class HeldBulk:
    """Lets the first `passed` bulk requests through to the destination, then
    holds the next one, answered only once released: a run stopped then has
    a bulk request under way."""

    def __init__(self, proxy, passed):
        self._proxy = proxy
        self._passed = passed
        self.holding = threading.Event()
        self._released = threading.Event()
        proxy.add_rule("/_bulk", method="POST", respond=self._respond)

    def _respond(self, method, path, body):
        if self._passed > 0:
            self._passed -= 1
            return self._proxy.forward(method, path, body, "application/x-ndjson")
        self.holding.set()
        self._released.wait(300)
        return 503, b'{"error":"held by the test"}'

    def release(self):
        self._released.set()


def paused_message(destination, seconds):
    return ("This run was paused for %d s (stopped, or its machine asleep), longer than its lease on the destination "
            "%s holds without renewal (50 s): the lease lapsed, and another migration may have taken the destination "
            "over, so this run stops here and records nothing more. Run the same command again to resume."
            % (seconds, destination))


def test_a_run_paused_past_its_lease_says_so_and_changes_nothing_more(es2, es7, unique, names, cwd, proxies,
                                                                        foreign_holder):
    index = names.datum("a")
    es2.create_index(index, docs=samples(6000, tag="a"))
    destination = proxies(es7)
    held = HeldBulk(destination, passed=2)
    try:
        with running(data_only(names, "-n", 500, urls=(names.source, destination.url)), cwd) as process:
            deadline = time.monotonic() + 120
            while not held.holding.is_set():
                assert time.monotonic() < deadline and process.poll() is None, destination.requests
                time.sleep(0.05)
            # Ctrl-Z, or the machine asleep: held until the lease has lapsed as
            # every other run reads it, then taken over by another run.
            process.send_signal(signal.SIGSTOP)
            stopped = time.monotonic()
            while time.time() < epoch(lease(es7, names.data)["expires"]) + 1:
                time.sleep(0.2)
            write_lease(es7, names.data, foreign_holder)
            changes_before = len(destination.changes())
            process.send_signal(signal.SIGCONT)
            paused = time.monotonic() - stopped
            _, err = process.communicate(timeout=120)
    finally:
        held.release()

    assert process.returncode == 1, err
    last = err.splitlines()[-1]
    said = int(re.search(r"paused for (\d+) s", last).group(1)) if "paused for" in last else -1
    assert paused - 6 <= said <= paused + 2, (paused, err)
    assert last == paused_message(destination.url, said), err
    # Only the lease was asked after it lapsed (and found taken over): no
    # document sent, nothing recorded, the other run's lease untouched.
    after = destination.changes()[changes_before:]
    assert [change for change in after if not change[1].startswith(LEASE_PATH)] == [], after
    assert es7.count(index) == 1000
    assert progress_bytes(cwd) == b""
    assert leases(es7, names) == {names.data: dict(foreign_holder, name=names.data)}, "a lease left or touched"


def test_a_run_stopped_by_ctrl_c_gives_its_lease_back(es2, es7, unique, names, cwd, proxies):
    index = names.datum("a")
    es2.create_index(index, docs=samples(6000, tag="a"))
    source = proxies(es2)
    gate = Gate(source)
    with running(data_only(names, "-n", 500, urls=(source.url, names.destination)), cwd, gate) as process:
        wait_at_the_gate(process, es7, index, 6000, time.monotonic() + 120)
        assert lease(es7, names.data)["directory"] == os.path.realpath(cwd)
        process.send_signal(signal.SIGINT)
        gate.open()
        _, err = process.communicate(timeout=120)
    assert process.returncode == 130, err
    assert leases(es7, names) == {}, "the lease outlived the run"


def list_all(tool, es7, names, cwd):
    return tool("list", es7.url)


def list_by_family_filter(tool, es7, names, cwd):
    return tool("list", es7.url, "-f", "*_lease")


def delete_by_family_filter(tool, es7, names, cwd):
    return tool("delete", es7.url, "*tool_lease", stdin="n\n")


def get_setting_by_family_filter(tool, es7, names, cwd):
    return tool("get_setting", es7.url, "number_of_shards", "-f", "*tool_lease")


def plan_of_a_family_named_like_it(tool, es7, names, cwd):
    return tool("migrate", names.source, es7.url, "-d", "morvane_tool_lease", *skipped_names(names.prefix),
                "--skip_tags", "--skip_annotations", "--dry_run", cwd=cwd)


@pytest.mark.parametrize("listing", [list_all, list_by_family_filter, delete_by_family_filter,
                                     get_setting_by_family_filter, plan_of_a_family_named_like_it],
                         ids=lambda listing: listing.__name__)
def test_the_lease_index_stays_out_of_every_wildcard_listing(es2, es7, unique, names, cwd, tool, listing):
    es2.create_index(names.datum("a"), docs=samples(3))
    assert migrate(tool, names, cwd, "--skip_tags", "--skip_annotations").returncode == 0
    # Named, it is there.
    assert tool("list", es7.url, "-f", LEASE_INDEX).stdout.splitlines() == [LEASE_INDEX]

    result = listing(tool, es7, names, cwd)
    assert result.returncode == 0, result
    assert LEASE_INDEX not in result.stdout


@pytest.mark.parametrize("method, form, body", [
    ("PUT", "/_doc/lease?if_seq_no=0&if_primary_term=1", {"expires": "x"}),
    ("POST", "/_update/lease?if_seq_no=0&if_primary_term=1", {"doc": {"expires": "x"}, "detect_noop": False}),
])
def test_a_conditional_lease_write_that_meets_no_index_makes_an_ordinary_one(es7, unique, method, form, body):
    # Why a run sets the lease index right when it finds it: no form of a
    # conditional write leaves a missing index missing, and what it makes is
    # neither hidden nor free of a replica a single node never assigns.
    index = unique + "-lease"
    status, _ = es7.request(method, "/" + index + form, body)
    assert status in (404, 409)
    settings = es7.ok("GET", "/%s/_settings" % index)[index]["settings"]["index"]
    assert (settings.get("hidden"), settings.get("auto_expand_replicas"), settings["number_of_replicas"]) == (
        None, None, "1")
