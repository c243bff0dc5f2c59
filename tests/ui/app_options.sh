#!/bin/bash
# Quillon's own options, with no display at all: --help names every option
# the program takes and its manual page names each of them, --version gives
# the add-on's version, and neither waits for a settings file that is a
# FIFO (the settings are loaded as the program starts).
#
# usage: app_options.sh APP SOURCE_DIR
set -u

APP=$1 SOURCE=$2
WORK=$(mktemp -d /tmp/quillon-options.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
unset DISPLAY
export XDG_CONFIG_HOME=$WORK/config
mkdir -p "$XDG_CONFIG_HOME"
STATUS=0

fail()
{
	echo "FAIL: $*" >&2
	STATUS=1
}

HELP=$(timeout 10 "$APP" --help 2>"$WORK/err") || fail "--help: exit status $?"
[ ! -s "$WORK/err" ] || fail "--help wrote to standard error: $(cat "$WORK/err")"
grep -q '^Usage: Quillon ' <<<"$HELP" || fail "--help prints no usage line: $HELP"
OPTIONS=$(grep -oE '^  --[a-z-]+' <<<"$HELP" | tr -d ' ')
[ "$(echo $OPTIONS)" = "--help --version" ] || fail "--help names the options '$(echo $OPTIONS)'"
for option in $OPTIONS; do
	# The page's option entries: ".B \-\-version" under OPTIONS.
	grep -qxF ".B ${option//-/\\-}" "$SOURCE/dist/man/Quillon.1" \
		|| fail "Quillon(1) has no entry for $option"
done

version=$(sed -n 's/^#define QUILLON_VERSION \([0-9]*\)$/\1/p' "$SOURCE/addon/quillon_version.h")
want="Quillon $((version / 100)).$(printf '%02d' $((version % 100)))"
VERSION=$(timeout 10 "$APP" --version 2>"$WORK/err") || fail "--version: exit status $?"
[ "$VERSION" = "$want" ] || fail "--version says '$VERSION', not '$want'"
[ ! -s "$WORK/err" ] || fail "--version wrote to standard error: $(cat "$WORK/err")"

# A full standard output is a failure, not a silent success.
timeout 10 "$APP" --help >/dev/full 2>/dev/null && fail "--help into /dev/full succeeded"

mkfifo "$XDG_CONFIG_HOME/Quillon_Settings"
VERSION=$(timeout 10 "$APP" --version 2>"$WORK/err")
[ $? -eq 0 ] && [ "$VERSION" = "$want" ] || fail "--version with a FIFO for the settings: '$VERSION'"
[ "$(cat "$WORK/err")" = "Quillon settings file $XDG_CONFIG_HOME/Quillon_Settings not used: it is a FIFO" ] \
	|| fail "with a FIFO for the settings standard error says: $(cat "$WORK/err")"

[ "$STATUS" = 0 ] && echo PASS
exit "$STATUS"
