/*
 * Converts images between pixel layouts one pixel at a time with plain arithmetic, giving the
 * expected bytes for tests of the real conversions. ref_convert splits the input into rows and
 * passes each pixel through a RefPixel: ref_expand_pixel reads it from the source layout and
 * ref_reduce_pixel writes it in the target layout. Equal spaces skip this and are copied. Row
 * sizes and pixel positions both derive from ref_bits_per_pixel, so a new layout needs an entry
 * there, in the layout list and in both pixel functions. Palette colours come from
 * system_colors().
 */
#include "reference_conversion.h"

#include <algorithm>

#include "colorspace.h"

const std::vector<color_space>& all_layouts()
{
	static const std::vector<color_space> layouts = {
		B_GRAY1, B_GRAY8, B_RGB24, B_CMAP8, B_RGB16, B_RGB32, B_RGB15,
		B_RGB24_BIG, B_RGB16_BIG, B_RGB32_BIG, B_RGB15_BIG, B_RGBA32, B_RGBA15,
		B_RGBA32_BIG, B_RGBA15_BIG, B_CMY24, B_CMY32, B_CMYK32, B_CMYA32,
	};
	return layouts;
}

// Forms that can only be read: ref_expand_pixel has cases for them and ref_reduce_pixel has none.
// They are kept out of all_layouts so that tests looping over that list do not use them as
// targets.
const std::vector<color_space>& stored_forms()
{
	static const std::vector<color_space> forms = {kStoredABGR32, kStoredXBGR32,
		kStoredGray1White};
	return forms;
}

bool ref_has_layout(color_space space)
{
	const std::vector<color_space>& layouts = all_layouts();
	return std::find(layouts.begin(), layouts.end(), space) != layouts.end();
}

static bool ref_reads(color_space space)
{
	const std::vector<color_space>& forms = stored_forms();
	return ref_has_layout(space) || std::find(forms.begin(), forms.end(), space) != forms.end();
}

// Codes outside the catalogue fall to the default of 32, so an output that cannot be produced
// still has a size: 6 by 4 pixels give a block of 96 zero bytes.
int ref_bits_per_pixel(color_space space)
{
	switch ((uint32_t)space) {  // the stored forms lie outside the enumeration
		case B_GRAY1:
		case kStoredGray1White:
			return 1;
		case B_GRAY8:
		case B_CMAP8:
			return 8;
		case B_RGB16:
		case B_RGB15:
		case B_RGB16_BIG:
		case B_RGB15_BIG:
		case B_RGBA15:
		case B_RGBA15_BIG:
			return 16;
		case B_RGB24:
		case B_RGB24_BIG:
		case B_CMY24:
			return 24;
		default:
			return 32;
	}
}

size_t ref_packed_row(color_space space, int width)
{
	int bits = ref_bits_per_pixel(space);
	// Bit rows start on a byte, so a partly used last byte counts whole: width 10 takes 2 bytes.
	if (bits == 1)
		return ((size_t)width + 7) / 8;
	return (size_t)width * (bits / 8);
}

// Repeats the top bits in the freed low ones, so that 0 stays 0 and 31 reaches 255, where a shift
// alone would stop at 248. 20 becomes 160 | 5 = 165.
static int widen5(int x)
{
	return (x << 3) | (x >> 2);
}

static int widen6(int x)
{
	return (x << 2) | (x >> 4);
}

// Takes the word already assembled, so both byte orders share it. Blue is in the low 5 bits, green
// in the next 6, red in the top 5.
static RefPixel from_rgb16(int w)
{
	return {widen5(w & 31), widen6((w >> 5) & 63), widen5((w >> 11) & 31), 255};
}

static RefPixel from_rgb15(int w, bool has_alpha)
{
	int alpha = 255;
	// Without alpha, bit 15 is ignored and the pixel is opaque.
	if (has_alpha)
		alpha = (w & 0x8000) ? 255 : 0;
	return {widen5(w & 31), widen5((w >> 5) & 31), widen5((w >> 10) & 31), alpha};
}

static int clamp0(int x)
{
	return x < 0 ? 0 : x;
}

