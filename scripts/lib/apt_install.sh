# Sourced by the setup scripts. apt_install PACKAGE... installs those of the
# Debian packages that are not installed yet: one dpkg query when all of them
# are (so a setup that finds everything is quick), no question asked and no
# standard input read (CI runs without one). While another apt or dpkg holds
# its locks (an unattended upgrade, another setup), it waits for them, up to
# APT_LOCK_WAIT seconds (default 600), rather than giving up at once.
APT_LOCK_WAIT=${APT_LOCK_WAIT:-600}

apt_install() {
  local installed missing=() p
  # dpkg-query fails when a package is unknown to it (never installed): that
  # is the case to handle here, not an error.
  installed=$(dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' "$@" 2>/dev/null | awk '$2 == "ii" {print $1}' || true)
  for p in "$@"; do
    grep -qxF -- "$p" <<<"$installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "$(basename "$0"): installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt_update
  # apt-get install waits for dpkg's locks itself.
  apt-get -o DPkg::Lock::Timeout="$APT_LOCK_WAIT" install -y -qq "${missing[@]}" </dev/null >/dev/null
}

# apt-get update does not wait for the package lists' lock (apt 2.6 honours
# DPkg::Lock::Timeout for dpkg's locks only): it is run again while another
# apt holds that lock.
apt_update() {
  local waited=0 output
  while ! output=$(apt-get -o DPkg::Lock::Timeout="$APT_LOCK_WAIT" update -qq </dev/null 2>&1); do
    if ! grep -q "Could not get lock" <<<"$output" || ((waited >= APT_LOCK_WAIT)); then
      printf '%s\n' "$output" >&2
      return 1
    fi
    ((waited > 0)) || echo "$(basename "$0"): waiting for another apt to release its lock"
    sleep 5
    waited=$((waited + 5))
  done
  [ -z "$output" ] || printf '%s\n' "$output"
}
