#!/bin/bash
# The README's recipe for a tree spread over several machines, run as
# written, over real ssh: an sshd of the test's own on 127.0.0.1 (two free
# ports, its own host key, config and authorised user key, all in a
# temporary folder), reached as two machines by two Host aliases of a test
# ssh_config, one a port, each logging in to a folder of its own. GNU
# parallel sends each file there with rsync, converts it with
# quillon-translate there and brings the PNG back (--trc), so this is the
# run that needs rsync on both ends, which a run on ":" slots never does. Every PNG must be the bytes of a conversion made here; a second run
# after one PNG is removed and one input touched must convert exactly those
# two. Skipped (status 77) where sshd, ssh, rsync or parallel is missing.
#
# usage: parallel_ssh_test.sh BUILD_DIR SOURCE_DIR
set -u
BUILD=$(cd "$1" && pwd) SOURCE=$(cd "$2" && pwd)
source "$SOURCE/tests/install/checks.sh"

skip() { echo "SKIP: $*"; exit 77; }
sshd=$(PATH=$PATH:/usr/sbin:/sbin command -v sshd) || skip "no sshd (Debian's openssh-server)"
for tool in ssh ssh-keygen rsync parallel pngtopnm; do
	command -v "$tool" >/dev/null || skip "no $tool"
done
[[ -x $BUILD/quillon-translate ]] || { echo "FAIL: $BUILD/quillon-translate is not built" >&2; exit 1; }

