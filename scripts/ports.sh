# HTTP ports of the local Elasticsearch test servers (scripts/servers), the one
# place that sets their defaults. Bash scripts source this file; python ones
# read it through scripts/ports.py. Set a MORVANE_*_PORT in the environment to
# move that node: every script then uses the new address.
#
#   node   Elasticsearch  variable            default
#   es24   2.4.6          MORVANE_ES24_PORT   9202
#   es7    7.10.2         MORVANE_ES7_PORT    9207
#   es21   2.1.0          MORVANE_ES21_PORT   9221
#   es717  7.17.25        MORVANE_ES717_PORT  9217
#
# Each node's transport port is its HTTP port + 100.

: "${MORVANE_ES24_PORT:=9202}"
: "${MORVANE_ES7_PORT:=9207}"
: "${MORVANE_ES21_PORT:=9221}"
: "${MORVANE_ES717_PORT:=9217}"

# every node, in the order scripts/servers starts and reports them
MORVANE_ALL_NODES=(es24 es7 es21 es717)

# es_url NODE: the node's base URL, e.g. es_url es24 -> http://127.0.0.1:9202
es_url() {
  local var="MORVANE_${1^^}_PORT"
  echo "http://127.0.0.1:${!var}"
}
