#!/bin/bash
# The bash completion of quillon-translate, run in bash as Tab would run
# it: options, --type and --space values as the program lists them, file
# and folder names, both forms of --option=value, and a stand-in program
# whose options are not the real ones, which the completion must follow.
#
# usage: completion_test.sh BUILD_DIR COMPLETION_FILE
set -u
BUILD_DIR=$1 COMPLETION=$2
WORK=$(mktemp -d /tmp/quillon-completion.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
source "$(dirname "$0")"/checks.sh

# The completions of the command line given as words, the last one being
# completed, sorted, one a line; run in a bash of its own with the
# completion loaded, in the folder $WORK/files.
complete_words()
{
	(cd "$WORK/files" && bash --norc --noprofile -c '
		source "$0" || exit 1
		COMP_WORDS=("$@") COMP_CWORD=$(($# - 1))
		_quillon_translate
		((${#COMPREPLY[@]})) && printf "%s\n" "${COMPREPLY[@]}" | sort' "$COMPLETION" "$@")
}

# expect WORDS... :: EXPECTED_LINES
expect()
{
	local words=()
	while [[ $1 != "::" ]]; do
		words+=("$1")
		shift
	done
	shift
	local got expected
	got=$(complete_words "${words[@]}" 2>&1)
	expected=$(printf "%s" "$*" | sort)
	[[ $got == "$expected" ]] || fail "completing '${words[*]}': got [${got//$'\n'/ }], expected [${expected//$'\n'/ }]"
}

# The lines of a list that start with a prefix.
starting()
{
	grep -- "^$2" <<<"$1"
}

mkdir -p "$WORK/files/sub" "$WORK/fake"
touch "$WORK/files/in.ras" "$WORK/files/image.png" "$WORK/files/-odd.ras" "$WORK/files/r.json"
HOST=$BUILD_DIR/quillon-translate
export PATH=$BUILD_DIR:$PATH

registered=$(bash --norc --noprofile -c 'source "$0" && complete -p quillon-translate' "$COMPLETION")
[[ $registered == "complete -F _quillon_translate quillon-translate" ]] \
	|| fail "complete -p quillon-translate: $registered"

options=$("$HOST" --list-options | sed 's/=$//')
types=$("$HOST" --list-types)
spaces=$("$HOST" --list-spaces)
compressions=$("$HOST" --list-compressions)
[[ $compressions == $'none\nlzw\ndeflate' ]] || fail "--list-compressions: $compressions"
for name in ras bits png pnm pam pfm jpeg tiff; do
	grep -qx "$name" <<<"$types" || fail "--list-types lacks $name: $types"
done
for name in gray1 rgb32 cmyk32; do
	grep -qx "$name" <<<"$spaces" || fail "--list-spaces lacks $name"
done
grep -q -- "^--list" <<<"$options" && fail "--list-options shows the --list options"

# Options.
expect quillon-translate --ty :: --type
expect quillon-translate - :: "$options"
expect quillon-translate --output-dir sub --no :: $'--no-orient\n--no-rle\n--no-settings'
expect quillon-translate --output-dir sub --no-s :: --no-settings
# Values of --type and --space, separate, after '=' split off by bash, and
# in one word.
expect quillon-translate --type '' :: "$types"
expect quillon-translate --type p :: "$(starting "$types" p)"
expect quillon-translate -t b :: "$(starting "$types" b)"
expect quillon-translate --type = :: "$types"
expect quillon-translate --type = p :: "$(starting "$types" p)"
expect quillon-translate --type=p :: "$(starting "$types" p | sed 's/^/--type=/')"
expect quillon-translate --space rgb3 :: "$(starting "$spaces" rgb3)"
expect quillon-translate -s gray :: "$(starting "$spaces" gray)"
expect quillon-translate --space sou :: source
expect quillon-translate --compress '' :: "$compressions"
expect quillon-translate --compress=l :: --compress=lzw
expect quillon-translate --jobs '' ::
expect quillon-translate --png-level '' ::
expect quillon-translate --quality '' ::
expect quillon-translate --report r :: r.json
# File names: for inputs and outputs, after an option without a value,
# after "--" even when they start with '-' and after -o; folders for
# --output-dir and -d.
expect quillon-translate i :: $'image.png\nin.ras'
expect quillon-translate --rle in :: in.ras
expect quillon-translate --addon s :: sub
expect quillon-translate --output-dir '' :: sub
expect quillon-translate --type png --output-dir '' :: sub
expect quillon-translate -t png -d '' :: sub
expect quillon-translate -o i :: $'image.png\nin.ras'
expect quillon-translate -- -o :: -odd.ras

# A program with other options: the completion asks it, not a list of its
# own.
cat >"$WORK/fake/quillon-translate" <<'FAKE'
#!/bin/sh
case $1 in
--list-options) printf '%s\n' --frobnicate= --type= --space= --quiet -q ;;
--list-types) printf '%s\n' tga tiff ;;
--list-spaces) printf '%s\n' ycbcr ;;
*) exit 2 ;;
esac
FAKE
chmod +x "$WORK/fake/quillon-translate"
FAKE=$WORK/fake/quillon-translate
expect "$FAKE" --fr :: --frobnicate
expect "$FAKE" - :: $'--frobnicate\n--quiet\n--space\n--type\n-q'
expect "$FAKE" --type t :: $'tga\ntiff'
expect "$FAKE" --space '' :: ycbcr
expect "$FAKE" --frobnicate in :: in.ras
expect "$FAKE" --quiet in :: in.ras

# No program to ask: no options, but file names still complete.
expect /nonexistent/quillon-translate --ty ::
expect /nonexistent/quillon-translate im :: image.png

finish "the completion offers what the program takes"

