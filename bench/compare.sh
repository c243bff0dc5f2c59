#!/bin/bash
# Times quillon-translate against its peers in one run, on large images:
# the Sun Raster tools of netpbm, ImageMagick (convert-im6.q16, not a
# `convert` found on PATH, which may be a wrapper) and GraphicsMagick; for
# PNG also Pillow (/usr/bin/python3 with Debian's python3-pil) and netpbm's
# pnmtopng and pngtopnm; and against a floor: the input read and the
# output's bytes written through one 1 MiB buffer, as `dd bs=1M` does (the
# ratios' floor), printed beside floor-buffers, which reads the whole input
# into one buffer and copies it into a second before writing it, and so
# also pays the page faults of two whole-image buffers.
#
#   bench/compare.sh BUILD_DIR [WORK_DIR]
#
# WORK_DIR (default out/bench) holds the images and every tool's output, so
# all of them write to a file on the same file system. Environment:
# QUILLON_BENCH_SIZE (default 6000x4000), QUILLON_BENCH_RUNS (default 5),
# QUILLON_BENCH_CPUS (a taskset list, as 0-5: every tool runs on those
# CPUs only; default all), QUILLON_BENCH_REAL_RUNS (default 2, with no
# warm-up run, for the real images below: their files were just written),
# QUILLON_BENCH_STARTUP_RUNS (default 300), QUILLON_BENCH_REPLACE (below),
# QUILLON_BENCH_ONLY (a regular expression: time only the cases it matches,
# as "decode photo plain", "ras to png flat", "png to ras photo",
# "startup 32x32").
#
# The cases:
#   decode IMAGE FORM   Sun Raster (plain or byte-encoded) -> each tool's raw
#                       form (translator bitmap for us, PNM for netpbm, PPM
#                       for the others)
#   encode IMAGE FORM   that raw form -> Sun Raster, plain and byte-encoded
#   ras to png IMAGE    the photograph and the screenshot, each tool at its
#                       default level; quillon also on one core (taskset -c 0)
#   png to ras IMAGE    from the PNG pnmtopng writes at its default, to a
#                       plain Sun Raster file (Pillow writes none)
#   ras to png NAME, png to ras NAME
#                       the same on real photographs and drawings, when
#                       Debian's wallpaper packages are installed (see
#                       real_images; skipped with a line when not)
#   ras to jpeg photo   the photograph at quality 92, 4:4:4, optimised Huffman
#                       tables (our default) for every tool; quillon also on
#                       one core, cjpeg also at its own defaults
#   jpeg to ras photo   our JPEG of it (restart intervals of whole MCU rows,
#                       decoded in bands) and cjpeg's (none) to plain Sun
#                       Raster; djpeg, which writes no Sun Raster, to PPM
#   ras to tiff KIND    the photograph to LZW and Deflate TIFF, each tool's
#                       own predictor choice (ours: horizontal)
#   tiff to ras KIND    our TIFF of it to plain Sun Raster; tiffcp to an
#                       uncompressed TIFF
#   startup 32x32       a 32 x 32 24-bit Sun Raster file to each tool's raw
#                       form: what starting the program costs (the tools
#                       taking turns, without a shell: see time_startup)
# Times are medians (hyperfine's; start-up's of its own runs, see
# time_startup), with every figure also as a ratio to the
# fastest peer and to the floor; PNG cases show each output's size and its
# ratio to the smallest peer's. Every case also shows each tool's peak
# memory, from one more run under /usr/bin/time (%M: of a pipeline, its
# largest process). The targets are checked at the end; for ras to jpeg
# also our peak memory against the input's and the output's sizes.
#
# Every tool runs with the settings of a fresh folder, not the user's.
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
mkdir -p "$work/out" "$work/settings"
work=$(cd "$work" && pwd)
size=${QUILLON_BENCH_SIZE:-6000x4000}
runs=${QUILLON_BENCH_RUNS:-5}
startup_runs=${QUILLON_BENCH_STARTUP_RUNS:-300}
only=${QUILLON_BENCH_ONLY:-.}
cpus=${QUILLON_BENCH_CPUS:-}
real_runs=${QUILLON_BENCH_REAL_RUNS:-2}
pin=()
[ -n "$cpus" ] && pin=(taskset -c "$cpus")
tool=$build/quillon-translate
floor=$build/bench/floor_copy
interleave=$build/bench/interleave_runs
make_images=$build/bench/make_images
python=/usr/bin/python3
export XDG_CONFIG_HOME=$work/settings

