#!/bin/bash
# The programs need none of the test tools: configured as if GoogleTest and
# Google Benchmark were not installed, CMake says it leaves the tests and
# benchmarks out, and still generates the programs and the package.
#
# usage: configure_test.sh CMAKE SOURCE_DIR
set -u
CMAKE=$1 SOURCE=$2
WORK=$(mktemp -d /tmp/quillon-configure.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
source "$(dirname "$0")"/checks.sh

if ! "$CMAKE" -S "$SOURCE" -B "$WORK" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
	-DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON >"$WORK/configure.log" 2>&1; then
	cat "$WORK/configure.log"
	echo "FAIL: CMake cannot configure without GoogleTest and Google Benchmark" >&2
	exit 1
fi
for message in "GoogleTest not found: building the programs without the tests" \
	"Google Benchmark not found: building the programs without the benchmarks"; do
	grep -qF -- "-- $message" "$WORK/configure.log" || fail "CMake does not say: $message"
done
targets=$("$CMAKE" --build "$WORK" --target help)
for target in programs quillon_translate quillon_app quillon_addon quillon-toolkit package; do
	grep -qx "\.\.\. $target" <<<"$targets" || fail "no target $target"
done
grep -E "^\.\.\. (.*_test|bench_.*)$" <<<"$targets" && fail "test or benchmark targets (above)"

finish "the programs configure without the test tools"
