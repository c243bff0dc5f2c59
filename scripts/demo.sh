#!/bin/sh
# The main job on the bundled sample: convert samples/sample.ras (160 x 120,
# 24-bit, made by host/tools/make_sample.cpp) to a translator bitmap and to
# PNG, say what Identify makes of each, and show where the outputs are.
#
#   scripts/demo.sh BUILD_DIR      (make demo runs it after building)
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
case $build in /*) ;; *) build=$root/$build ;; esac
tool=$build/quillon-translate
sample=$root/samples/sample.ras
out=$root/out/demo

if [ ! -x "$tool" ]; then
	echo "demo: $tool is not built; run make first" >&2
	exit 1
fi
mkdir -p "$out"
cd "$root"

echo "Quillon $("$tool" --info | sed -n 's/^version: //p'), the Sun Raster translator add-on, loaded by quillon-translate"
echo
echo "What Identify says of the sample:"
"$tool" --identify samples/sample.ras | sed 's/^/  /'
echo

"$tool" samples/sample.ras out/demo/sample.bits
"$tool" samples/sample.ras out/demo/sample.png
"$tool" --rle out/demo/sample.png out/demo/sample-rle.ras
"$tool" --no-rle out/demo/sample.bits out/demo/sample-back.ras

echo "Converted:"
"$tool" --identify out/demo/sample.bits out/demo/sample-rle.ras | sed 's/^/  /'
echo "  out/demo/sample.png: PNG image, $(wc -c < out/demo/sample.png) bytes"
if cmp -s samples/sample.ras out/demo/sample-back.ras; then
	echo "  out/demo/sample-back.ras: the bitmap turned back into Sun Raster, byte for byte the sample"
else
	echo "  out/demo/sample-back.ras: differs from the sample" >&2
	exit 1
fi
echo
echo "The outputs are in $out"
echo "Open $out/sample.png in any image viewer: a colour gradient with a disc, a framed square and grey steps."
