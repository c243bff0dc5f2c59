#!/bin/bash
# The Debian package, checked from the outside as a user would get it: its
# name, fields, file list and Depends (dpkg-deb), no maintainer script, the
# hardening of every program and library, lintian at the info level with
# nothing left that debian/quillon.lintian-overrides does not explain, the
# copyright and changelog against their sources, and the programs run from
# the package unpacked into a temporary root (dpkg-deb -x) with
# tests/install/check_installed_tree.sh.
#
#   scripts/check-package.sh [BUILD_DIR]    (make check-package runs it after make
#                                            package, on build-deb)
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build-deb}
case $build in /*) ;; *) build=$root/$build ;; esac
source "$root/tests/install/checks.sh"

version=$("$build/quillon-translate" --version | sed -n 's/^quillon-translate //p')
arch=$(dpkg --print-architecture)
deb=$build/quillon_${version}_${arch}.deb
if [[ -z $version || ! -f $deb ]]; then
	echo "FAIL: no package $deb; run make package" >&2
	exit 1
fi
echo "== $deb"

echo "-- fields"
for field in Package Version Architecture Maintainer Description Section Priority Depends; do
	[[ -n $(dpkg-deb -f "$deb" "$field") ]] || fail "the package has no $field field"
done
[[ $(dpkg-deb -f "$deb" Package) == quillon ]] || fail "Package: $(dpkg-deb -f "$deb" Package)"
[[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || fail "Version: $(dpkg-deb -f "$deb" Version)"
[[ $(dpkg-deb -f "$deb" Architecture) == "$arch" ]] || fail "Architecture is not $arch"
[[ $(dpkg-deb -f "$deb" Section) == graphics ]] || fail "Section: $(dpkg-deb -f "$deb" Section)"
# The README's recipe for several machines needs both, on every machine.
suggests=$(dpkg-deb -f "$deb" Suggests | sed 's/ ([^)]*)//g; s/, */\n/g')
for package in rsync parallel; do
	grep -qxF "$package" <<<"$suggests" || fail "Suggests lacks $package"
done

echo "-- maintainer scripts"
# The libraries are private, found by path and RPATH, never through
# ldconfig's cache: nothing to run at install or removal.
control=$(mktemp -d /tmp/quillon-control.XXXXXX)
unpacked=$(mktemp -d /tmp/quillon-package.XXXXXX)
trap 'rm -rf "$control" "$unpacked"' EXIT
dpkg-deb -e "$deb" "$control" || fail "dpkg-deb -e"
for script in preinst postinst prerm postrm triggers; do
	[[ -e $control/$script ]] && fail "the package has a $script: $(cat "$control/$script")"
done

echo "-- files"
# Every file the package holds, with its mode and owner, in the order of
# their bytes: the programs beside the private libraries (with links in
# bin), the add-on, and what is installed around them.
expected="lrwxrwxrwx root/root ./usr/bin/Quillon -> ../lib/quillon/Quillon
lrwxrwxrwx root/root ./usr/bin/quillon-translate -> ../lib/quillon/quillon-translate
-rwxr-xr-x root/root ./usr/lib/quillon/Quillon
-rw-r--r-- root/root ./usr/lib/quillon/codecs/libquillon-codec-jpeg.so
-rw-r--r-- root/root ./usr/lib/quillon/codecs/libquillon-codec-png.so
-rw-r--r-- root/root ./usr/lib/quillon/codecs/libquillon-codec-tiff.so
-rw-r--r-- root/root ./usr/lib/quillon/libquillon-platform.so
-rw-r--r-- root/root ./usr/lib/quillon/libquillon-toolkit.so
-rwxr-xr-x root/root ./usr/lib/quillon/quillon-translate
-rw-r--r-- root/root ./usr/lib/quillon/translators/Quillon.so
-rw-r--r-- root/root ./usr/share/applications/quillon.desktop
-rw-r--r-- root/root ./usr/share/bash-completion/completions/quillon-translate
-rw-r--r-- root/root ./usr/share/doc/quillon/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/quillon/copyright
-rw-r--r-- root/root ./usr/share/icons/hicolor/scalable/apps/quillon.svg
-rw-r--r-- root/root ./usr/share/man/man1/Quillon.1.gz
-rw-r--r-- root/root ./usr/share/man/man1/quillon-translate.1.gz"
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $1, $2, $6 ($1 ~ /^l/ ? " " $7 " " $8 : "") }' \
	| LC_ALL=C sort -k3)
