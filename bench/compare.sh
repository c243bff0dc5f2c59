#!/bin/bash
# Times quillon-translate against the Sun Raster tools of netpbm,
# ImageMagick and GraphicsMagick, and against a floor (one read, one copy,
# one write of the input), on large images, in one run.
#
#   bench/compare.sh BUILD_DIR [WORK_DIR]
#
# WORK_DIR (default out/bench) holds the images and every tool's output, so
# all of them write to a file on the same file system. Environment:
# QUILLON_BENCH_SIZE (default 6000x4000), QUILLON_BENCH_RUNS (default 5),
# QUILLON_BENCH_REPLACE (see below).
#
# Decoding is Sun Raster -> the tool's own raw form (translator bitmap for
# us, PNM for netpbm, PPM for the others); encoding is that raw form -> Sun
# Raster, plain and byte-encoded. Times are hyperfine medians; every figure
# is also given as a ratio to the fastest peer and to the floor.
#
# Every run writes a new file: before each one, the outputs of the runs
# before are removed and the file system is synced (untimed). Replacing a
# file that was just written would time the file system instead of the
# tool: on ext4 the old file's pages must finish their write-back before
# they can be freed, and replacing a file starts the write-back of the new
# one, which took from 2 to 50 ms per run here, at random. Set
# QUILLON_BENCH_REPLACE=1 to time that case anyway: each run then
# overwrites the previous output.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: bench/compare.sh BUILD_DIR [WORK_DIR]}
case $build in /*) ;; *) build=$root/$build ;; esac
work=${2:-$root/out/bench}
size=${QUILLON_BENCH_SIZE:-6000x4000}
runs=${QUILLON_BENCH_RUNS:-5}
tool=$build/quillon-translate
floor=$build/bench/floor_copy
make_images=$build/bench/make_images

for program in "$tool" "$floor" "$make_images"; do
	[ -x "$program" ] || { echo "compare: $program is not built" >&2; exit 1; }
done
for program in hyperfine pnmtorast rasttopnm convert gm; do
	command -v "$program" >/dev/null || { echo "compare: $program is not installed" >&2; exit 1; }
done

mkdir -p "$work/out"
cd "$work"
results=$work/results.csv
: > "$results"

echo "Making ${size} images in $work ..."
"$make_images" . "${size%x*}" "${size#*x}"
for image in photo flat grey mono; do
	case $image in photo | flat) source=$image.ppm ;; grey) source=grey.pgm ;; mono) source=mono.pbm ;; esac
	# pnmtorast byte-encodes unless told -standard.
	pnmtorast -standard "$source" > "$image.ras" 2>/dev/null
	# Our raw form: the translator bitmap the add-on makes of the image
	# (grey as B_GRAY8, not as indices into the file's grey colour map).
	space=""
	[ $image = grey ] && space="--space gray8"
	"$tool" $space "$image.ras" "$image.bits"
	case $image in
	photo | flat)
		# pnmtorast writes 24-bit files plain even when asked for -rle, so
		# the byte-encoded 24-bit inputs are ours; rasttopnm checks them.
		"$tool" --rle "$image.bits" "$image-rle.ras"
		if ! rasttopnm "$image-rle.ras" 2>/dev/null | ppmtoppm | cmp -s - <(ppmtoppm < "$source"); then
			echo "compare: rasttopnm does not read $image-rle.ras as $source" >&2
			exit 1
		fi
		;;
	*) pnmtorast -rle "$source" > "$image-rle.ras" 2>/dev/null ;;
	esac
	ln -sf "$source" "$image.pnm"
done
ls -l ./*.ras ./*.bits ./*.ppm ./*.pgm ./*.pbm | awk '{ printf "  %-16s %7.1f MB\n", $NF, $5 / 1e6 }'

# time CASE TOOL COMMAND: appends "case,tool,median seconds" to the results.
# A tool that fails on an input is reported and left out of the ratios.
time_one() {
	local case=$1 name=$2 command=$3 csv log
	csv=$(mktemp)
	log=$work/out/${name}-${case// /-}.log
	local prepare=(--prepare "cd '$work/out' && rm -f -- *.pnm *.ppm *.bits *.ras *.bin; sync")
	[ -n "${QUILLON_BENCH_REPLACE:-}" ] && prepare=()
	if ! hyperfine --style none --warmup 1 --runs "$runs" "${prepare[@]}" --export-csv "$csv" \
		"$command" >/dev/null 2>"$log"; then
		printf '  %-22s %-15s failed: %s\n' "$case" "$name" "$command"
		rm -f "$csv"
		return 0
	fi
	rm -f "$log"
	awk -F, -v c="$case" -v t="$name" 'NR == 2 { print c "," t "," $4 }' "$csv" >> "$results"
	rm -f "$csv"
	printf '  %-22s %-15s %8.1f ms\n' "$case" "$name" \
		"$(awk -F, -v c="$case" -v t="$name" '$1 == c && $2 == t { print $3 * 1000 }' "$results")"
}

echo
echo "Timing ($runs runs each, medians) ..."
for image in photo flat grey mono; do
	for form in plain rle; do
		ras=$image.ras
		[ $form = rle ] && ras=$image-rle.ras
		case="decode $image $form"
		# rasttopnm makes a grey image of a grey-mapped file; ask for the
		# same rather than for indices into the system palette.
		space=""
		[ $image = grey ] && space="--space gray8"
		time_one "$case" floor "'$floor' $ras out/floor.bin"
		time_one "$case" quillon "'$tool' $space $ras out/quillon.bits"
		time_one "$case" rasttopnm "rasttopnm $ras > out/netpbm.pnm 2>/dev/null"
		time_one "$case" imagemagick "convert $ras out/im.ppm"
		time_one "$case" graphicsmagick "gm convert $ras out/gm.ppm"

		case="encode $image $form"
		if [ $form = plain ]; then
			time_one "$case" floor "'$floor' $image.bits out/floor.bin"
			time_one "$case" quillon "'$tool' --no-rle $image.bits out/quillon.ras"
			time_one "$case" pnmtorast "pnmtorast -standard $image.pnm > out/netpbm.ras 2>/dev/null"
			time_one "$case" imagemagick "convert $image.pnm out/im.ras"
			time_one "$case" graphicsmagick "gm convert $image.pnm out/gm.ras"
		else
			# Only netpbm writes byte-encoded Sun Raster files (and for 24 bits
			# it writes them plain).
			time_one "$case" floor "'$floor' $image.bits out/floor.bin"
			time_one "$case" quillon "'$tool' --rle $image.bits out/quillon.ras"
			time_one "$case" pnmtorast "pnmtorast -rle $image.pnm > out/netpbm.ras 2>/dev/null"
		fi
	done
done

echo
echo "Ratios (time / time of the fastest peer, time / floor; below 1 is faster):"
awk -F, '
	{ t[$1 "," $2] = $3; if (!($1 in seen)) { seen[$1] = 1; order[++n] = $1 } tools[$1] = tools[$1] " " $2 }
	function fastest_peer(c,    list, j, name, best) {
		best = 0
		split(tools[c], list, " ")
		for (j in list) {
			name = list[j]
			if (name != "quillon" && name != "floor" && (best == 0 || t[c "," name] < best))
				best = t[c "," name]
		}
		return best
	}
	function ratio(a, b) { return (a > 0 && b > 0) ? sprintf("%.2f", a / b) : "-" }
	END {
		printf "  %-22s %-15s %10s %14s %9s\n", "case", "tool", "ms", "/fastest peer", "/floor"
		for (i = 1; i <= n; i++) {
			c = order[i]; best = fastest_peer(c)
			split(tools[c], list, " ")
			for (j = 1; j in list; j++) {
				name = list[j]; v = t[c "," name]
				printf "  %-22s %-15s %10.1f %14s %9s\n", c, name, v * 1000, ratio(v, best), ratio(v, t[c ",floor"])
			}
		}
		print ""
		print "Targets:"
		for (i = 1; i <= n; i++) {
			c = order[i]; q = t[c ",quillon"]
			if (q == 0) { printf "  %-22s quillon-translate failed\n", c; continue }
			if (c ~ /^decode/) {
				peer = t[c ",rasttopnm"]; peer_name = "rasttopnm"
				need = c ~ /mono/ ? 10 : c ~ /rle/ ? 3 : 2
			} else {
				peer = fastest_peer(c); peer_name = "the fastest peer"
				need = 3
			}
			if (peer == 0) { printf "  %-22s no peer to compare with\n", c; continue }
			speed = peer / q
			line = sprintf("  %-22s %5.1fx faster than %s (target %dx: %s)", c, speed, peer_name, need,
				speed >= need ? "met" : "NOT MET")
			if (c ~ /^decode/ && t[c ",floor"] > 0) {
				f = q / t[c ",floor"]
				line = line sprintf("; %.2fx the floor", f)
				if (c ~ /^decode (photo|flat) plain/)
					line = line sprintf(" (target 1.3x: %s)", f <= 1.3 ? "met" : "NOT MET")
			}
			print line
		}
	}' "$results"
echo
echo "Raw medians: $results"
