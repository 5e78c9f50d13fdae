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
# The two local clusters (started only when asked: scripts/servers up cluster):
#   es7a   7.10.2         MORVANE_ES7A_PORT   9231   three-node 7.10 cluster
#   es7b   7.10.2         MORVANE_ES7B_PORT   9232
#   es7c   7.10.2         MORVANE_ES7C_PORT   9233
#   es24a  2.4.6          MORVANE_ES24A_PORT  9241   two-node 2.4 cluster
#   es24b  2.4.6          MORVANE_ES24B_PORT  9242
#
# Each node's transport port is its HTTP port + 100.

: "${MORVANE_ES24_PORT:=9202}"
: "${MORVANE_ES7_PORT:=9207}"
: "${MORVANE_ES21_PORT:=9221}"
: "${MORVANE_ES717_PORT:=9217}"
: "${MORVANE_ES7A_PORT:=9231}"
: "${MORVANE_ES7B_PORT:=9232}"
: "${MORVANE_ES7C_PORT:=9233}"
: "${MORVANE_ES24A_PORT:=9241}"
: "${MORVANE_ES24B_PORT:=9242}"

# the single-node servers, in the order scripts/servers starts and reports them
MORVANE_ALL_NODES=(es24 es7 es21 es717)
# the nodes of the local clusters, by cluster; not started unless asked
MORVANE_CLUSTER7_NODES=(es7a es7b es7c)
MORVANE_CLUSTER24_NODES=(es24a es24b)
MORVANE_CLUSTER_NODES=("${MORVANE_CLUSTER7_NODES[@]}" "${MORVANE_CLUSTER24_NODES[@]}")

# es_url NODE: the node's base URL, e.g. es_url es24 -> http://127.0.0.1:9202
es_url() {
  local var="MORVANE_${1^^}_PORT"
  echo "http://127.0.0.1:${!var}"
}
