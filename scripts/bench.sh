#!/bin/sh
# The benchmarks: every Google Benchmark program in BUILD_DIR/bench, then
# the comparison with the peer tools (bench/compare.sh).
#
#   scripts/bench.sh BUILD_DIR      (make bench runs it after building)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
case $build in /*) ;; *) build=$root/$build ;; esac

for program in "$build"/bench/bench_*; do
	[ -x "$program" ] || continue
	echo "== $(basename "$program")"
	"$program" --benchmark_min_time=0.2
	echo
done
echo "== quillon-translate against its peers"
"$root/bench/compare.sh" "$build"
