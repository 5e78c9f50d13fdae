# Sourced by the setup scripts. apt_install PACKAGE... installs those of the
# Debian packages that are not installed yet: one dpkg query when all of them
# are (so a setup that finds everything is quick), no question asked and no
# standard input read (CI runs without one).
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
  apt-get update -qq </dev/null
  apt-get install -y -qq "${missing[@]}" </dev/null >/dev/null
}
