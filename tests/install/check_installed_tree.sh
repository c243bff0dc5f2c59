#!/bin/bash
# Runs an installed Quillon from where it was installed or unpacked, and
# fails unless it works there on its own: both programs' --version, a
# conversion with the add-on found by the host itself, --info naming that
# add-on, the toolkit loaded from beside the platform library, nothing
# loaded from the build tree, the codec modules loaded from their folder
# and only for their formats, the manual pages, the bash completion found
# by bash-completion, and the desktop entry.
#
# usage: check_installed_tree.sh PREFIX BUILD_DIR SAMPLE LIB_DIR ADDON_DIR CODEC_DIR
#   PREFIX     the installed prefix on disk (for example ROOT/usr)
#   BUILD_DIR  the build tree, from which nothing may be loaded
#   SAMPLE     a plain 24-bit Sun Raster image
#   LIB_DIR, ADDON_DIR, CODEC_DIR  the private library, add-on and codec
#              module folders, relative to PREFIX
set -u

# The kernel reports the programs' paths with every link resolved.
PREFIX=$(cd "$1" && pwd -P) BUILD_DIR=$2 SAMPLE=$3 LIB_DIR=$4 ADDON_DIR=$5 CODEC_DIR=$6
HOST=$PREFIX/bin/quillon-translate APP=$PREFIX/bin/Quillon
WORK=$(mktemp -d /tmp/quillon-installed.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
export XDG_CONFIG_HOME=$WORK/config
unset QUILLON_ADDON_PATH
source "$(dirname "$0")"/checks.sh

# The objects a run loaded, one path a line, links resolved: the dynamic
# loader names each one with its full path as it initialises it, and each
# one it opens by a path.
loaded_objects()
{
	LD_DEBUG=files "$@" 2>&1 >/dev/null \
		| sed -n -e 's/.*calling init: \(\/.*\)$/\1/p' \
			-e 's/.*file=\(\/[^ ]*\) \[0\];  generating link map.*/\1/p' \
		| while read -r object; do readlink -f "$object"; done | sort -u
}

cd "$WORK" || exit 1

echo "-- versions"
info=$("$HOST" --info) || fail "--info failed"
version=$(sed -n 's/^version: //p' <<<"$info")
[[ -n $version ]] || fail "--info names no version: $info"
[[ $("$HOST" --version) == "quillon-translate $version" ]] \
	|| fail "quillon-translate --version says '$("$HOST" --version)', the add-on $version"
[[ $("$APP" --version) == "Quillon $version" ]] \
	|| fail "Quillon --version says '$("$APP" --version)', the add-on $version"

echo "-- the add-on found on its own"
[[ $(head -n 1 <<<"$info") == "file: $PREFIX/$ADDON_DIR/Quillon.so" ]] \
	|| fail "--info loaded '$(head -n 1 <<<"$info")', not $PREFIX/$ADDON_DIR/Quillon.so"

echo "-- conversions"
if "$HOST" "$SAMPLE" sample.bits && "$HOST" --no-rle sample.bits from-bits.ras \
	&& "$HOST" "$SAMPLE" sample.png && "$HOST" --no-rle sample.png from-png.ras; then
	cmp -s "$SAMPLE" from-bits.ras || fail "Sun Raster -> bitmap -> Sun Raster changed the image"
	cmp -s "$SAMPLE" from-png.ras || fail "Sun Raster -> PNG -> Sun Raster changed the image"
else
	fail "a conversion failed"
fi

echo "-- what the programs load"
objects=$( {
	loaded_objects "$HOST" "$SAMPLE" again.bits
	DISPLAY= loaded_objects "$HOST" --settings
	DISPLAY= loaded_objects "$APP"
} )
grep -F "$BUILD_DIR/" <<<"$objects" && fail "objects loaded from the build tree (above)"
for library in libquillon-platform.so libquillon-toolkit.so; do
	grep -qx "$PREFIX/$LIB_DIR/$library" <<<"$objects" \
		|| fail "$library was not loaded from $PREFIX/$LIB_DIR"
done
grep -qx "$PREFIX/$ADDON_DIR/Quillon.so" <<<"$objects" || fail "Quillon.so was not loaded"
# Started through their links in bin, the programs still open the platform
# library by its path, with no search.
for program in "$HOST" "$APP"; do
	LD_DEBUG=libs "$program" --version 2>&1 >/dev/null | grep 'search path=' \
		&& fail "$program searched for its libraries (above)"
done
grep "libquillon-codec-\|libspng\|libjpeg\|libtiff" <<<"$objects" \
	&& fail "a Sun Raster conversion loaded codecs (above)"
for format in png:png jpeg:jpg tiff:tif; do
	module=libquillon-codec-${format%:*}.so
	"$HOST" "$SAMPLE" "sample.${format#*:}" || fail "Sun Raster to ${format%:*} failed"
	objects=$(loaded_objects "$HOST" "sample.${format#*:}" again.bits)
	grep -qx "$PREFIX/$CODEC_DIR/$module" <<<"$objects" \
		|| fail "$module was not loaded from $PREFIX/$CODEC_DIR"
	grep -F "$BUILD_DIR/" <<<"$objects" && fail "objects loaded from the build tree (above)"
done
err=$(DISPLAY= "$HOST" --settings 2>&1)
[[ $err == "quillon-translate: --settings needs a display" ]] \
	|| fail "--settings without a display: $err"
err=$(DISPLAY= "$APP" 2>&1)
[[ $err == "Quillon: cannot open the display" ]] || fail "Quillon without a display: $err"

echo "-- manual pages"
for page in quillon-translate Quillon; do
	file=$PREFIX/share/man/man1/$page.1.gz
	# Wide enough that no option name is hyphenated at a line's end.
	if ! LANG=C MANWIDTH=200 man --warnings -l "$file" >"$page.txt" 2>"$page.err"; then
		fail "man -l $file failed: $(cat "$page.err")"
		continue
	fi
	[[ -s $page.err ]] && fail "man -l $file warns: $(cat "$page.err")"
	grep -q "^NAME" "$page.txt" || fail "$file has no NAME section"
done
# Every option each program takes is in its manual page.
for option in $(DISPLAY= "$APP" --help | grep -oE '^  --[a-z-]+'); do
	grep -Eq -- "(^|[^a-z-])$option([^a-z-]|$)" Quillon.txt \
		|| fail "Quillon(1) does not tell of $option"
done
for option in $("$HOST" --list-options); do
	option=${option%=}
	grep -Eq -- "(^|[^a-z-])$option([^a-z-]|$)" quillon-translate.txt \
		|| fail "quillon-translate(1) does not tell of $option"
done

echo "-- bash completion"
completion=$(PATH=$PREFIX/bin:$PATH XDG_DATA_DIRS=$PREFIX/share bash --norc --noprofile -c '
	source /usr/share/bash-completion/bash_completion || exit 1
	__load_completion quillon-translate || { echo "not found"; exit 1; }
	complete -p quillon-translate
	COMP_WORDS=(quillon-translate --vers) COMP_CWORD=1
	_quillon_translate
	printf "%s\n" "${COMPREPLY[@]}"' 2>&1)
[[ $completion == "complete -F _quillon_translate quillon-translate"$'\n'"--version" ]] \
	|| fail "bash-completion does not complete quillon-translate from $PREFIX/share: $completion"

echo "-- desktop entry"
entry=$PREFIX/share/applications/quillon.desktop
if [[ -f $entry ]]; then
	if command -v desktop-file-validate >/dev/null; then
		desktop-file-validate "$entry" || fail "desktop-file-validate $entry"
	fi
	exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
	icon=$(sed -n 's/^Icon=//p' "$entry")
	[[ -x $PREFIX/bin/$exec_name ]] || fail "the desktop entry runs $exec_name, not installed"
	[[ -f $PREFIX/share/icons/hicolor/scalable/apps/$icon.svg ]] \
		|| fail "the desktop entry's icon $icon is not installed"
else
	fail "no desktop entry $entry"
fi

finish "the installed tree in $PREFIX works on its own"
