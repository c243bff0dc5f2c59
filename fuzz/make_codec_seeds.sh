#!/bin/bash
# Writes the seed inputs of the codec fuzzers, small files of every kind
# the host's decoders take, made with the peers the tests use (netpbm,
# libjpeg-turbo's programs, libtiff's programs, ImageMagick):
#
#   fuzz/make_codec_seeds.sh DIR    writes DIR/pnm, DIR/jpeg and DIR/tiff
#
# ppmpat is seeded, so the files come out the same every run.
set -eu
out=$1
mkdir -p "$out/pnm" "$out/jpeg" "$out/tiff"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

ppmpat -poles -randomseed=1 13 7 > "$work/colour.ppm"
pgmramp -diag 13 7 > "$work/grey.pgm"
pbmmake -g 13 7 > "$work/checks.pbm"
pgmramp -lr 13 7 > "$work/alpha.pgm"
pamstack -tupletype=RGB_ALPHA "$work/colour.ppm" "$work/alpha.pgm" > "$work/rgba.pam"
pamtopng "$work/rgba.pam" > "$work/rgba.png"

# PNM and PAM: every kind, raw and plain, maxvals of one and two bytes.
p=$out/pnm
cp "$work/checks.pbm" "$p/p4.pbm"
pnmtoplainpnm "$work/checks.pbm" > "$p/p1.pbm"
cp "$work/grey.pgm" "$p/p5.pgm"
pnmtoplainpnm "$work/grey.pgm" > "$p/p2.pgm"
pamdepth 15 "$work/grey.pgm" > "$p/p5_maxval_15.pgm"
pamdepth 1000 "$work/grey.pgm" > "$p/p5_maxval_1000.pgm"
cp "$work/colour.ppm" "$p/p6.ppm"
pnmtoplainpnm "$work/colour.ppm" > "$p/p3.ppm"
pamdepth 65535 "$work/colour.ppm" > "$p/p6_maxval_65535.ppm"
pamdepth 1000 "$work/colour.ppm" | pnmtoplainpnm > "$p/p3_maxval_1000.ppm"
printf 'P6\n# a comment\n2 1 # another\n255\n\001\002\003\004\005\006' > "$p/p6_comments.ppm"
printf 'P5 1 1 255\n\100P5 1 1 255\n\200' > "$p/two_images.pgm"
pamtopam < "$work/checks.pbm" > "$p/blackandwhite.pam"
pamtopam < "$work/grey.pgm" > "$p/grayscale.pam"
pamtopam < "$work/colour.ppm" > "$p/rgb.pam"
cp "$work/rgba.pam" "$p/rgb_alpha.pam"
pamstack -tupletype=GRAYSCALE_ALPHA "$work/grey.pgm" "$work/alpha.pgm" > "$p/grayscale_alpha.pam"
pamtopam < "$work/checks.pbm" > "$work/bw.pam"
pamstack -tupletype=BLACKANDWHITE_ALPHA "$work/bw.pam" "$work/bw.pam" > "$p/blackandwhite_alpha.pam"
printf 'P7\nWIDTH 2\nHEIGHT 1\nDEPTH 2\nMAXVAL 65535\nENDHDR\n\001\002\003\004\005\006\007\010' \
  > "$p/no_tuple_type.pam"

# JPEG: the processes libjpeg-turbo decodes, grey, CMYK, and an EXIF
# orientation.
j=$out/jpeg
cjpeg -quality 75 "$work/colour.ppm" > "$j/baseline_420.jpg"
cjpeg -sample 1x1 "$work/colour.ppm" > "$j/baseline_444.jpg"
cjpeg -sample 2x1 -restart 1 "$work/colour.ppm" > "$j/restarts_422.jpg"
cjpeg -progressive "$work/colour.ppm" > "$j/progressive.jpg"
cjpeg -arithmetic "$work/colour.ppm" > "$j/arithmetic.jpg"
cjpeg -rgb "$work/colour.ppm" > "$j/rgb.jpg"
cjpeg "$work/grey.pgm" > "$j/grey.jpg"
convert-im6.q16 "$work/colour.ppm" -colorspace CMYK "$j/cmyk.jpg"
{
  head -c 2 "$j/baseline_420.jpg"
  # APP1: "Exif", a big-endian TIFF header, one entry: orientation 6.
  printf '\377\341\000\042Exif\000\000MM\000\052\000\000\000\010\000\001\001\022\000\003'
  printf '\000\000\000\001\000\006\000\000\000\000\000\000'
  tail -c +3 "$j/baseline_420.jpg"
} > "$j/exif_orientation_6.jpg"

# TIFF: compressions, strips and tiles, planes apart, depths, palettes,
# both kinds of alpha, CMYK.
t=$out/tiff
pamtotiff -truecolor "$work/colour.ppm" > "$work/colour.tif"
pamtotiff "$work/grey.pgm" > "$work/grey.tif"
tiffcp -c none -r 2 "$work/colour.tif" "$t/rgb_strips.tif"
tiffcp -c lzw:2 "$work/colour.tif" "$t/rgb_lzw_predictor.tif"
tiffcp -c zip -p separate "$work/colour.tif" "$t/rgb_deflate_planes.tif"
tiffcp -c packbits -t -w 16 -l 16 "$work/colour.tif" "$t/rgb_packbits_tiles.tif"
tiffcp -c jpeg "$work/colour.tif" "$t/ycbcr_jpeg.tif"
tiffcp -c lzw "$work/grey.tif" "$t/grey_lzw.tif"
pamdepth 65535 "$work/grey.pgm" | pamtotiff > "$t/grey_16.tif"
pamdepth 15 "$work/grey.pgm" | pamtotiff -miniswhite > "$t/grey_4_min_is_white.tif"
pamtotiff -g4 "$work/checks.pbm" > "$t/bilevel_g4.tif"
pamtotiff -minisblack "$work/checks.pbm" > "$t/bilevel.tif"
pnmquant 4 "$work/colour.ppm" 2>/dev/null | pamtotiff -indexbits=2 > "$t/palette_2.tif"
convert-im6.q16 "$work/rgba.png" -compress lzw "$t/rgba_unassociated.tif"
convert-im6.q16 "$work/rgba.png" -define tiff:alpha=associated "$t/rgba_associated.tif"
convert-im6.q16 "$work/colour.ppm" -colorspace CMYK "$t/cmyk.tif"
