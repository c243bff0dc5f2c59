#!/bin/bash
# The programs need none of the test tools: configured as if GoogleTest and
# Google Benchmark were not installed, CMake says it leaves the tests and
# benchmarks out, and still generates the programs.
#
# usage: configure_test.sh CMAKE SOURCE_DIR
set -u
CMAKE=$1 SOURCE=$2
WORK=$(mktemp -d /tmp/quillon-configure.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
source "$(dirname "$0")"/checks.sh

# Google Benchmark is hidden as a machine without it would lack it: its
# config folders ignored, so find_package searches and finds nothing (with
# CMAKE_DISABLE_FIND_PACKAGE it would not search, nor say anything). The
# loader's /lib is /usr/lib on Debian 12, so both spellings are ignored.
ignore=""
for dir in /usr/lib /usr/lib/* /usr/local/lib /usr/local/lib/* /usr/share /usr/local/share; do
	for config in "$dir"/cmake/benchmark; do
		[[ -d $config ]] && ignore+="$config;${config#/usr};"
	done
done
if ! "$CMAKE" -S "$SOURCE" -B "$WORK" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
	"-DCMAKE_IGNORE_PATH=$ignore" >"$WORK/configure.log" 2>&1; then
	cat "$WORK/configure.log"
	echo "FAIL: CMake cannot configure without GoogleTest and Google Benchmark" >&2
	exit 1
fi
grep -q "^benchmark_DIR:PATH=.*NOTFOUND" "$WORK/CMakeCache.txt" \
	|| fail "Google Benchmark was found all the same: $(grep ^benchmark_DIR "$WORK/CMakeCache.txt")"
for message in "GoogleTest not found: building the programs without the tests" \
	"Google Benchmark not found: building the programs without the benchmarks"; do
	grep -qF -- "-- $message" "$WORK/configure.log" || fail "CMake does not say: $message"
done
# Leaving the benchmarks out is said in that one line, not in CMake's
# warning on where a package's config file might be.
about=$(grep -ic benchmark "$WORK/configure.log")
((about <= 1)) || fail "$about lines about Google Benchmark:
$(grep -i -B3 -A3 benchmark "$WORK/configure.log")"
grep -q "CMake Warning" "$WORK/configure.log" && fail "CMake warns:
$(grep -A12 "CMake Warning" "$WORK/configure.log")"
targets=$("$CMAKE" --build "$WORK" --target help)
for target in programs quillon_translate quillon_app quillon_addon quillon-toolkit; do
	grep -qx "\.\.\. $target" <<<"$targets" || fail "no target $target"
done
grep -E "^\.\.\. (.*_test|bench_.*)$" <<<"$targets" && fail "test or benchmark targets (above)"

finish "the programs configure without the test tools"