RefPixel ref_expand_pixel(color_space space, const uint8_t* run, size_t index)
{
	if (space == B_GRAY1 || space == kStoredGray1White) {
		// The leftmost pixel is the highest bit: index 9 is bit 6 of the second byte.
		int bit = (run[index / 8] >> (7 - index % 8)) & 1;
		bool black = space == B_GRAY1 ? bit != 0 : bit == 0;  // B_GRAY1: a set bit is black
		int level = black ? 0 : 255;
		return {level, level, level, 255};
	}
	int bytes = ref_bits_per_pixel(space) / 8;
	const uint8_t* b = run + index * bytes;
	// The second byte is read only for two-byte layouts; in a one-byte layout it could lie past
	// the end of the input.
	int le16 = bytes == 2 ? b[0] + 256 * b[1] : 0;
	int be16 = bytes == 2 ? 256 * b[0] + b[1] : 0;
	switch ((uint32_t)space) {
		case B_GRAY8: return {b[0], b[0], b[0], 255};
		case B_RGB24: return {b[0], b[1], b[2], 255};
		case B_CMAP8: {
			const rgb_color& c = system_colors()->color_list[b[0]];
			return {c.blue, c.green, c.red, c.alpha};
		}
		case B_RGB16: return from_rgb16(le16);
		case B_RGB32: return {b[0], b[1], b[2], 255};
		case B_RGB15: return from_rgb15(le16, false);
		case B_RGB24_BIG: return {b[2], b[1], b[0], 255};
		case B_RGB16_BIG: return from_rgb16(be16);
		case B_RGB32_BIG: return {b[3], b[2], b[1], 255};
		case B_RGB15_BIG: return from_rgb15(be16, false);
		case B_RGBA32: return {b[0], b[1], b[2], b[3]};
		case B_RGBA15: return from_rgb15(le16, true);
		case B_RGBA32_BIG: return {b[3], b[2], b[1], b[0]};
		case B_RGBA15_BIG: return from_rgb15(be16, true);
		// The bytes are cyan, magenta, yellow, the complements of red, green, blue, so blue comes
		// from the third byte.
		case B_CMY24: return {255 - b[2], 255 - b[1], 255 - b[0], 255};
		case B_CMY32: return {255 - b[2], 255 - b[1], 255 - b[0], 255};
		case B_CMYK32:
			return {clamp0(255 - b[2] - b[3]), clamp0(255 - b[1] - b[3]),
				clamp0(255 - b[0] - b[3]), 255};
		case B_CMYA32: return {255 - b[2], 255 - b[1], 255 - b[0], b[3]};
		case kStoredABGR32: return {b[1], b[2], b[3], b[0]};
		case kStoredXBGR32: return {b[1], b[2], b[3], 255};
		default: return {0, 0, 0, 0};
	}
}

static void put16(uint8_t* b, int w, bool big)
{
	if (big) {
		b[0] = (uint8_t)(w >> 8);
		b[1] = (uint8_t)w;
	} else {
		b[0] = (uint8_t)w;
		b[1] = (uint8_t)(w >> 8);
	}
}

static void put_bytes(uint8_t* b, int b0, int b1, int b2)
{
	b[0] = (uint8_t)b0;
	b[1] = (uint8_t)b1;
	b[2] = (uint8_t)b2;
}

