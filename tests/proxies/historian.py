"""A small Morvane version 2 historian made on the source server for one
test (a tag definition index, annotation indices and data indices, every
name under the test's unique prefix), the migrate command line for it, and
the checks that the destination holds exactly its documents."""

import collections
import json
import math
import os

from conftest import BINARY, ES2, ES7, ROOT

PROGRESS_FILE = "migration_progress.txt"


def workdir(path):
    """A working directory for the tool with its index_mappings linked in."""
    os.makedirs(path, exist_ok=True)
    link = os.path.join(path, "index_mappings")
    if not os.path.exists(link):
        os.symlink(os.path.join(ROOT, "index_mappings"), link)
    return str(path)


def to_version_3(sample):
    """A data sample as the migration must write it: a numValue that is not a
    number or a boolean is dropped."""
    sample = dict(sample)
    value = sample["numValue"]
    if not (isinstance(value, (bool, int)) or (isinstance(value, float) and not math.isnan(value))):
        del sample["numValue"]
    return sample


def canonical(docs):
    return sorted(json.dumps(d, sort_keys=True) for d in docs)


# As a Morvane 2 historian maps its samples: a value that is no number is kept
# in the document but not indexed.
DATA_MAPPING = {"doc": {"properties": {"numValue": {"type": "double", "ignore_malformed": True}}}}


class Historian:
    def __init__(self, es2, unique, tags=100, annotations=(200,), data=(1000, 1000)):
        self.es2 = es2
        self.tag_name = unique + ".edge.morvanetags"
        self.annotation_name = unique + ".edge.morvaneannotations"
        self.data_name = unique + ".edge.morvane"
        self.tag_index = self.tag_name
        self.annotation_indices = ["%s-a%d-%s" % (unique, i, self.annotation_name) for i in range(len(annotations))]
        self.data_indices = ["%s-d%d-%s" % (unique, i, self.data_name) for i in range(len(data))]
        self._create(self.tag_index, [{"name": "tag-%d" % i, "unit": "m", "seq": i} for i in range(tags)])
        for index, count in zip(self.annotation_indices, annotations):
            self._create(index, [{"timestamp": 1500000000000 + i, "text": "note %d of %s" % (i, index)}
                                 for i in range(count)])
        for index, count in zip(self.data_indices, data):
            self._create(index, [self._sample(index, i) for i in range(count)], DATA_MAPPING)

    @staticmethod
    def _sample(index, i):
        value = i * 0.25
        if i % 97 == 5:
            value = None
        elif i % 89 == 7:
            value = "n/a"
        return {"timestamp": 1500000000000 + i * 1000, "tag": index[-30:], "seq": i, "numValue": value}

    def _create(self, index, docs, mappings=None):
        self.es2.create_index(index, mappings=mappings)
        for start in range(0, len(docs), 2000):
            self.es2.index_docs(index, docs[start:start + 2000])

    @property
    def family_indices(self):
        return self.annotation_indices + self.data_indices

    def options(self):
        return ["-t", self.tag_name, "-a", self.annotation_name, "-d", self.data_name]

    def command(self, *extra, urls=(ES2, ES7)):
        return [BINARY, "migrate", *urls, *self.options(), *[str(e) for e in extra]]

    def check_destination(self, es7, tags=True):
        """Every destination index holds exactly the transformed documents of
        its source index: none lost, none duplicated."""
        pairs = [(self.tag_index, lambda d: d)] if tags else []
        pairs += [(i, lambda d: d) for i in self.annotation_indices] + [(i, to_version_3) for i in self.data_indices]
        for index, transform in pairs:
            assert es7.exists(index), "%s was not migrated" % index
            want = canonical(transform(d) for d in self.es2.sources(index))
            got = canonical(es7.sources(index))
            assert len(got) == len(want), "%s holds %d documents, its source %d" % (index, len(got), len(want))
            assert got == want, "%s differs from its source" % index

    def check_recorded_once(self, cwd):
        with open(os.path.join(cwd, PROGRESS_FILE), "rb") as f:
            content = f.read().decode()
        assert content.endswith("\n"), content
        counts = collections.Counter(content.splitlines())
        assert counts == collections.Counter(self.family_indices), counts


def recorded(cwd):
    path = os.path.join(cwd, PROGRESS_FILE)
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return f.read().splitlines()
