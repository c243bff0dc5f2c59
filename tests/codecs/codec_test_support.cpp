/*
 * Runs codecs through their table rows and turns what they decode into plain RGBA bytes that tests
 * can compare. The decode helpers pass through decode_from, which wraps the input stream's result
 * in a view and converts it; encode_with goes the other way, usually from a view that make_bitmap
 * built out of a generated pattern. Peer programs run through the shell on temporary files, and
 * max_difference and psnr measure how far two RGBA buffers differ.
 */
#include "codec_test_support.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "codec_checks.h"

const Codec& codec_named(const char* name)
{
	const Codec* codec = codec_by_name(name);
	if (codec == nullptr) {
		ADD_FAILURE() << "no codec named " << name;
		// Static because the function returns a reference; its null decode pointer makes
		// decode_from report a failure rather than call it.
		static const Codec none = {};
		return none;
	}
	return *codec;
}

Bytes rgba_of(const BitmapView& view)
{
	return bitmap_rgba(view);
}

Bytes opaque(const Bytes& rgba)
{
	Bytes out = rgba;
	for (size_t i = 3; i < out.size(); i += 4)
		out[i] = 255;
	return out;
}

Decoded decode_from(const Codec& codec, BPositionIO* in, const DecodeOptions& options)
{
	Decoded d;
	if (codec.decode == nullptr) {
		ADD_FAILURE() << codec.name << " does not decode";
		return d;
	}
	d.status = codec.decode(in, options, &d.bitmap, &d.reason);
	// A refused file is not a test failure here: the caller gets status and reason with rgba
	// empty, so tests can expect errors.
	if (d.status != B_OK)
		return d;
	EXPECT_TRUE(view_bitmap(d.bitmap.block.data(), d.bitmap.size, &d.view))
		<< "the decoder's bitmap does not read back";
	if (d.view.space == B_CMAP8)
		d.view.map = &d.bitmap.map;
	d.rgba = rgba_of(d.view);
	return d;
}

Decoded decode_with(const Codec& codec, const Bytes& file)
{
	BMemoryIO in(file.data(), file.size());
	return decode_from(codec, &in);
}

Decoded decode_claimed(const Bytes& file, const char* row)
{
	// A mismatch is recorded, yet decoding goes on with the row the test named.
	const Codec* claimed = codec_for_head(file.data(), std::min(file.size(), kSniffBytes));
	EXPECT_TRUE(claimed != nullptr && std::string(claimed->name) == row)
		<< "claimed by " << (claimed != nullptr ? claimed->name : "no row");
	return decode_with(codec_named(row), file);
}

Decoded decode_sequentially(const Codec& codec, const Bytes& file)
{
	SequentialIO in(file, 1000);
	return decode_from(codec, &in);
}

status_t identify_with(const Codec& codec, const Bytes& file, ImageFacts* facts,
	std::string* reason)
{
	BMemoryIO in(file.data(), file.size());
	std::string why;
	return codec.identify(&in, facts, reason != nullptr ? reason : &why);
}

TestBitmap make_bitmap(uint32_t width, uint32_t height, color_space space, const Bytes& rgba)
{
	uint32_t bits = space == B_GRAY1 ? 1 : space == B_GRAY8 ? 8 : space == B_RGB24 ? 24 : 32;
	// Rounds up to whole 32-bit words: 5 pixels of B_RGB24 are 120 bits, so 151 / 32 * 4 gives 16
	// bytes.
	uint32_t row_bytes = (width * bits + 31) / 32 * 4;
	TestBitmap b;
	b.stream.assign(kBitsHeaderSize + (size_t)row_bytes * height, 0);
	write_bits_header(b.stream.data(), width, height, row_bytes, space);
	uint8_t* rows = b.stream.data() + kBitsHeaderSize;
	for (uint32_t y = 0; y < height; y++) {
		uint8_t* row = rows + (size_t)y * row_bytes;
		for (uint32_t x = 0; x < width; x++) {
			const uint8_t* p = &rgba[((size_t)y * width + x) * 4];
			switch (space) {
				case B_GRAY1:
					// A set bit is black, leftmost pixel in the high bit: x = 10 sets 0x20 in byte
					// 1. Light pixels keep the zero fill.
					if (p[0] < 128)
						row[x / 8] |= (uint8_t)(0x80 >> (x % 8));
					break;
				case B_GRAY8:
					row[x] = p[0];
					break;
				case B_RGB24:
					row[3 * x] = p[2];
					row[3 * x + 1] = p[1];
					row[3 * x + 2] = p[0];
					break;
				default:
					row[4 * x] = p[2];
					row[4 * x + 1] = p[1];
					row[4 * x + 2] = p[0];
					row[4 * x + 3] = space == B_RGB32 ? 255 : p[3];
			}
		}
	}
	EXPECT_TRUE(view_bitmap(b.stream.data(), b.stream.size(), &b.view));
	return b;
}

