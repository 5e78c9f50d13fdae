"""A destination that refuses documents for overload (429 in a bulk answer):
the refused documents are sent again with backoff until the server takes
them, within the retry setting, and none is written twice."""

import json
import threading

import pytest

from helpers import Historian, JOBS, TIMING_GROUP, canonical_docs, recorded, to_version_3

# One after another with the other timing-sensitive modules: its proxy answers
# 429 and the tool backs off in time.
pytestmark = pytest.mark.xdist_group(TIMING_GROUP)

OVERLOADED = {"index": {"status": 429, "error": {"type": "es_rejected_execution_exception",
                                                  "reason": "rejected execution of coordinating operation"}}}


class Overloaded:
    """Answers bulk requests for a destination behind a proxy as a busy
    Elasticsearch does: `refuse(number, position)` decides, for the number-th
    bulk request seen, which documents are held back and answered 429; the
    others are written by the real server. Records how many documents each
    bulk request carried."""

    def __init__(self, proxy, refuse):
        self.proxy = proxy
        self.refuse = refuse
        self.bulk_requests = []
        self.lock = threading.Lock()

    def __call__(self, method, path, body):
        lines = body.decode().split("\n")
        pairs = [(lines[i], lines[i + 1]) for i in range(0, len(lines) - 1, 2)]
        with self.lock:
            number = len(self.bulk_requests)
            self.bulk_requests.append(len(pairs))
        held = {p for p in range(len(pairs)) if self.refuse(number, p)}
        passed = [pair for p, pair in enumerate(pairs) if p not in held]
        items = iter([])
        if passed:
            status, answer = self.proxy.forward(method, path.split("?")[0], ("\n".join(
                a + "\n" + d for a, d in passed) + "\n").encode(), "application/x-ndjson")
            assert status == 200, answer
            items = iter(json.loads(answer)["items"])
        answer = [OVERLOADED if p in held else next(items) for p in range(len(pairs))]
        errors = any("error" in next(iter(item.values())) for item in answer)
        return 200, json.dumps({"errors": errors, "items": answer}).encode()


def overloaded_destination(proxies, es7, refuse):
    proxy = proxies(es7)
    overloaded = Overloaded(proxy, refuse)
    proxy.add_rule("/_bulk", method="POST", respond=overloaded)
    return proxy, overloaded


@JOBS
def test_documents_refused_for_overload_are_sent_again_until_taken(es2, es7, names, cwd, proxies, jobs):
    historian = Historian(es2, names, tags=1, annotations=(), data=(120,))
    index = historian.data_indices[0]
    # The first three bulk requests each get every other document refused.
    proxy, overloaded = overloaded_destination(proxies, es7, lambda number, position: number < 3 and position % 2 == 1)

    result = historian.migrate_data(cwd, proxy.url, "-n", 50, *jobs)

    assert result.returncode == 0, result.stderr
    assert canonical_docs(es7.sources(index)) == canonical_docs(to_version_3(d) for d in es2.sources(index))
    assert sum(overloaded.bulk_requests) > 120  # the refused ones went out again
    assert recorded(cwd) == [index]


@JOBS
def test_documents_refused_for_overload_every_time_end_the_run(es2, es7, names, cwd, proxies, jobs):
    historian = Historian(es2, names, tags=1, annotations=(), data=(30,))
    index = historian.data_indices[0]
    proxy, overloaded = overloaded_destination(proxies, es7, lambda number, position: position == 0)

    result = historian.migrate_data(cwd, proxy.url, "-n", 50, "--destination_max_retries", "2", *jobs)

    assert result.returncode == 1
    assert "1 documents were refused by the server (overloaded) after 2 retries" in result.stderr
    assert "es_rejected_execution_exception" in result.stderr
    assert index in result.stderr
    assert overloaded.bulk_requests == [30, 1, 1]
    assert recorded(cwd) == []
    assert es7.count(index) == 29
