#!/usr/bin/env python3
"""Seeds a small version 2 historian into the local Elasticsearch 2.4 server
for the demo, and removes what an earlier demo left on both servers.

  seed_demo.py SOURCE_URL DESTINATION_URL [NAME]

NAME (default "demo") is the first word of every index name
(NAME.edge.morvanetags, 2026.12.01.NAME.edge.morvane, ...), so a check by hand
can seed a historian of its own beside the demo's."""

import json
import random
import sys
import urllib.error
import urllib.request



def call(base, method, path, body=None, ndjson=False):
    data = body.encode() if isinstance(body, str) else (json.dumps(body).encode() if body is not None else None)
    headers = {"Content-Type": "application/x-ndjson" if ndjson else "application/json"}
    req = urllib.request.Request(base + path, data=data, method=method, headers=headers)
    try:
        with urllib.request.urlopen(req, timeout=60) as resp:
            return json.loads(resp.read() or b"null")
    except urllib.error.HTTPError as e:
        if method == "DELETE" and e.code == 404:
            return None
        raise SystemExit("seed: %s %s failed: %s %s" % (method, path, e.code, e.read().decode()))


def bulk(es2, index, raw_docs):
    """Indexes documents given as JSON texts into a version 2 index, visible at once."""
    lines = []
    for doc in raw_docs:
        lines += [json.dumps({"index": {"_type": "doc"}}), doc]
    answer = call(es2, "POST", "/%s/_bulk?refresh=true" % index, "\n".join(lines) + "\n", ndjson=True)
    if answer["errors"]:
        raise SystemExit("seed: bulk into %s refused documents" % index)


def main():
    asked = sys.argv[1:2] in (["-h"], ["--help"])
    if asked or len(sys.argv) not in (3, 4):
        print(__doc__.strip(), file=sys.stdout if asked else sys.stderr)
        sys.exit(0 if asked else 2)
    es2, es7 = sys.argv[1], sys.argv[2]
    prefix = sys.argv[3] if len(sys.argv) > 3 else "demo"
    tags = "%s.edge.morvanetags" % prefix
    annotations = ["2026.12.0%d.%s.edge.morvaneannotations" % (day, prefix) for day in (1, 2)]
    data = ["2026.12.0%d.%s.edge.morvane" % (day, prefix) for day in (1, 2, 3)]
    for base in (es2, es7):
        for name in [tags] + annotations + data:
            call(base, "DELETE", "/" + name)

    call(es2, "PUT", "/" + tags, {"settings": {"number_of_shards": 1, "number_of_replicas": 0},
                                  "aliases": {"tags": {}}})
    bulk(es2, tags, [json.dumps({"name": "plant.boiler%d.temperature" % i, "units": "degC",
                            "description": "Boiler %d outlet temperature" % i}) for i in range(1, 6)])

    for day, name in enumerate(annotations, 1):
        call(es2, "PUT", "/" + name, {"settings": {"number_of_shards": 1, "number_of_replicas": 0},
                                      "aliases": {"annotations": {}}})
        bulk(es2, name, [json.dumps({"timestamp": 1796083200000 + day * 86400000, "tag": "plant.boiler1.temperature",
                                "text": "Maintenance window %d" % day, "numValue": None})])

    # Every kind of value a version 2 sample may hold in "numValue".
    values = ['21.5', '17', '0', '-3.25', 'true', 'false', 'null', '"12.5"', '"NaN"', '[1,2]', '{"v":1}',
              '1e999', '-1e999']
    rng = random.Random(7)
    # numValue is left unmapped so the 2.4 server keeps any value in _source.
    mapping = {"doc": {"dynamic": False, "properties": {"timestamp": {"type": "date"},
                                                         "tag": {"type": "string", "index": "not_analyzed"}}}}
    for day, name in enumerate(data, 1):
        call(es2, "PUT", "/" + name, {"settings": {"number_of_shards": 2, "number_of_replicas": 0},
                                      "mappings": mapping, "aliases": {"data-2026.12": {}}})
        docs = []
        for i in range(200):
            value = values[i % len(values)] if i < 2 * len(values) else "%.3f" % rng.uniform(-50, 150)
            docs.append('{"timestamp":%d,"tag":"plant.boiler%d.temperature","quality":192,"numValue":%s}'
                        % (1796083200000 + day * 86400000 + i * 1000, i % 5 + 1, value))
        bulk(es2, name, docs)
    print("seeded %s: 1 tag index, %d annotation indices, %d data indices" % (es2, len(annotations), len(data)))


if __name__ == "__main__":
    main()