[[ $files == "$expected" ]] || fail "the files differ:
$(diff <(echo "$expected") <(echo "$files"))"
dpkg-deb -c "$deb" | awk '$1 ~ /^d/ && ($1 != "drwxr-xr-x" || $2 != "root/root")' | grep . \
	&& fail "folders of another mode or owner (above)"

echo "-- Depends"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
# What the programs and the codec modules need at run time, as
# scripts/deps.txt lists it, and the C runtime, each with the version
# dpkg-shlibdeps found: the modules' libraries (libspng, libjpeg, libtiff,
# zlib) are needed by no program, so only a scan of the modules finds them.
# The C++ runtime is needed too unless the platform library carries it
# (QUILLON_ONE_CXX_RUNTIME); then naming it would be a fault of the scan.
needed=$(awk '/^#: / { group = $2; next } /^#/ || NF == 0 { next } group == "run" { print $1 }' \
	"$root/scripts/deps.txt")
names=$(sed 's/ ([^)]*)//g; s/, */\n/g' <<<"$depends")
for package in $needed libc6; do
	grep -qxF "$package" <<<"$names" || fail "Depends lacks $package"
done
if readelf -d "$build/libquillon-platform.so" | grep -q 'NEEDED.*\[libstdc++'; then
	grep -qxF libstdc++6 <<<"$names" || fail "Depends lacks libstdc++6"
else
	grep -qxF libstdc++6 <<<"$names" && fail "Depends names libstdc++6, which no file of ours needs"
fi
grep -Eq "(^|, )libc6 \(>= [0-9.]+\)" <<<"$depends" || fail "Depends has no version for libc6"
# The private libraries are in the package itself.
grep -q quillon <<<"$depends" && fail "Depends names a library of the package itself"

echo "-- lintian"
# At the info level, over the .changes (the package and its .buildinfo)
# when dpkg-buildpackage left one: every tag shown fails, and a tag that is
# right for this package goes into debian/quillon.lintian-overrides with
# its reason. Overridden tags are listed (O:) but pass.
changes=${deb%.deb}.changes
[[ -f $changes ]] || changes=$deb
lintian_out=$(lintian --display-info --show-overrides --fail-on error,warning,info "$changes" 2>&1)
status=$?
lintian_out=$(grep -v "running with root privileges" <<<"$lintian_out")
[[ -n $lintian_out ]] && echo "$lintian_out"
((status == 0)) || fail "lintian reports tags that no override explains"
grep -E '^[EWIX]: ' <<<"$lintian_out" && fail "lintian tags (above)"

echo "-- the unpacked package"
if dpkg-deb -x "$deb" "$unpacked"; then
	# Debian's hardening: read-only relocations bound at start, and the
	# fortified calls where the compiler could check a size.
	while IFS= read -r -d '' object; do
		file=${object#"$unpacked"/}
		readelf -d "$object" | grep -q 'FLAGS.*BIND_NOW' || fail "$file: not linked with -z now"
		readelf -lW "$object" | grep -q GNU_RELRO || fail "$file: not linked with -z relro"
	done < <(find "$unpacked" -type f \( -name '*.so' -o -perm -u+x \) -print0)
	readelf --dyn-syms -W "$unpacked/usr/lib/quillon/quillon-translate" | grep -q '__[a-z_]*_chk@' \
		|| fail "quillon-translate calls no fortified function: built without _FORTIFY_SOURCE"
	# One source for each: the licence's text as CMake lays it out from
	# LICENSE, and dist/changelog.
	cmp -s "$unpacked/usr/share/doc/quillon/copyright" "$build/dist/copyright" \
		|| fail "the package's copyright differs from LICENSE's:
$(diff "$build/dist/copyright" "$unpacked/usr/share/doc/quillon/copyright")"
	gzip -dc "$unpacked/usr/share/doc/quillon/changelog.gz" | cmp -s - "$root/dist/changelog" \
		|| fail "the package's changelog is not dist/changelog"

	bash "$root/tests/install/check_installed_tree.sh" "$unpacked/usr" "$build" \
		"$root/samples/sample.ras" lib/quillon lib/quillon/translators lib/quillon/codecs \
		|| fail "the unpacked programs"
else
	fail "dpkg-deb -x"
fi

finish "the package is sound"