// Writes only the bytes of pixel `index`, or its single bit in B_GRAY1. Padding bits are left
// alone, so the caller must have cleared the row.
void ref_reduce_pixel(color_space space, const RefPixel& p, uint8_t* run, size_t index)
{
	int sum = p.blue + 2 * p.green + p.red;
	if (space == B_GRAY1) {
		uint8_t mask = (uint8_t)(0x80 >> (index % 8));
		if (sum < 512)  // a dark pixel sets its bit
			run[index / 8] |= mask;
		else
			run[index / 8] &= (uint8_t)~mask;
		return;
	}
	uint8_t* b = run + index * (ref_bits_per_pixel(space) / 8);
	// Narrowing drops the low bits without rounding: red 30 becomes 3.
	int r5 = p.red >> 3, g5 = p.green >> 3, g6 = p.green >> 2, b5 = p.blue >> 3;
	int rgb16 = r5 << 11 | g6 << 5 | b5;
	int rgb15 = 0x8000 | r5 << 10 | g5 << 5 | b5;
	int rgba15 = (p.alpha >= 128 ? 0x8000 : 0) | r5 << 10 | g5 << 5 | b5;
	int cyan = 255 - p.red, magenta = 255 - p.green, yellow = 255 - p.blue;
	// The ink common to all three; taking it out leaves at least one of them at 0.
	int black = std::min(cyan, std::min(magenta, yellow));
	switch (space) {
		case B_GRAY8: b[0] = (uint8_t)(sum / 4); break;
		case B_RGB24: put_bytes(b, p.blue, p.green, p.red); break;
		case B_CMAP8:
			if (p.alpha < 128)
				b[0] = B_TRANSPARENT_8_BIT;
			else
				b[0] = system_colors()->index_map[r5 << 10 | g5 << 5 | b5];
			break;
		case B_RGB16: put16(b, rgb16, false); break;
		case B_RGB32:
		case B_RGBA32:
			put_bytes(b, p.blue, p.green, p.red);
			b[3] = (uint8_t)p.alpha;
			break;
		case B_RGB15: put16(b, rgb15, false); break;
		case B_RGB24_BIG: put_bytes(b, p.red, p.green, p.blue); break;
		case B_RGB16_BIG: put16(b, rgb16, true); break;
		case B_RGB32_BIG:
			b[0] = 0xFF;  // carries nothing; a defined value
			put_bytes(b + 1, p.red, p.green, p.blue);
			break;
		case B_RGB15_BIG: put16(b, rgb15, true); break;
		case B_RGBA15: put16(b, rgba15, false); break;
		case B_RGBA32_BIG:
			b[0] = (uint8_t)p.alpha;
			put_bytes(b + 1, p.red, p.green, p.blue);
			break;
		case B_RGBA15_BIG: put16(b, rgba15, true); break;
		case B_CMY24: put_bytes(b, cyan, magenta, yellow); break;
		case B_CMY32:
			put_bytes(b, cyan, magenta, yellow);
			b[3] = 0xFF;  // carries nothing; a defined value
			break;
		case B_CMYK32:
			put_bytes(b, cyan - black, magenta - black, yellow - black);
			b[3] = (uint8_t)black;
			break;
		case B_CMYA32:
			put_bytes(b, cyan, magenta, yellow);
			b[3] = (uint8_t)p.alpha;
			break;
		default: break;
	}
}

// Whole pixels that `bytes` bytes of a layout hold.
static size_t pixels_in(color_space space, size_t bytes)
{
	// For bit layouts this counts padding bits too, so the caller still has to limit the result to
	// the width.
	int bits = ref_bits_per_pixel(space);
	return bits == 1 ? bytes * 8 : bytes / (bits / 8);
}

std::vector<uint8_t> ref_convert(color_space in_space, color_space out_space,
	const std::vector<uint8_t>& in, int width, int rows)
{
	size_t out_row = ref_packed_row(out_space, width);
	// Whatever the loop below does not write stays 0: pixels missing from short rows, padding
	// bits, and whole rows of unknown spaces.
	std::vector<uint8_t> out(out_row * rows, 0);
	if (rows <= 0 || width <= 0 || in.empty())
		return out;
	// Bytes left over belong to no row: 19 bytes in 3 rows give rows of 6. With fewer bytes than
	// rows, each row is empty.
	size_t in_row = in.size() / rows;
	size_t pixels = std::min((size_t)width, pixels_in(in_space, in_row));
	for (int row = 0; row < rows; row++) {
		const uint8_t* src = in.data() + row * in_row;
		uint8_t* dst = out.data() + row * out_row;
		// Tested before the layouts, so even an unknown code is copied to itself. Copying also
		// keeps what a trip through RefPixel would lose, such as set padding bits or the fourth
		// byte of B_RGB32.
		if (in_space == out_space) {
			size_t bytes = ref_packed_row(in_space, (int)pixels);
			std::copy(src, src + bytes, dst);
			continue;
		}
		if (!ref_reads(in_space) || !ref_has_layout(out_space))
			continue;
		// Alpha goes along as expanded: B_RGB32 arrives opaque, while B_RGBA32 keeps its alpha
		// even when written as B_RGB32.
		for (size_t i = 0; i < pixels; i++)
			ref_reduce_pixel(out_space, ref_expand_pixel(in_space, src, i), dst, i);
	}
	return out;
}