WORK=$(mktemp -d /tmp/quillon-ssh.XXXXXX)
sshd_pid=""
cleanup() {
	if [[ -n $sshd_pid ]]; then
		kill "$sshd_pid" 2>/dev/null
		wait "$sshd_pid" 2>/dev/null
	fi
	rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
user=$(id -un)

# The keys, made for this run.
ssh-keygen -q -t ed25519 -N '' -C quillon-test-host -f "$WORK/host_key" || exit 1
ssh-keygen -q -t ed25519 -N '' -C quillon-test-user -f "$WORK/user_key" || exit 1
cp "$WORK/user_key.pub" "$WORK/authorized_keys"
chmod 600 "$WORK/authorized_keys"

# Each "machine" logs in to a folder of its own, with the programs of this
# build on its PATH as the README asks of every machine, and settings of
# its own; parallel's paths there are relative to it. Each command it is
# sent is logged, and so is each conversion (its quillon-translate is a
# script that logs its arguments and runs this build's), so the test sees
# that both were used.
machines=(one two)
mkdir -p "$WORK/local-config"
remote_setup() { # NAME
	mkdir -p "$WORK/remote-$1" "$WORK/config-$1" "$WORK/bin-$1"
	printf '#!/bin/sh\necho "$*" >>"%s"\nexec "%s" "$@"\n' "$WORK/conversions-$1" \
		"$BUILD/quillon-translate" >"$WORK/bin-$1/quillon-translate"
	chmod +x "$WORK/bin-$1/quillon-translate"
	printf '%s' "echo \"\$SSH_ORIGINAL_COMMAND\" >>'$WORK/commands-$1' && cd '$WORK/remote-$1'" \
		" && PATH='$WORK/bin-$1':\$PATH XDG_CONFIG_HOME='$WORK/config-$1'" \
		" && export PATH XDG_CONFIG_HOME && exec \"\$SHELL\" -c \"\$SSH_ORIGINAL_COMMAND\""
}

write_sshd_config() { # PORT_ONE PORT_TWO
	cat >"$WORK/sshd_config" <<-EOF
	ListenAddress 127.0.0.1:$1
	ListenAddress 127.0.0.1:$2
	HostKey $WORK/host_key
	PidFile $WORK/sshd.pid
	AuthorizedKeysFile $WORK/authorized_keys
	UsePAM no
	StrictModes no
	PubkeyAuthentication yes
	PasswordAuthentication no
	KbdInteractiveAuthentication no
	AllowUsers $user
	PermitRootLogin no
	X11Forwarding no
	AllowTcpForwarding no
	PrintMotd no
	# parallel opens many connections at once; sshd would drop some of them.
	MaxStartups 200
	PerSourceMaxStartups none
	Match User $user
	    PermitRootLogin prohibit-password
	Match LocalPort $1
	    ForceCommand $(remote_setup one)
	Match LocalPort $2
	    ForceCommand $(remote_setup two)
	EOF
}

# As root, sshd wants its privilege separation folder, which the package's
# service would make at boot.
if [[ $(id -u) -eq 0 && ! -d /run/sshd ]]; then
	mkdir -p -m 0755 /run/sshd || exit 1
fi

# Two free ports: sshd is started on two random ones until it listens on
# both; a port that is taken makes it exit at once.
ports=()
for attempt in $(seq 1 20); do
	one=$((20000 + (RANDOM * 32768 + RANDOM) % 40000)) two=$((20000 + (RANDOM * 32768 + RANDOM) % 40000))
	((one == two)) && continue
	write_sshd_config "$one" "$two"
	: >"$WORK/sshd.log"
	"$sshd" -D -e -f "$WORK/sshd_config" 2>>"$WORK/sshd.log" &
	sshd_pid=$!
	for _ in $(seq 1 50); do
		kill -0 "$sshd_pid" 2>/dev/null || break
		if grep -q "Server listening on 127.0.0.1 port $one" "$WORK/sshd.log" \
			&& grep -q "Server listening on 127.0.0.1 port $two" "$WORK/sshd.log"; then
			ports=("$one" "$two")
			break
		fi
		sleep 0.1
	done
	((${#ports[@]})) && break
	kill "$sshd_pid" 2>/dev/null
	wait "$sshd_pid" 2>/dev/null
	sshd_pid=""
done
if ((!${#ports[@]})); then
	cat "$WORK/sshd.log" >&2
	echo "FAIL: the test's sshd did not start on any of 20 ports" >&2
	exit 1
fi

# Two machines, by two names for the one sshd; the host key known in
# advance, nothing read from the user's own ssh files.
for port in "${ports[@]}"; do
	echo "[127.0.0.1]:$port $(cut -d' ' -f1-2 "$WORK/host_key.pub")"
done >"$WORK/known_hosts"
cat >"$WORK/ssh_config" <<EOF
Host quillon-one
    Port ${ports[0]}
Host quillon-two
    Port ${ports[1]}
Host quillon-one quillon-two
    HostName 127.0.0.1
    User $user
    IdentityFile $WORK/user_key
    IdentitiesOnly yes
    UserKnownHostsFile $WORK/known_hosts
    GlobalKnownHostsFile /dev/null
    StrictHostKeyChecking yes
    BatchMode yes
    LogLevel ERROR
EOF
# parallel runs ssh, and rsync through it, as PARALLEL_SSH says: here, the
# test's config in place of a user's ~/.ssh/config.
export PARALLEL_SSH="ssh -F $WORK/ssh_config"
export PARALLEL_HOME=$WORK/parallel-home XDG_CONFIG_HOME=$WORK/local-config
mkdir -p "$PARALLEL_HOME"
for name in "${machines[@]}"; do
	host=quillon-$name
	where=$($PARALLEL_SSH "$host" pwd 2>&1)
	if [[ $where != "$WORK/remote-$name" ]]; then
		cat "$WORK/sshd.log" >&2
		echo "FAIL: ssh $host: $where" >&2
		exit 1
	fi
done

# The recipe, between its marker and the end of its block in the README.
recipe=$(awk '/<!-- recipe: parallel -->/ { on = 1; next }
	on && /^```sh$/ { body = 1; next }
	body && /^```$/ { exit }
	body { print }' "$SOURCE/README.md")
[[ $recipe == "cd photos"$'\n'* ]] || { echo "FAIL: no recipe starting cd photos in README.md:
$recipe" >&2; exit 1; }
grep -q -- "--sshloginfile machines" <<<"$recipe" || fail "the recipe reads no machines file"
grep -q -- "--trc" <<<"$recipe" || fail "the recipe transfers nothing (--trc)"
printf '%s\n' "$recipe" >"$WORK/recipe.sh"

# The tree: nested folders, a name with a space, a 1-bit and a colour-mapped
# image beside the 24-bit ones.
cd "$WORK" || exit 1
mkdir -p photos/a/b "photos/with space" local
printf 'quillon-one\nquillon-two\n' >photos/machines
make_ras() { # OUTPUT WIDTH HEIGHT [ARGS...]: from a PPM of the build's sample
	local out=$1 w=$2 h=$3
	shift 3
	"$BUILD/quillon-translate" -q "$@" "$SOURCE/samples/sample.ras" "$WORK/local/tmp.ppm" \
		&& pamcut -width "$w" -height "$h" "$WORK/local/tmp.ppm" >"$WORK/local/cut.ppm" 2>/dev/null \
		&& "$BUILD/quillon-translate" -q "$WORK/local/cut.ppm" "$out"
}
inputs=(photos/top.ras photos/a/one.ras photos/a/b/two.ras "photos/with space/three.ras"
	photos/a/b/four.ras)
if command -v pamcut >/dev/null; then
	for i in "${!inputs[@]}"; do
		make_ras "${inputs[i]}" $((40 + 7 * i)) $((30 + 5 * i)) || exit 1
	done
else
	for input in "${inputs[@]}"; do cp "$SOURCE/samples/sample.ras" "$input"; done
fi
# Inputs two hours old, so that PNGs made an hour ago are newer and an
# input touched now is newer still, whatever the file system's clock grain.
for input in "${inputs[@]}"; do touch -d '2 hours ago' "$input"; done

# check_pngs: every input has its PNG, the bytes of a conversion made here.
check_pngs() {
	local input png local_png
	for input in "${inputs[@]}"; do
		png=${input%.ras}.png local_png=$WORK/local/$(tr '/ ' '__' <<<"$input").png
		if [[ ! -f $png ]]; then
			fail "no $png"
			continue
		fi
		"$BUILD/quillon-translate" -q "$input" "$local_png" || fail "local conversion of $input"
		cmp -s "$png" "$local_png" || fail "$png is not what quillon-translate makes of $input here"
		pngtopnm "$png" >/dev/null 2>&1 || fail "$png does not decode"
	done
	# Both sent and returned files are removed from the machines.
	local left
	left=$(find "$WORK/remote-one" "$WORK/remote-two" -type f)
	[[ -z $left ]] || fail "files left on the machines: $left"
}
# stamp PNG: its inode and modification time, or "missing".
stamp() { stat -c "%i %y" "$1" 2>/dev/null || echo missing; }
declare -A before
take_stamps() {
	local input
	for input in "${inputs[@]}"; do before[$input]=$(stamp "${input%.ras}.png"); done
}
# converted_since: the inputs whose PNG is not the one take_stamps saw.
converted_since() {
	local input
	for input in "${inputs[@]}"; do
		[[ $(stamp "${input%.ras}.png") == "${before[$input]}" ]] || echo "$input"
	done
}

echo "-- the first run converts every file on the two machines"
start=$SECONDS
if ! out=$(timeout 300 sh recipe.sh 2>&1); then
	echo "$out"
	tail -n 20 "$WORK/sshd.log"
	fail "the recipe failed"
fi
echo "$out"
echo "($((SECONDS - start)) s)"
check_pngs
# Both machines were sent work: rsync's server ran on each, and every
# conversion ran on one of them.
conversions=0
for name in "${machines[@]}"; do
	grep -q "rsync --server" "$WORK/commands-$name" 2>/dev/null \
		|| fail "nothing was sent to machine $name"
	n=$(grep -c . "$WORK/conversions-$name" 2>/dev/null)
	echo "machine $name: $n conversion(s)"
	conversions=$((conversions + n))
done
((conversions == ${#inputs[@]})) || fail "$conversions conversions for ${#inputs[@]} files"

echo "-- the second run converts only the removed PNG and the touched input"
# Every PNG an hour old: newer than the inputs, older than one touched now.
for input in "${inputs[@]}"; do touch -d '1 hour ago' "${input%.ras}.png"; done
removed=${inputs[1]} touched=${inputs[3]}
rm "${removed%.ras}.png"
touch "$touched"
take_stamps
if ! out=$(timeout 300 sh recipe.sh 2>&1); then
	echo "$out"
	fail "the second run failed"
fi
converted=$(converted_since | sort)
[[ $converted == "$(printf '%s\n' "$removed" "$touched" | sort)" ]] \
	|| fail "the second run converted these, not $removed and $touched:
$converted"
check_pngs

echo "-- a third run has nothing to do"
take_stamps
out=$(timeout 120 sh recipe.sh 2>&1) || fail "the third run failed: $out"
converted=$(converted_since)
[[ -z $converted ]] || fail "the third run converted again: $converted"

finish "the README's parallel recipe works over ssh on two machines"