for program in "$tool" "$floor" "$make_images" "$interleave"; do
	[ -x "$program" ] || { echo "compare: $program is not built" >&2; exit 1; }
done
for program in hyperfine pnmtorast rasttopnm pnmtopng pngtopnm convert-im6.q16 gm taskset /usr/bin/time \
	cjpeg djpeg ppm2tiff tiffcp; do
	command -v "$program" >/dev/null || { echo "compare: $program is not installed" >&2; exit 1; }
done
have_pillow=1
"$python" -c "import PIL" 2>/dev/null || have_pillow=0

cd "$work"
results=$work/results.csv
: > "$results"
cores=$("${pin[@]}" nproc)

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
		# The PNG inputs: a peer's, at its default level.
		pnmtopng "$source" > "$image.png" 2>/dev/null
		;;
	*) pnmtorast -rle "$source" > "$image-rle.ras" 2>/dev/null ;;
	esac
	ln -sf "$source" "$image.pnm"
done
# The start-up image: 32 x 32, 24 bits, plain.
mkdir -p small
"$make_images" small 32 32
"$tool" --no-rle --space rgb24 small/photo.ppm tiny.ras
rasttopnm tiny.ras 2>/dev/null | cmp -s - <(ppmtoppm < small/photo.ppm) \
	|| { echo "compare: rasttopnm does not read tiny.ras as small/photo.ppm" >&2; exit 1; }