Bytes encode_with(const Codec& codec, const BitmapView& image, const EncodeOptions& options,
	status_t* status, std::string* reason)
{
	BMallocIO out;
	std::string why;
	status_t result = codec.encode(image, options, &out, &why);
	// Without a status pointer the encode must succeed; with one, the caller judges the result.
	if (status != nullptr)
		*status = result;
	else
		EXPECT_EQ(result, B_OK) << why;
	if (reason != nullptr)
		*reason = why;
	return contents_of(out);
}

Bytes colour_pattern(uint32_t width, uint32_t height)
{
	Bytes out;
	// The max keeps a one-pixel side from dividing by zero.
	for (uint32_t y = 0; y < height; y++)
		for (uint32_t x = 0; x < width; x++)
			out.insert(out.end(), {(uint8_t)(x * 255 / std::max(1u, width - 1)),
				(uint8_t)(y * 255 / std::max(1u, height - 1)),
				(uint8_t)(128 + 100 * std::sin((x + y) / 5.0)), 255});
	return out;
}

Bytes grey_pattern(uint32_t width, uint32_t height)
{
	Bytes out;
	for (uint32_t y = 0; y < height; y++)
		for (uint32_t x = 0; x < width; x++) {
			uint8_t v = (uint8_t)((x * 7 + y * 23) % 256);
			out.insert(out.end(), {v, v, v, 255});
		}
	return out;
}

Bytes black_white_pattern(uint32_t width, uint32_t height)
{
	Bytes out;
	for (uint32_t y = 0; y < height; y++)
		for (uint32_t x = 0; x < width; x++) {
			// Row 0 has columns 0-1 black and 2-5 white, repeating; the next row shifts this two
			// columns left.
			uint8_t v = ((x / 2 + y) % 3 == 0) ? 0 : 255;
			out.insert(out.end(), {v, v, v, 255});
		}
	return out;
}

Bytes with_alpha(const Bytes& rgba, bool binary)
{
	Bytes out = rgba;
	// The ramp stays within 56 to 255: pixel 6 gets 255 - 222 % 200 = 233.
	for (size_t i = 0; i < out.size() / 4; i++)
		out[4 * i + 3] = binary ? (i % 5 == 0 ? 0 : 255) : (uint8_t)(255 - (i * 37) % 200);
	return out;
}

Bytes run_peer(const std::string& command, const Bytes& input, int* status)
{
	TempDir dir;
	std::string in = dir.file("in"), out = dir.file("out");
	EXPECT_TRUE(write_file(in, input));
	// The parentheses apply the redirections to a whole pipeline; without them its last program
	// would take the input.
	int result = run_command("(" + command + ") < '" + in + "' > '" + out + "' 2>/dev/null");
	if (status != nullptr)
		*status = result;
	else
		EXPECT_EQ(result, 0) << command;
	Bytes bytes;
	read_file(out, &bytes);
	return bytes;
}

Bytes make_with(const std::string& command, int* status)
{
	return run_peer(command, Bytes(), status);
}

bool have_programs(const std::vector<const char*>& names)
{
	for (const char* name : names)
		if (!have_program(name))
			return false;
	return true;
}

int max_difference(const Bytes& a, const Bytes& b)
{
	// 256 exceeds any byte difference, so unequal sizes fail any tolerance up to 255.
	if (a.size() != b.size())
		return 256;
	int most = 0;
	for (size_t i = 0; i < a.size(); i++)
		most = std::max(most, std::abs((int)a[i] - (int)b[i]));
	return most;
}

double psnr(const Bytes& a, const Bytes& b)
{
	if (a.size() != b.size() || a.empty())
		return 0.0;
	double sum = 0.0;
	size_t count = 0;
	for (size_t i = 0; i < a.size(); i++) {
		if (i % 4 == 3)
			continue;
		double d = (double)a[i] - (double)b[i];
		sum += d * d;
		count++;
	}
	// Equal colours would divide by zero below, so they score a fixed 99. A uniform difference of
	// 5 gives about 34.15 dB.
	if (sum == 0.0)
		return 99.0;
	return 10.0 * std::log10(255.0 * 255.0 / (sum / (double)count));
}

ssize_t SequentialIO::Read(void* buffer, size_t size)
{
	// fAt never passes the size, so the subtraction cannot wrap. With pieces of 1000, 2500 bytes
	// arrive as 1000, 1000, 500, then 0 for the end.
	size_t n = std::min({size, fPiece, fBytes.size() - fAt});
	std::memcpy(buffer, fBytes.data() + fAt, n);
	fAt += n;
	return (ssize_t)n;
}
