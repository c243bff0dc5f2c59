// The host's codec rows on memory streams, over a 6000 x 4000 image:
// decoding each kind a row reads, and encoding each kind it writes.
//
//   build/bench/bench_codecs
//
// Rates are of the bitmap: the translator bitmap's rows the decoder fills
// or the encoder reads.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <DataIO.h>

#include "codecs/codec.h"
#include "codecs/codec_table.h"

namespace {

const uint32 kWidth = 6000, kHeight = 4000;

typedef std::vector<uint8> Bytes;

// A photograph-like picture: smooth fields with some texture, which the
// compressing formats neither give away nor choke on.
uint8 level(uint32 x, uint32 y, int channel)
{
	double v = 128 + 90 * std::sin((x + 40.0 * channel) / 300.0) * std::cos(y / 210.0)
		+ (double)((x * 7 + y * 13 + channel * 5) % 23) - 11;
	return (uint8)std::min(255.0, std::max(0.0, v));
}

// The translator bitmap of the picture in `space`: its grey for B_GRAY8,
// its dark half as black for B_GRAY1.
Bytes bitmap_of(color_space space)
{
	uint32 bits = space == B_GRAY1 ? 1 : space == B_GRAY8 ? 8 : 32;
	uint32 row_bytes = (kWidth * bits + 31) / 32 * 4;
	Bytes out(kBitsHeaderSize + (size_t)row_bytes * kHeight, 0);
	write_bits_header(out.data(), kWidth, kHeight, row_bytes, space);
	for (uint32 y = 0; y < kHeight; y++) {
		uint8* row = out.data() + kBitsHeaderSize + (size_t)y * row_bytes;
		for (uint32 x = 0; x < kWidth; x++) {
			if (space == B_GRAY1) {
				if (level(x, y, 1) < 128)
					row[x / 8] |= (uint8)(0x80 >> (x % 8));
			} else if (space == B_GRAY8) {
				row[x] = level(x, y, 1);
			} else {
				for (int c = 0; c < 3; c++)
					row[4 * x + c] = level(x, y, c);
				row[4 * x + 3] = space == B_RGBA32 ? (uint8)(x * 255 / kWidth) : 255;
			}
		}
	}
	return out;
}

Bytes encode(const char* row, const Bytes& bitmap, const EncodeOptions& options)
{
	BitmapView view;
	view_bitmap(bitmap.data(), bitmap.size(), &view);
	BMallocIO out;
	std::string reason;
	codec_by_name(row)->encode(view, options, &out, &reason);
	const uint8* p = static_cast<const uint8*>(out.Buffer());
	return Bytes(p, p + out.BufferLength());
}

struct Case {
	const char* name;
	const char* row;
	color_space space;
	TiffCompression compress;
};

const Case kCases[] = {
	{"pbm", "pnm", B_GRAY1, kTiffLzw},
	{"pgm", "pnm", B_GRAY8, kTiffLzw},
	{"ppm", "pnm", B_RGB32, kTiffLzw},
	{"pam_rgba", "pam", B_RGBA32, kTiffLzw},
	{"jpeg_grey", "jpeg", B_GRAY8, kTiffLzw},
	{"jpeg_colour", "jpeg", B_RGB32, kTiffLzw},
	{"tiff_bilevel_lzw", "tiff", B_GRAY1, kTiffLzw},
	{"tiff_rgb_lzw", "tiff", B_RGB32, kTiffLzw},
	{"tiff_rgb_deflate", "tiff", B_RGB32, kTiffDeflate},
	{"tiff_rgb_none", "tiff", B_RGB32, kTiffNone},
	{"tiff_rgba_lzw", "tiff", B_RGBA32, kTiffLzw},
};

void BM_Encode(benchmark::State& state, const Case& c)
{
	Bytes bitmap = bitmap_of(c.space);
	BitmapView view;
	view_bitmap(bitmap.data(), bitmap.size(), &view);
	EncodeOptions options;
	options.compress = c.compress;
	const Codec* codec = codec_by_name(c.row);
	for (auto _ : state) {
		BMallocIO out;
		std::string reason;
		if (codec->encode(view, options, &out, &reason) != B_OK)
			state.SkipWithError(reason.c_str());
		benchmark::DoNotOptimize(out.Buffer());
	}
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)bitmap.size());
}

void BM_Decode(benchmark::State& state, const Case& c)
{
	EncodeOptions options;
	options.compress = c.compress;
	Bytes file = encode(c.row, bitmap_of(c.space), options);
	const Codec* codec = codec_by_name(c.row);
	size_t bitmap_size = 0;
	for (auto _ : state) {
		BMemoryIO in(file.data(), file.size());
		Bitmap bitmap;
		std::string reason;
		if (codec->decode(&in, DecodeOptions(), &bitmap, &reason) != B_OK)
			state.SkipWithError(reason.c_str());
		bitmap_size = bitmap.size;
		benchmark::DoNotOptimize(bitmap.block.data());
	}
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)bitmap_size);
}

int register_all()
{
	for (const Case& c : kCases) {
		benchmark::RegisterBenchmark((std::string("encode/") + c.name).c_str(), BM_Encode, c)
			->Unit(benchmark::kMillisecond);
		benchmark::RegisterBenchmark((std::string("decode/") + c.name).c_str(), BM_Decode, c)
			->Unit(benchmark::kMillisecond);
	}
	return 0;
}

const int kRegistered = register_all();

}  // namespace

BENCHMARK_MAIN();
