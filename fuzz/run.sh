#!/bin/sh
# Runs every fuzzer for SECONDS from its seed corpus, as many at once as
# there are cores (JOBS), and fails when any of them finds something.
#
#   fuzz/run.sh SECONDS BUILD_DIR
#
# Each fuzzer grows a working corpus in BUILD_DIR/fuzz-work/<name> (the
# committed seeds in fuzz/corpus are only read) and writes what it finds
# to BUILD_DIR/fuzz-findings/<name>/. Keep a finding by copying it to
# fuzz/regressions/<name>/, where the test suite replays it.
set -eu
seconds=$1
build=$2
here=$(cd "$(dirname "$0")" && pwd)
jobs=${JOBS:-$(nproc)}
harnesses="identify translate rle settings host_png inflate_pieces pnm pfm jpeg tiff"

# The settings fuzzer writes and syncs a file per input: on a memory file
# system that costs nothing.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
  export TMPDIR=/dev/shm
fi

run_one() {
  name=$1
  work="$build/fuzz-work/$name"
  findings="$build/fuzz-findings/$name"
  mkdir -p "$work" "$findings"
  # -timeout: an input that takes 10 s is a hang. -rss_limit_mb: the
  # translate harness caps one call at 4 MiB; anything near 2 GiB is a leak
  # or a runaway allocation.
  if "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$findings/" \
      "$work" "$here/corpus/$name" > "$build/fuzz-$name.log" 2>&1; then
    runs=$(grep -o 'Done [0-9]* runs' "$build/fuzz-$name.log" | tail -1)
    echo "fuzz_$name: ${runs:-finished} in ${seconds} s, nothing found"
  else
    echo "fuzz_$name: FOUND something; see $build/fuzz-$name.log and $findings/" >&2
    grep -E 'quillon:|ERROR|SUMMARY' "$build/fuzz-$name.log" | head -5 >&2 || true
    return 1
  fi
}

status=0
running=0
pids=""
for name in $harnesses; do
  run_one "$name" &
  pids="$pids $!"
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    for pid in $pids; do wait "$pid" || status=1; done
    pids=""
    running=0
  fi
done
for pid in $pids; do wait "$pid" || status=1; done
exit $status
