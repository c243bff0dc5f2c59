#!/bin/sh
# Installs the Debian packages of the given groups of scripts/deps.txt
# (build, run, test, package; all four when none is given) that are not
# there yet.
# Needs root (or sudo) only when something is missing.
#
#   scripts/install-deps.sh build          (./demo, make demo, make install)
#   scripts/install-deps.sh build package  (make package)
#   scripts/install-deps.sh                (./check, make check)
#
# It needs nothing but a POSIX shell, awk, dpkg and apt-get, all of them in
# the smallest Debian 12 (minbase), so ./demo and ./check can run it before
# make is there.
set -eu
here=$(dirname "$0")
groups=${*:-build run test package}
packages=$(awk -v groups=" $groups " '
	/^#: / { group = $2; next }
	/^#/ || NF == 0 { next }
	index(groups, " " group " ") { print $1 }' "$here/deps.txt")
missing=""
for pkg in $packages; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" \
    || missing="$missing $pkg"
done
[ -z "$missing" ] && exit 0
echo "Installing Debian packages:$missing"
if [ "$(id -u)" -eq 0 ]; then sudo=""; elif command -v sudo >/dev/null; then sudo=sudo; else
  echo "install-deps: need root to install:$missing" >&2; exit 1; fi
$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends $missing
