#!/bin/bash
# No program or library of the build tree searches the current folder for
# the libraries it loads: an empty entry in an ELF search path (RUNPATH or
# RPATH) means the folder the program was started from, so a program run
# from a folder holding a planted libspng.so.0 would load it.
#
# And the programs look for no library at all: they open the platform
# library by its path from themselves and the C library from the system's
# cache. A search through a RUNPATH tries a score of folders first, at
# every start.
#
#   search_path_test.sh BUILD_DIR
set -u
build=$1
failed=0
checked=0
for file in "$build"/quillon-translate "$build"/Quillon "$build"/*.so "$build"/tests/*; do
  [ -f "$file" ] && head -c 4 "$file" | grep -q ELF || continue
  checked=$((checked + 1))
  path=$(readelf -d "$file" | sed -n 's/.*(R[UN]*PATH).*\[\(.*\)\]/\1/p')
  [ -z "$path" ] && continue
  case ":$path:" in
    *::*) echo "FAIL: $file searches the current folder: [$path]"; failed=1 ;;
  esac
done
for program in "$build"/quillon-translate "$build"/Quillon; do
  searched=$(LD_DEBUG=libs "$program" --version 2>&1 >/dev/null | grep -E 'search path=|trying file=.*libquillon')
  if [ -n "$searched" ]; then
    echo "FAIL: $program searches for its libraries:"
    echo "$searched"
    failed=1
  fi
done
if [ "$checked" -eq 0 ]; then
  echo "FAIL: no built files in $build"
  exit 1
fi
exit $failed
