"""The manual's cutover example, run for real: a small version 2 historian that
keeps recording while it is migrated (a writer adds samples to its newest
data index and notes to an annotation index), then stops; the dry run, the
copy, the catch-up and the proof, each as a block of doc/manual.md.

Used by scripts/update_docs.py; `blocks(tool, work, es2, es7)` returns
{block name: text}."""

import json
import random
import subprocess
import threading
import time

from seed_demo import bulk, call

NAME = "plant.edge.morvane"
TAGS = "plant.edge.morvanetags"
ANNOTATIONS = ["2026.12.%02d.plant.edge.morvaneannotations" % day for day in (13, 14)]
DATA = ["2026.12.%02d.plant.edge.morvane" % day for day in (13, 14, 15)]
# The blocks blocks() makes, by name.
NAMES = ["cutover-plan", "cutover-copy", "cutover-catch-up-plan", "cutover-catch-up", "cutover-verify"]
OPTIONS = "-t %s -a plant.edge.morvaneannotations -d %s" % (TAGS, NAME)


def index_docs(es2, index, docs):
    bulk(es2, index, [json.dumps(doc) for doc in docs])


def sample(day, second):
    return {"timestamp": 1765584000000 + day * 86400000 + second * 1000, "tag": "plant.boiler%d.temperature" % (second % 4),
            "numValue": round(60 + 20 * random.random(), 2)}


def seed(es2, es7):
    for server in (es2, es7):
        call(server, "DELETE", "/*plant.edge.morvane*")
    call(es2, "PUT", "/" + TAGS, {"settings": {"number_of_shards": 1, "number_of_replicas": 0}})
    index_docs(es2, TAGS, [{"name": "plant.boiler%d.temperature" % i, "unit": "degC"} for i in range(4)])
    for day, index in enumerate(ANNOTATIONS):
        call(es2, "PUT", "/" + index, {"settings": {"number_of_shards": 1, "number_of_replicas": 0}})
        index_docs(es2, index, [{"timestamp": 1765584000000 + day * 86400000, "text": "shift %d handover" % day}])
    for day, index in enumerate(DATA):
        call(es2, "PUT", "/" + index, {"settings": {"number_of_shards": 1, "number_of_replicas": 0}})
        for start in range(0, 30000, 5000):
            index_docs(es2, index, [sample(day, s) for s in range(start, start + 5000)])


class Recording:
    """The version 2 historian at work: a sample a few times a second into
    today's data index, now and then a note."""

    def __init__(self, es2):
        self.es2, self.second = es2, 30000
        self.stopped = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)

    def write(self):
        index_docs(self.es2, DATA[-1], [sample(len(DATA) - 1, self.second + i) for i in range(5)])
        if self.second % 50 == 0:
            index_docs(self.es2, ANNOTATIONS[-1], [{"timestamp": 1765756800000 + self.second, "text": "alarm acknowledged"}])
        self.second += 5

    def run(self):
        while not self.stopped.is_set():
            self.write()
            time.sleep(0.02)

    def stop(self):
        self.stopped.set()
        self.thread.join()
        self.write()


def block(tool, work, command, stdin=""):
    process = subprocess.run(["sh", "-c", command.replace("morvane_tool", tool, 1)], input=stdin,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, cwd=work)
    shown = command if not stdin else "printf '%s' | %s" % (stdin.replace("\n", "\\n"), command)
    status = "" if process.returncode == 0 else "(exit status %d)\n" % process.returncode
    return "```\n$ %s\n%s%s```" % (shown, process.stdout, status)


def blocks(tool, work, es2, es7):
    seed(es2, es7)
    migrate = "morvane_tool migrate %s %s %s" % (es2, es7, OPTIONS)
    made = {"cutover-plan": block(tool, work, migrate + " --dry_run")}
    recording = Recording(es2)
    recording.thread.start()
    made["cutover-copy"] = block(tool, work, migrate + " --jobs 2 --batch_size 5000")
    recording.stop()
    made["cutover-catch-up-plan"] = block(tool, work, migrate + " --catch_up --dry_run")
    made["cutover-catch-up"] = block(tool, work, migrate + " --catch_up", stdin="y\ny\ny\n")
    made["cutover-verify"] = block(tool, work, "morvane_tool verify --content %s %s %s" % (es2, es7, OPTIONS))
    assert sorted(made) == sorted(NAMES), made.keys()
    return made
