"""The bulk requests a copy keeps in flight follow the destination's answers:
across a round trip of tens of milliseconds, through a storm of 429s and
into a failure, every document arrives once and the first failure still
stops every copy."""

import os
import sys

import pytest

from helpers import (JOBS, TIMING_GROUP, Historian, canonical_docs, recorded, run_tool, to_version_3, workdir)
from test_overload import overloaded_destination

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "bench"))
import latency_proxy  # noqa: E402

# Its proxies hold the tool at a delay or answer 429: one test at a time.
pytestmark = pytest.mark.xdist_group(TIMING_GROUP)

IN_FLIGHT = " in flight"


def toxiproxy_or_skip():
    if not (os.access(latency_proxy.SERVER, os.X_OK) and os.access(latency_proxy.CLI, os.X_OK)):
        pytest.skip("toxiproxy is not installed: scripts/setup installs it (or: bench/latency_proxy.py install)")


def check_copied(es2, es7, historian):
    for index in historian.data_indices:
        assert canonical_docs(es7.sources(index)) == canonical_docs(to_version_3(d) for d in es2.sources(index)), index


@JOBS
def test_a_copy_across_a_round_trip_ends_exact(es2, es7, names, tmp_path, jobs):
    toxiproxy_or_skip()
    historian = Historian(es2, names, tags=0, annotations=(), data=(3000, 2000))
    cwd = workdir(tmp_path / "work")
    with latency_proxy.proxy(es7.url, 40, "adaptive") as far_destination:
        result = historian.migrate_data(cwd, far_destination, "-n", 100, *jobs)
        assert result.returncode == 0, result.stderr
        verified = run_tool("verify", names.source, far_destination, *names.options(), "--skip_tags",
                            "--skip_annotations", "--content", cwd=cwd)
    assert verified.returncode == 0, verified.stdout + verified.stderr
    assert sorted(recorded(cwd)) == historian.data_indices
    check_copied(es2, es7, historian)
    # A copy's display says how many requests it has in flight, its last
    # line too (a family's, under --jobs, once its copies are done, none).
    if not jobs:
        assert IN_FLIGHT in result.stderr.splitlines()[-1], result.stderr


@JOBS
def test_a_storm_of_429s_loses_and_duplicates_nothing(es2, es7, names, cwd, proxies, jobs):
    historian = Historian(es2, names, tags=1, annotations=(), data=(3000, 1500))
    # From the fifth bulk request on, sixteen in a row (the documents sent
    # again among them) have every other document refused with 429, then the
    # storm is over.
    proxy, overloaded = overloaded_destination(proxies, es7, lambda number, position: 4 <= number < 20
                                               and position % 2 == 0)

    result = historian.migrate_data(cwd, proxy.url, "-n", 50, "--destination_max_retries", "8", *jobs)

    assert result.returncode == 0, result.stderr
    check_copied(es2, es7, historian)
    assert sum(overloaded.bulk_requests) > 4500  # the refused ones went out again, once each
    assert sorted(recorded(cwd)) == historian.data_indices


def test_a_failure_stops_every_copy_of_the_run(es2, es7, names, tmp_path, proxies):
    historian = Historian(es2, names, tags=0, annotations=(), data=(6000, 6000, 6000))
    first, others = historian.data_indices[0], historian.data_indices[1:]
    cwd = workdir(tmp_path / "work")
    proxy = proxies(es7)
    proxy.add_rule("/%s/_bulk" % first, method="POST",
                   answer=(500, b'{"error":{"type":"illegal_state_exception","reason":"storm"},"status":500}'))

    result = historian.migrate_data(cwd, proxy.url, "-n", 50, "--jobs", "3")

    assert result.returncode == 1, result
    assert result.stderr.splitlines()[-1].startswith("bulk of '%s' on %s failed: " % (first, proxy.url)), result.stderr
    assert recorded(cwd) == []
    # The copies beside it stopped at their next step, far from their end,
    # and no batch went twice.
    for index in others:
        assert not es7.exists(index) or es7.count(index) < 6000, index
    assert proxy.sent_again("/_bulk") == []
