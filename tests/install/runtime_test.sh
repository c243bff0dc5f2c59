#!/bin/bash
# With the C++ runtime linked into the platform library, no program, add-on,
# codec module or library of ours may need libstdc++.so itself: if one
# does, it uses a part of the runtime the platform library lacks, and a
# process would start with two copies of the runtime, each with its own
# state. Such a part is added to the platform library's list of runtime
# symbols.
#
#   runtime_test.sh BUILD_DIR
set -u
build=$1
failed=0
checked=0
for file in "$build"/quillon-translate "$build"/Quillon "$build"/*.so; do
  [ -f "$file" ] && head -c 4 "$file" | grep -q ELF || continue
  checked=$((checked + 1))
  needed=$(readelf -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  if grep -q '^libstdc++' <<<"$needed"; then
    missing=$(nm -D --undefined-only "$file" | awk '{print $2}' | grep -E '@(GLIBCXX|CXXABI)' | sed 's/@.*//' \
      | sort -u | comm -23 - <(nm -D --defined-only "$build"/libquillon-platform.so | awk '{print $3}' | sort -u) \
      | tr '\n' ' ')
    echo "FAIL: $file needs libstdc++.so, for: $missing"
    failed=1
  fi
done
if [ "$checked" -lt 4 ]; then
  echo "FAIL: found $checked built files in $build"
  exit 1
fi
exit $failed
