#!/bin/bash
# make install, as a user would run it: installs the build into a
# temporary DESTDIR under /usr/local, moves the installed tree elsewhere
# (it must work wherever it is unpacked), moves the build tree's programs
# and libraries out of reach, and runs the installed tree on its own
# (check_installed_tree.sh). The build tree is put back however this ends;
# the test runs alone, so no other test misses it meanwhile.
#
# usage: install_test.sh CMAKE BUILD_DIR SAMPLE LIB_DIR ADDON_DIR CODEC_DIR
set -u
CMAKE=$1 BUILD_DIR=$2 SAMPLE=$3 LIB_DIR=$4 ADDON_DIR=$5 CODEC_DIR=$6
HERE=$(cd "$(dirname "$0")" && pwd)
WORK=$(mktemp -d /tmp/quillon-install.XXXXXX)
HIDDEN=$BUILD_DIR/.out-of-reach
PRODUCTS=(quillon-translate Quillon Quillon.so libquillon-platform.so libquillon-toolkit.so
	libquillon-codec-png.so libquillon-codec-jpeg.so libquillon-codec-tiff.so)

put_back()
{
	local product
	for product in "${PRODUCTS[@]}"; do
		[[ -e $HIDDEN/$product ]] && mv -f "$HIDDEN/$product" "$BUILD_DIR/$product"
	done
	rmdir "$HIDDEN" 2>/dev/null
	return 0
}
trap 'put_back; rm -rf "$WORK"' EXIT
trap 'exit 1' INT TERM
# A run that was killed may have left them hidden.
put_back

# As `make install` does: relinked with the installed RPATH, then installed.
"$CMAKE" --build "$BUILD_DIR" --target preinstall >"$WORK/relink.log" \
	|| { cat "$WORK/relink.log"; exit 1; }
DESTDIR=$WORK/stage "$CMAKE" --install "$BUILD_DIR" --prefix /usr/local >"$WORK/install.log" \
	|| { cat "$WORK/install.log"; exit 1; }
mv "$WORK/stage/usr/local" "$WORK/moved"

mkdir -p "$HIDDEN"
for product in "${PRODUCTS[@]}"; do
	mv "$BUILD_DIR/$product" "$HIDDEN/" || exit 1
done

bash "$HERE/check_installed_tree.sh" "$WORK/moved" "$BUILD_DIR" "$SAMPLE" "$LIB_DIR" "$ADDON_DIR" \
	"$CODEC_DIR"
