"""HTTP addresses of the local Elasticsearch test servers (scripts/servers).

The defaults live in ports.sh beside this file, so bash and python scripts can
never disagree; a MORVANE_<NODE>_PORT in the environment overrides one, as it
does for scripts/servers.

    import ports
    ports.url("es24")   # 'http://127.0.0.1:9202' unless MORVANE_ES24_PORT says otherwise
    ports.cluster("cluster7")   # ['es7a', 'es7b', 'es7c'], the nodes of a local cluster
"""

import os
import re

_SH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "ports.sh")


def _defaults():
    with open(_SH, encoding="utf-8") as f:
        text = f.read()
    return {var: int(port) for var, port in re.findall(r'\$\{(MORVANE_\w+_PORT):=(\d+)\}', text)}


def _clusters():
    with open(_SH, encoding="utf-8") as f:
        text = f.read()
    return {name.lower(): members.split()
            for name, members in re.findall(r'^MORVANE_(CLUSTER\d+)_NODES=\(([\w ]+)\)', text, re.M)}


DEFAULTS = _defaults()
CLUSTERS = _clusters()


def variable(node):
    """The environment variable that moves NODE, e.g. MORVANE_ES24_PORT."""
    return "MORVANE_%s_PORT" % node.upper()


def port(node):
    name = variable(node)
    if name not in DEFAULTS:
        raise KeyError("unknown server node %r (known: %s)" % (node, ", ".join(nodes())))
    return int(os.environ.get(name) or DEFAULTS[name])


def url(node):
    return "http://127.0.0.1:%d" % port(node)


def server(name_or_url):
    """The URL of a scripts/servers node named so, else the text itself (a URL)."""
    return url(name_or_url) if name_or_url in nodes() else name_or_url


def nodes():
    return [var[len("MORVANE_"):-len("_PORT")].lower() for var in DEFAULTS]


def cluster(name):
    """The nodes of local cluster NAME ('cluster7': 7.10, 'cluster24': 2.4)."""
    if name not in CLUSTERS:
        raise KeyError("unknown cluster %r (known: %s)" % (name, ", ".join(CLUSTERS)))
    return list(CLUSTERS[name])
