#!/bin/bash
# Writes the seed inputs of the codec fuzzers, small files of every kind
# the host's decoders take, made with the peers the tests use (netpbm,
# libjpeg-turbo's programs, libtiff's programs, ImageMagick):
#
#   fuzz/make_codec_seeds.sh DIR    writes DIR/pnm, DIR/pfm, DIR/jpeg and DIR/tiff
#
# ppmpat is seeded, so the files come out the same every run.
set -eu
out=$1
mkdir -p "$out/pnm" "$out/pfm" "$out/jpeg" "$out/tiff"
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
printf 'P7 332\n#XVVERSION:Version 2.28\n#END_OF_COMMENTS\n2 1 255\n\037\340' > "$p/xv_thumbnail.p7"

# PFM: colour and grey, both byte orders, and a scale other than 1.
f=$out/pfm
pamtopfm -endian=little "$work/colour.ppm" > "$f/colour_little.pfm"
pamtopfm -endian=big "$work/colour.ppm" > "$f/colour_big.pfm"
pamtopfm -endian=little "$work/grey.pgm" > "$f/grey_little.pfm"
{ printf 'Pf\n2 2\n2.5\n'; printf '\076\200\000\000\277\200\000\000\177\300\000\000\077\000\000\000'; } \
  > "$f/grey_big_scale.pfm"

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

# The wider sample kinds: 16-bit CMYK, 12, 32-bit and signed samples from
# ImageMagick; floating point, no Photometric tag and LogL and LogLuv
# written here (uncompressed, and SGILOG's run-length coding in literal
# runs); several pages; an Orientation tag.
convert-im6.q16 "$work/colour.ppm" -colorspace CMYK -depth 16 "$t/cmyk_16.tif"
convert-im6.q16 "$work/colour.ppm" -depth 12 -compress none "$t/rgb_12.tif"
convert-im6.q16 "$work/grey.pgm" -depth 32 -compress none "$t/grey_32.tif"
convert-im6.q16 "$work/colour.ppm" -define quantum:format=signed -depth 16 "$t/rgb_signed_16.tif"
python3 - "$t" <<'PY'
import struct, sys
out = sys.argv[1]
W, H = 5, 3

def tiff(name, tags, data):
    # Little-endian, one directory of SHORT and LONG tags, then the data.
    d = struct.pack('<2sHI', b'II', 42, 8) + struct.pack('<H', len(tags))
    for tag, kind, value in tags:
        d += struct.pack('<HHI', tag, kind, 1)
        d += struct.pack('<HH', value, 0) if kind == 3 else struct.pack('<I', value)
    d += struct.pack('<I', 0) + data
    open(out + '/' + name, 'wb').write(d)

def tags(bits, samples, photometric, fmt, size, compression=1):
    t = [(256, 4, W), (257, 4, H), (258, 3, bits), (259, 3, compression), (273, 4, 0),
         (277, 3, samples), (278, 4, H), (279, 4, size), (339, 3, fmt)]
    if photometric is not None:
        t.append((262, 3, photometric))
    t.sort()
    data_at = 8 + 2 + 12 * len(t) + 4
    return [(a, b, data_at if a == 273 else c) for a, b, c in t]

def floats(n, kind):
    return b''.join(struct.pack('<' + kind, (i * 37 % 151) / 100.0 - 0.25) for i in range(n))

f32 = floats(W * H * 3, 'f')
tiff('rgb_float_32.tif', tags(32, 3, 2, 3, len(f32)), f32)
f64 = floats(W * H, 'd')
tiff('grey_float_64.tif', tags(64, 1, 1, 3, len(f64)), f64)
g32 = floats(W * H, 'f')
tiff('grey_float_no_photometric.tif', tags(32, 1, None, 3, len(g32)), g32)
s8 = bytes((i * 53) & 255 for i in range(W * H))
tiff('grey_signed_8.tif', tags(8, 1, 1, 2, len(s8)), s8)

def sgilog(words, planes):
    # Each row, each byte plane from the high one, in literal runs.
    d = b''
    for y in range(H):
        row = words[y * W:(y + 1) * W]
        for p in range(planes - 1, -1, -1):
            d += bytes([W]) + bytes((w >> (8 * p)) & 255 for w in row)
    return d

logl = sgilog([16384 + 64 * i for i in range(W * H)], 2)
tiff('logl.tif', tags(16, 1, 32844, 1, len(logl), 34676), logl)
logluv = sgilog([(16384 + 64 * i) << 16 | (80 + i) << 8 | (120 + i) for i in range(W * H)], 4)
tiff('logluv.tif', tags(16, 3, 32845, 1, len(logluv), 34676), logluv)
PY
tiffcp "$t/grey_lzw.tif" "$t/rgb_strips.tif" "$t/cmyk_16.tif" "$t/three_pages.tif"
cp "$t/rgb_lzw_predictor.tif" "$t/orientation_6.tif"
tiffset -s 274 6 "$t/orientation_6.tif"