ls -l ./*.ras ./*.bits ./*.ppm ./*.pgm ./*.pbm ./*.png | awk '{ printf "  %-16s %9.3f MB\n", $NF, $5 / 1e6 }'

pillow_save="import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2])"
# Pillow with the options of a case, from a file: a command line with
# commas in it would split the results' fields.
cat > pillow_save.py <<'PY'
import sys
from PIL import Image
options = {
    "jpeg": {"quality": 92, "subsampling": 0, "optimize": True},
    "lzw": {"compression": "tiff_lzw"},
    "deflate": {"compression": "tiff_adobe_deflate"},
}
Image.open(sys.argv[1]).save(sys.argv[2], **options.get(sys.argv[3], {}))
PY

# time_one CASE TOOL COMMAND [OUTPUT [RUNS [WARMUP]]]: appends "case,tool,
# median seconds,output bytes,peak KiB" to the results. A tool that fails
# on an input is reported and left out of the ratios.
time_one() {
	local case=$1 name=$2 command=$3 output=${4:-} count=${5:-$runs} warmup=${6:-1}
	local csv log bytes=0 peak=0
	[[ $case =~ $only ]] || return 0
	csv=$(mktemp)
	log=$work/out/${name}-${case// /-}.log
	local clean="cd '$work/out' && rm -f -- *.pnm *.ppm *.bits *.ras *.bin *.png *.jpg *.tif; sync"
	local prepare=(--prepare "$clean")
	[ -n "${QUILLON_BENCH_REPLACE:-}" ] && prepare=()
	if ! "${pin[@]}" hyperfine --style none --warmup "$warmup" --runs "$count" "${prepare[@]}" \
		--export-csv "$csv" "$command" >/dev/null 2>"$log"; then
		printf '  %-22s %-16s failed: %s\n' "$case" "$name" "$command"
		rm -f "$csv"
		return 0
	fi
	rm -f "$log"
	[ -n "$output" ] && [ -f "$work/$output" ] && bytes=$(stat -c %s "$work/$output")
	sh -c "$clean"
	"${pin[@]}" /usr/bin/time -f %M -o "$csv.peak" sh -c "$command" >/dev/null 2>&1 \
		&& peak=$(tail -n 1 "$csv.peak")
	awk -F, -v c="$case" -v t="$name" -v b="$bytes" -v m="$peak" \
		'NR == 2 { print c "," t "," $4 "," b "," m }' "$csv" >> "$results"
	rm -f "$csv" "$csv.peak"
	print_median "$case" "$name"
	printf '  %7.1f MB peak' "$(awk -v m="$peak" 'BEGIN { print m / 1024 }')"
	[ "$bytes" -gt 0 ] && [[ $case =~ png|jpeg|tiff ]] && printf '  %12d bytes' "$bytes"
	echo
}

# print_median CASE TOOL: the median recorded for them, without a newline.
print_median() {
	printf '  %-22s %-16s %9.2f ms' "$1" "$2" \
		"$(awk -F, -v c="$1" -v t="$2" '$1 == c && $2 == t { print $3 * 1000 }' "$results")"
}

# output_bytes SUFFIX ARGUMENTS...: the size of what quillon-translate
# writes with ARGUMENTS to a file named *.SUFFIX, made once untimed; fails
# as the tool does.
output_bytes() {
	local probe=out/floor-probe.$1 status
	shift
	rm -f out/floor-probe.*
	"$tool" "$@" "$probe" >/dev/null 2>&1 && stat -c %s "$probe"
	status=$?
	rm -f out/floor-probe.*
	return $status
}

# The floors for a case: the input read, the output's bytes written, as
# many as quillon-translate writes; streaming (floor) and through two
# whole-image buffers (floor-buffers).
time_floor() {
	local case=$1 input=$2 bytes
	[[ $case =~ $only ]] || return 0
	shift 2
	bytes=$(output_bytes "${case##* }" "$@" "$input") || return 0
	time_one "$case" floor "'$floor' --stream $input out/floor.bin $bytes"
	time_one "$case" floor-buffers "'$floor' $input out/floor.bin $bytes"
}

echo
echo "Timing ($runs runs each, medians, on $cores cores${cpus:+ ($cpus)}) ..."
for image in photo flat grey mono; do
	for form in plain rle; do
		ras=$image.ras
		[ $form = rle ] && ras=$image-rle.ras
		case="decode $image $form"
		# rasttopnm makes a grey image of a grey-mapped file; ask for the
		# same rather than for indices into the system palette.
		space=""
		[ $image = grey ] && space="--space gray8"
		time_floor "$case" "$ras" $space --type bits
		time_one "$case" quillon "'$tool' $space $ras out/quillon.bits"
		time_one "$case" rasttopnm "rasttopnm $ras > out/netpbm.pnm 2>/dev/null"
		time_one "$case" imagemagick "convert-im6.q16 $ras out/im.ppm"
		time_one "$case" graphicsmagick "gm convert $ras out/gm.ppm"

		case="encode $image $form"
		if [ $form = plain ]; then
			time_floor "$case" "$image.bits" --no-rle --type ras
			time_one "$case" quillon "'$tool' --no-rle $image.bits out/quillon.ras"
			time_one "$case" pnmtorast "pnmtorast -standard $image.pnm > out/netpbm.ras 2>/dev/null"
			time_one "$case" imagemagick "convert-im6.q16 $image.pnm out/im.ras"
			time_one "$case" graphicsmagick "gm convert $image.pnm out/gm.ras"
		else
			# Only netpbm writes byte-encoded Sun Raster files (and for 24 bits
			# it writes them plain).
			time_floor "$case" "$image.bits" --rle --type ras
			time_one "$case" quillon "'$tool' --rle $image.bits out/quillon.ras"
			time_one "$case" pnmtorast "pnmtorast -rle $image.pnm > out/netpbm.ras 2>/dev/null"
		fi
	done
done

for image in photo flat; do
	case="ras to png $image"
	time_one "$case" quillon "'$tool' $image.ras out/quillon.png" out/quillon.png
	time_one "$case" quillon-1-core "taskset -c 0 '$tool' $image.ras out/quillon.png" out/quillon.png
	time_one "$case" imagemagick "convert-im6.q16 $image.ras out/im.png" out/im.png
	time_one "$case" graphicsmagick "gm convert $image.ras out/gm.png" out/gm.png
	if [ $have_pillow = 1 ]; then
		time_one "$case" pillow "$python -c '$pillow_save' $image.ras out/pillow.png" out/pillow.png
	fi
	time_one "$case" pnmtopng "rasttopnm $image.ras 2>/dev/null | pnmtopng > out/netpbm.png 2>/dev/null" \
		out/netpbm.png

	case="png to ras $image"
	time_one "$case" quillon "'$tool' --no-rle $image.png out/quillon.ras" out/quillon.ras
	time_one "$case" quillon-1-core "taskset -c 0 '$tool' --no-rle $image.png out/quillon.ras" \
		out/quillon.ras
	time_one "$case" imagemagick "convert-im6.q16 $image.png out/im.ras" out/im.ras
	time_one "$case" graphicsmagick "gm convert $image.png out/gm.ras" out/gm.ras
	time_one "$case" pngtopnm "pngtopnm $image.png 2>/dev/null | pnmtorast -standard > out/netpbm.ras 2>/dev/null" \
		out/netpbm.ras
done
[ $have_pillow = 1 ] && [[ "png to ras" =~ $only ]] && echo "  (Pillow writes no Sun Raster files)"

# JPEG and TIFF, of the photograph. The inputs of the decoding cases are
# made here, untimed.
"$tool" photo.ras photo.jpg
cjpeg -quality 92 -optimize -sample 1x1 -outfile photo-cjpeg.jpg photo.ppm
"$tool" --compress lzw photo.ras photo-lzw.tif
"$tool" --compress deflate photo.ras photo-deflate.tif
jpeg_ours="-quality 92 -sampling-factor 1x1"
case="ras to jpeg photo"
time_one "$case" quillon "'$tool' photo.ras out/quillon.jpg" out/quillon.jpg
time_one "$case" quillon-1-core "taskset -c 0 '$tool' photo.ras out/quillon.jpg" out/quillon.jpg
time_one "$case" cjpeg "cjpeg -quality 92 -optimize -sample 1x1 -outfile out/cjpeg.jpg photo.ppm" \
	out/cjpeg.jpg
time_one "$case" cjpeg-defaults "cjpeg -outfile out/cjpeg.jpg photo.ppm" out/cjpeg.jpg
time_one "$case" imagemagick "convert-im6.q16 photo.ras $jpeg_ours out/im.jpg" out/im.jpg
time_one "$case" graphicsmagick "gm convert photo.ras $jpeg_ours out/gm.jpg" out/gm.jpg
if [ $have_pillow = 1 ]; then
	time_one "$case" pillow "$python pillow_save.py photo.ppm out/pillow.jpg jpeg" out/pillow.jpg
fi
for input in photo photo-cjpeg; do
	case="jpeg to ras $input"
	time_one "$case" quillon "'$tool' --no-rle $input.jpg out/quillon.ras" out/quillon.ras
	time_one "$case" djpeg "djpeg -ppm -outfile out/djpeg.ppm $input.jpg" out/djpeg.ppm
	time_one "$case" imagemagick "convert-im6.q16 $input.jpg out/im.ras" out/im.ras
	time_one "$case" graphicsmagick "gm convert $input.jpg out/gm.ras" out/gm.ras
done
for kind in lzw deflate; do
	case="ras to tiff $kind"
	magick=LZW libtiff=lzw
	[ $kind = deflate ] && magick=Zip libtiff=zip
	time_one "$case" quillon "'$tool' --compress $kind photo.ras out/quillon.tif" out/quillon.tif
	time_one "$case" quillon-1-core "taskset -c 0 '$tool' --compress $kind photo.ras out/quillon.tif" \
		out/quillon.tif
	time_one "$case" ppm2tiff "ppm2tiff -c $libtiff photo.ppm out/ppm2tiff.tif" out/ppm2tiff.tif
	time_one "$case" imagemagick "convert-im6.q16 photo.ras -compress $magick out/im.tif" out/im.tif
	time_one "$case" graphicsmagick "gm convert photo.ras -compress $magick out/gm.tif" out/gm.tif
	if [ $have_pillow = 1 ]; then
		time_one "$case" pillow "$python pillow_save.py photo.ppm out/pillow.tif $kind" out/pillow.tif
	fi
	case="tiff to ras $kind"
	time_one "$case" quillon "'$tool' --no-rle photo-$kind.tif out/quillon.ras" out/quillon.ras
	time_one "$case" tiffcp "tiffcp -c none photo-$kind.tif out/tiffcp.tif" out/tiffcp.tif
	time_one "$case" imagemagick "convert-im6.q16 photo-$kind.tif out/im.ras" out/im.ras
	time_one "$case" graphicsmagick "gm convert photo-$kind.tif out/gm.ras" out/gm.ras
done

# Real photographs and drawings, 4 to 20 Mpx, from Debian's wallpaper
# packages (lomiri-wallpapers, plasma-workspace-wallpapers,
# gnome-backgrounds): NAME and file. Pillow makes the PPM of each (gnome's
# are WebP), pnmtorast the Sun Raster file, pnmtopng the PNG input.
real_images=(
	kleiber /usr/share/backgrounds/Kleiber_by_Lukas_Baubkus.jpg
	dragonfly /usr/share/backgrounds/Dragonfly_by_Bolly.jpg
	sea /usr/share/backgrounds/Infinite-Sea_by_Aury88.jpg
	canopee /usr/share/wallpapers/Canopee/contents/images/3840x2160.png
	patak /usr/share/wallpapers/Patak/contents/images/5120x2880.png
	adwaita /usr/share/backgrounds/gnome/adwaita-l.webp
)
real=()
if [ $have_pillow = 1 ]; then
	for ((i = 0; i < ${#real_images[@]}; i += 2)); do
		name=real-${real_images[i]} file=${real_images[i + 1]}
		[ -f "$file" ] || continue
		[[ "ras to png $name" =~ $only || "png to ras $name" =~ $only ]] || continue
		if [ ! -f "$name.ppm" ]; then
			"$python" -c "import sys; from PIL import Image; Image.open(sys.argv[1]).convert('RGB').save(sys.argv[2])" \
				"$file" "$name.ppm" || continue
			pnmtorast -standard "$name.ppm" > "$name.ras" 2>/dev/null
			pnmtopng "$name.ppm" > "$name.png" 2>/dev/null
		fi
		real+=("$name")
	done
fi
if [ ${#real[@]} -eq 0 ] && [[ "ras to png real-" =~ $only || "png to ras real-" =~ $only ]]; then
	echo "  (no real images: install lomiri-wallpapers, plasma-workspace-wallpapers," \
		"gnome-backgrounds and python3-pil to time them)"
fi
for image in "${real[@]}"; do
	case="ras to png $image"
	time_one "$case" quillon "'$tool' $image.ras out/quillon.png" out/quillon.png "$real_runs" 0
	time_one "$case" imagemagick "convert-im6.q16 $image.ras out/im.png" out/im.png "$real_runs" 0
	time_one "$case" graphicsmagick "gm convert $image.ras out/gm.png" out/gm.png "$real_runs" 0
	time_one "$case" pillow "$python -c '$pillow_save' $image.ras out/pillow.png" out/pillow.png \
		"$real_runs" 0
	time_one "$case" pnmtopng "rasttopnm $image.ras 2>/dev/null | pnmtopng > out/netpbm.png 2>/dev/null" \
		out/netpbm.png "$real_runs" 0

	case="png to ras $image"
	time_one "$case" quillon "'$tool' --no-rle $image.png out/quillon.ras" out/quillon.ras "$real_runs" 0
	time_one "$case" imagemagick "convert-im6.q16 $image.png out/im.ras" out/im.ras "$real_runs" 0
	time_one "$case" graphicsmagick "gm convert $image.png out/gm.ras" out/gm.ras "$real_runs" 0
	time_one "$case" pngtopnm "pngtopnm $image.png 2>/dev/null | pnmtorast -standard > out/netpbm.ras 2>/dev/null" \
		out/netpbm.ras "$real_runs" 0
done

# Start-up takes about a millisecond: less than the machine's speed drifts
# between one series of runs and the next, and a program run many times in
# a row finds its own pages in the processor's caches, which a program run
# once does not (rasttopnm gained a seventh that way here, quillon
# nothing). So the commands take turns, one run each at a time, with no
# shell (bench/interleave_runs), each after the removal of the outputs and
# a sync. Each writes to its standard output, a file created for each run
# before its time starts, as a shell redirection would: rasttopnm can do
# nothing else, so that is the like-for-like figure, and the target's.
# quillon also runs as a user types it, writing its output file itself,
# which adds the file's creation to its time (quillon-own-file). All are
# started by their full paths: through PATH, rasttopnm would be charged for
# every folder before its own.
time_startup() {
	local case=$1 csv name bytes
	[[ $case =~ $only ]] || return 0
	bytes=$(output_bytes bits tiny.ras) || return 0
	csv=$(mktemp)
	if ! "${pin[@]}" "$interleave" "$startup_runs" "cd '$work/out' && rm -f -- *.pnm *.bits *.bin; sync" \
		-- floor out/floor.bits "$floor" tiny.ras /dev/stdout "$bytes" \
		-- quillon out/quillon.bits "$tool" --type bits tiny.ras - \
		-- quillon-own-file - "$tool" tiny.ras out/quillon-own.bits \
		-- rasttopnm out/netpbm.pnm "$(command -v rasttopnm)" tiny.ras >"$csv" 2>"$csv.log"; then
		printf '  %-22s failed: %s\n' "$case" "$(tail -n 1 "$csv.log")"
		rm -f "$csv"*
		return 0
	fi
	for name in floor quillon quillon-own-file rasttopnm; do
		awk -F, -v c="$case" -v t="$name" '$1 == t { print c "," t "," $2 ",0,0" }' "$csv" >> "$results"
		print_median "$case" "$name"
		echo
	done
	rm -f "$csv"*
}

time_startup "startup 32x32"

echo
echo "Ratios (time / time of the fastest peer, time / floor; below 1 is faster; PNG sizes / the"
echo "smallest peer's):"
jpeg_input=0
[ -f photo.ras ] && jpeg_input=$(stat -c %s photo.ras)
awk -F, -v cores="$cores" -v jpeg_input="$jpeg_input" '
	{
		t[$1 "," $2] = $3; b[$1 "," $2] = $4; m[$1 "," $2] = $5
		if (!($1 in seen)) { seen[$1] = 1; order[++n] = $1 }
		tools[$1] = tools[$1] " " $2
	}
	function is_peer(name) { return name !~ /^floor/ && name !~ /^quillon/ && name !~ /-defaults$/ }
	function smallest_peer(c,    list, j, name, best) {
		best = ""
		split(tools[c], list, " ")
		for (j in list) {
			name = list[j]
			if (is_peer(name) && b[c "," name] > 0 && (best == "" || b[c "," name] < b[c "," best]))
				best = name
		}
		return best
	}
	function fastest_peer(c,    list, j, name, best) {
		best = ""
		split(tools[c], list, " ")
		for (j in list) {
			name = list[j]
			if (is_peer(name) && (best == "" || t[c "," name] < t[c "," best]))
				best = name
		}
		return best
	}
	function ratio(a, b) { return (a > 0 && b > 0) ? sprintf("%.2f", a / b) : "-" }
	END {
		printf "  %-22s %-16s %10s %14s %9s %9s %12s %10s\n", "case", "tool", "ms", "/fastest peer", "/floor",
			"peak MB", "bytes", "/smallest"
		for (i = 1; i <= n; i++) {
			c = order[i]; peer = fastest_peer(c); best = peer == "" ? 0 : t[c "," peer]
			small = smallest_peer(c)
			split(tools[c], list, " ")
			for (j = 1; j in list; j++) {
				name = list[j]; v = t[c "," name]; size = b[c "," name]
				printf "  %-22s %-16s %10.2f %14s %9s %9.1f", c, name, v * 1000, ratio(v, best),
					ratio(v, t[c ",floor"]), m[c "," name] / 1024
				if (c ~ /png|jpeg|tiff/ && size > 0)
					printf " %12d %10s", size, small == "" ? "-" : sprintf("%.3f", size / b[c "," small])
				printf "\n"
			}
		}
		print ""
		print "Targets (" cores " cores):"
		for (i = 1; i <= n; i++) {
			c = order[i]; q = t[c ",quillon"]
			if (q == 0) { printf "  %-22s quillon-translate failed\n", c; continue }
			peer = fastest_peer(c)
			if (c ~ /^decode/) {
				peer = "rasttopnm"
				need = c ~ /mono/ ? 10 : c ~ /rle/ ? 3 : 2
			} else if (c ~ /^encode/) {
				need = 3
			} else if (c ~ /^ras to png/) {
				need = 6
			} else if (c ~ /^png to ras/) {
				need = 3
			} else if (c ~ /^ras to jpeg/) {
				need = 4
			} else if (c ~ /^jpeg to ras/) {
				peer = "djpeg"
				need = c ~ /cjpeg/ ? 1 : 3
			} else if (c ~ /^(ras to tiff|tiff to ras)/) {
				need = 4
			} else {
				need = 0
			}
			if (peer == "" || t[c "," peer] == 0) { printf "  %-22s no peer to compare with\n", c; continue }
			p = t[c "," peer]
			if (c ~ /^startup/) {
				f = q / p
				line = sprintf("  %-22s %.2fx the time of %s (target at most 1.2x: %s)", c, f, peer,
					f <= 1.2 ? "met" : "NOT MET")
				if (t[c ",quillon-own-file"] > 0)
					line = line sprintf("; writing its own output file, %.2fx",
						t[c ",quillon-own-file"] / p)
				print line
				continue
			}
			speed = p / q
			line = sprintf("  %-22s %5.1fx faster than %s (target %gx: %s)", c, speed, peer, need,
				speed >= need ? "met" : "NOT MET")
			if (c ~ /^ras to jpeg/ && t[c ",cjpeg"] > 0) {
				s = b[c ",quillon"] / b[c ",cjpeg"]
				line = line sprintf("; %.3fx the size of cjpeg (target within 1%%: %s)", s,
					s <= 1.01 && s >= 0.99 ? "met" : "NOT MET")
			}
			if (c ~ /^ras to jpeg/ && m[c ",quillon"] > 0 && jpeg_input > 0) {
				f = m[c ",quillon"] * 1024 / (jpeg_input + b[c ",quillon"])
				form = "; peak memory %.1f MB, %.2fx input + output (target at most 1.2x: %s)"
				line = line sprintf(form, m[c ",quillon"] / 1024, f, f <= 1.2 ? "met" : "NOT MET")
			}
			if (c ~ /^ras to png/) {
				one = t[c ",quillon-1-core"]
				if (one > 0)
					line = line sprintf("; on one core %.2fx its time (target at most 1: %s)", one / p,
						one <= p ? "met" : "NOT MET")
				small = smallest_peer(c)
				if (small != "") {
					s = b[c ",quillon"] / b[c "," small]
					most = c ~ /real-/ ? 1 : 1.02
					line = line sprintf("; %.3fx the size of %s (target at most %g: %s)", s, small,
						most, s <= most ? "met" : "NOT MET")
				}
			}
			# Every Sun Raster <-> bitmap case, both ways, plain and
			# byte-encoded, on every image: at most 1.3x the streaming floor.
			if (c ~ /^(decode|encode)/ && t[c ",floor"] > 0) {
				f = q / t[c ",floor"]
				line = line sprintf("; %.2fx the floor", f)
				if (t[c ",floor-buffers"] > 0)
					line = line sprintf(" (%.2fx floor-buffers)", q / t[c ",floor-buffers"])
				line = line sprintf(" (target at most 1.3x: %s)", f <= 1.3 ? "met" : "NOT MET")
			}
			print line
		}
	}' "$results"
echo
echo "Raw medians and output sizes: $results"
