#!/bin/bash
# The README's first command on a bare Debian 12: a minbase root made with
# mmdebstrap (no make, no git, no compiler), the project's files copied into
# it, and ./demo run there in a chroot. It must install what it needs itself
# and leave out/demo/sample.png and sample.bits; the PNG's pixels must be
# rasttopnm's reading of the sample, and the bitmap byte for byte what the
# programs built outside make of it.
#
#   scripts/bare-debian-demo.sh BUILD_DIR      (.ci/run's bare-demo stage; needs root,
#                                               mmdebstrap, netpbm and a built BUILD_DIR)
#
# The root is fetched from the Debian mirror that this machine's apt uses,
# as its sources name it, with the same proxy and Check-Valid-Until
# settings; the chroot keeps those sources, so ./demo's apt-get uses them
# too. QUILLON_BARE_ROOT=DIR keeps the root in DIR (it must not exist)
# instead of a temporary folder that is removed at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
case $build in /*) ;; *) build=$root/$build ;; esac
tool=$build/quillon-translate
suite=bookworm

fail() { echo "bare-demo: FAIL: $*" >&2; exit 1; }
[[ $(id -u) -eq 0 ]] || fail "needs root (mmdebstrap, mount, chroot)"
[[ -x $tool ]] || fail "$tool is not built"
for cmd in mmdebstrap rasttopnm pngtopnm; do
	command -v "$cmd" >/dev/null || fail "needs $cmd"
done

# The host's Debian sources for the suite, in one-line form, from both the
# one-line files and the deb822 ones (each stanza a paragraph; Enabled: no
# skipped). Files apt does not read (other endings) are passed over.
debian_sources() {
	local files=()
	[[ -f /etc/apt/sources.list ]] && files+=(/etc/apt/sources.list)
	for f in /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
		[[ -f $f ]] && files+=("$f")
	done
	((${#files[@]})) || return 0
	awk -v suite="$suite" '
		function flush() {
			if (types ~ /(^| )deb( |$)/ && enabled != "no") {
				n = split(uris, u, " "); m = split(suites, s, " ")
				for (i = 1; i <= n; i++) for (j = 1; j <= m; j++)
					if (s[j] == suite || index(s[j], suite "-") == 1)
						print "deb " u[i] " " s[j] " " comps
			}
			types = uris = suites = comps = enabled = ""
		}
		FNR == 1 { flush() }
		FILENAME ~ /\.sources$/ {
			if (NF == 0) { flush(); next }
			if ($1 == "Types:") { $1 = ""; types = substr($0, 2) }
			else if ($1 == "URIs:") { $1 = ""; uris = substr($0, 2) }
			else if ($1 == "Suites:") { $1 = ""; suites = substr($0, 2) }
			else if ($1 == "Components:") { $1 = ""; comps = substr($0, 2) }
			else if ($1 == "Enabled:") enabled = $2
			next
		}
		$1 == "deb" {
			i = 2
			if ($2 ~ /^\[/) while (i <= NF && $(i - 1) !~ /\]$/) i++
			if ($(i + 1) == suite || index($(i + 1), suite "-") == 1) {
				line = "deb " $i " " $(i + 1)
				for (k = i + 2; k <= NF; k++) line = line " " $k
				print line
			}
		}
		END { flush() }' "${files[@]}"
}
sources=$(debian_sources | awk '!seen[$0]++')
[[ -n $sources ]] || fail "no Debian $suite source in /etc/apt/sources.list*"
echo "bare-demo: Debian sources:"
sed 's/^/  /' <<<"$sources"
aptopts=()
while IFS= read -r line; do
	[[ -n $line ]] && aptopts+=("--aptopt=$line")
done < <(apt-config dump | grep -E '^Acquire::(Check-Valid-Until|https?::Proxy) ')

if [[ -n ${QUILLON_BARE_ROOT:-} ]]; then
	[[ -e $QUILLON_BARE_ROOT ]] && fail "$QUILLON_BARE_ROOT exists"
	chroot_dir=$QUILLON_BARE_ROOT keep=1
else
	chroot_dir=$(mktemp -d "${TMPDIR:-/tmp}/quillon-bare.XXXXXX") keep=0
	rmdir "$chroot_dir"
fi
mounted=()
cleanup() {
	local i
	for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
		umount -l "${mounted[i]}" 2>/dev/null || true
	done
	# Removed only when nothing is mounted in it any more.
	if ((!keep)) && [[ -d $chroot_dir ]] && ! grep -qF " $chroot_dir/" /proc/self/mounts; then
		rm -rf --one-file-system "$chroot_dir"
	fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

start=$SECONDS
mmdebstrap --variant=minbase "${aptopts[@]}" "$suite" "$chroot_dir" - <<<"$sources"
echo "bare-demo: the minbase root took $((SECONDS - start)) s"
for cmd in make git cc c++ cmake; do
	[[ -e $chroot_dir/usr/bin/$cmd ]] && fail "the minbase root already has $cmd"
done

# The project's files as a checkout has them: what git tracks and what it
# would (untracked but not ignored), never .git, build folders or out/.
mkdir "$chroot_dir/quillon"
if git -C "$root" rev-parse --git-dir >/dev/null 2>&1; then
	git -C "$root" ls-files -z --cached --others --exclude-standard \
		| (cd "$root" && tar --null --no-recursion -T - -cf -) \
		| tar -xf - -C "$chroot_dir/quillon"
else
	tar -C "$root" --exclude=./.git --exclude='./build*' --exclude=./out -cf - . \
		| tar -xf - -C "$chroot_dir/quillon"
fi
[[ -x $chroot_dir/quillon/demo ]] || fail "./demo is not in the copy, or not executable"
[[ -e $chroot_dir/quillon/build ]] && fail "a build folder came with the copy"

mount -t proc proc "$chroot_dir/proc" && mounted+=("$chroot_dir/proc")
mount --rbind /dev "$chroot_dir/dev" && mounted+=("$chroot_dir/dev")
mount --make-rslave "$chroot_dir/dev"
cp -L /etc/resolv.conf "$chroot_dir/etc/resolv.conf" 2>/dev/null || true

start=$SECONDS
env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
	LANG=C.UTF-8 TERM=dumb ${JOBS:+JOBS=$JOBS} \
	${http_proxy:+http_proxy=$http_proxy} ${https_proxy:+https_proxy=$https_proxy} \
	chroot "$chroot_dir" /bin/sh -c 'cd /quillon && ./demo' </dev/null \
	|| fail "./demo failed in the minbase root"
echo "bare-demo: ./demo took $((SECONDS - start)) s"

# What it made, against what is made outside.
demo=$chroot_dir/quillon/out/demo
for f in sample.png sample.bits; do
	[[ -s $demo/$f ]] || fail "./demo left no out/demo/$f"
done
work=$(mktemp -d "${TMPDIR:-/tmp}/quillon-bare-check.XXXXXX")
trap 'rm -rf "$work"; cleanup' EXIT
pngtopnm "$demo/sample.png" >"$work/png.ppm" || fail "out/demo/sample.png does not decode"
rasttopnm "$root/samples/sample.ras" >"$work/ras.ppm"
cmp -s "$work/png.ppm" "$work/ras.ppm" \
	|| fail "out/demo/sample.png has other pixels than rasttopnm reads in the sample"
XDG_CONFIG_HOME=$work "$tool" -q "$root/samples/sample.ras" "$work/sample.bits" \
	|| fail "the outside conversion"
cmp "$demo/sample.bits" "$work/sample.bits" \
	|| fail "out/demo/sample.bits differs from the conversion made outside"
echo "bare-demo: out/demo/sample.png and sample.bits are correct"
