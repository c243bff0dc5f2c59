// The pixel kernels of every layout and the table that names them.
//
// Every kernel is a loop over raw bytes with no branch on the layout: the
// layout is chosen once, when the caller picks a table row. The arithmetic
// is done on 32-bit pixel words (blue in bits 0-7, green 8-15, red 16-23,
// alpha 24-31), which the compiler vectorises where it can.
#include "kernels.h"

#include "colorspace.h"
#include "kernels_x86.h"

// ---------------------------------------------------------------------------
// Channel widening and narrowing

// A 5-bit channel widened to 8 bits by repeating its top bits: 0 -> 0,
// 31 -> 255, 20 -> 165.
static inline uint32 widen5(uint32 x)
{
	return (x << 3) | (x >> 2);
}

// A 6-bit channel: 0 -> 0, 63 -> 255, 17 -> 69.
static inline uint32 widen6(uint32 x)
{
	return (x << 2) | (x >> 4);
}

static inline uint32 make_pixel(uint32 blue, uint32 green, uint32 red, uint32 alpha)
{
	return blue | green << 8 | red << 16 | alpha << 24;
}

// ---------------------------------------------------------------------------
// Copies

// An empty run may come with null pointers, which memcpy must never see.
template <size_t BytesPerPixel>
static void copy_pixels(const uint8* in, size_t count, uint8* out, const kernel_context&)
{
	if (count != 0)
		std::memcpy(out, in, count * BytesPerPixel);
}

static void copy_bits(const uint8* in, size_t count, uint8* out, const kernel_context&)
{
	if (count != 0)
		std::memcpy(out, in, run_bytes(1, count));
}

pixel_kernel copy_kernel(int bits_per_pixel)
{
	switch (bits_per_pixel) {
		case 1: return copy_bits;
		case 8: return copy_pixels<1>;
		case 16: return copy_pixels<2>;
		case 24: return copy_pixels<3>;
		default: return copy_pixels<4>;
	}
}

// ---------------------------------------------------------------------------
// B_GRAY1: eight pixels to a byte, the first in bit 7. A set bit is black
// in both directions, as the platform and every Sun Raster reader take it.

// The four pixels of each nibble, as bytes in memory.
struct gray1_nibbles {
	uint8 bytes[16][16];
};

static constexpr gray1_nibbles make_gray1_nibbles()
{
	gray1_nibbles table{};
	for (int nibble = 0; nibble < 16; nibble++) {
		for (int i = 0; i < 4; i++) {
			uint8 level = ((nibble >> (3 - i)) & 1) ? 0 : 255;
			for (int c = 0; c < 3; c++)
				table.bytes[nibble][4 * i + c] = level;
			table.bytes[nibble][4 * i + 3] = 255;
		}
	}
	return table;
}

static constexpr gray1_nibbles kGray1Nibbles = make_gray1_nibbles();

// White: the stored form whose set bit is white, read as its complement.
template <bool White>
static void expand_gray1(const uint8* in, size_t count, uint8* out, const kernel_context&)
{
	const uint8 flip = White ? 0xFF : 0x00;
	size_t whole = count / 8;
	for (size_t i = 0; i < whole; i++, out += 32) {
		uint8 byte = in[i] ^ flip;
		std::memcpy(out, kGray1Nibbles.bytes[byte >> 4], 16);
		std::memcpy(out + 16, kGray1Nibbles.bytes[byte & 15], 16);
	}
	for (size_t bit = 0; bit < count % 8; bit++, out += 4) {
		bool black = ((in[whole] ^ flip) >> (7 - bit)) & 1;
		store_le32(out, black ? kAlphaMask : 0xFFFFFFFFu);
	}
}

// 1 for a dark pixel: B + 2 x G + R below 512. The sum never exceeds 1020,
// so its bit 9 is the answer, inverted.
static inline uint32 dark_bit(uint32 p)
{
	uint32 sum = (p & 0xFF) + ((p >> 7) & 0x1FE) + ((p >> 16) & 0xFF);
	return ((sum >> 9) & 1) ^ 1;
}

// In blocks: the flags of a block first, a loop the compiler vectorises,
// then eight flags to each byte. White sets the bit of a light pixel.
template <bool White>
static void reduce_gray1(const uint8* in, size_t count, uint8* out, const kernel_context&)
{
	const uint32 flip = White ? 1 : 0;
	const size_t kBlock = 64;
	uint8 dark[kBlock];
	size_t i = 0;
	for (; i + kBlock <= count; i += kBlock, in += 4 * kBlock, out += kBlock / 8) {
		for (size_t j = 0; j < kBlock; j++)
			dark[j] = (uint8)(dark_bit(load_le32(in + 4 * j)) ^ flip);
		for (size_t j = 0; j < kBlock / 8; j++)
			out[j] = pack_flags(load_le64(dark + 8 * j));
	}
	for (size_t bit = 0; i < count; i++, bit++, in += 4) {
		if (bit == 8) {
			out++;
			bit = 0;
		}
		if (bit == 0)
			*out = 0;
		*out |= (uint8)((dark_bit(load_le32(in)) ^ flip) << (7 - bit));
	}
}

// ---------------------------------------------------------------------------
// B_GRAY8

static void expand_gray8(const uint8* in, size_t count, uint8* out, const kernel_context&)
{
	for (size_t i = 0; i < count; i++)
		store_le32(out + 4 * i, in[i] * 0x010101u | kAlphaMask);
}

static void reduce_gray8(const uint8* in, size_t count, uint8* out, const kernel_context&)
{
	for (size_t i = 0; i < count; i++) {
		uint32 p = load_le32(in + 4 * i);
		out[i] = (uint8)(((p & 0xFF) + ((p >> 7) & 0x1FE) + ((p >> 16) & 0xFF)) >> 2);
	}
}

// ---------------------------------------------------------------------------
// B_CMAP8: indices into the system palette.

void load_palette(kernel_context* context)
{
	const color_map* palette = system_colors();
	for (int i = 0; i < 256; i++) {
		const rgb_color& c = palette->color_list[i];
		context->cmap_pixels[i] = make_pixel(c.blue, c.green, c.red, c.alpha);
	}
	context->index_map = palette->index_map;
}

// Two pixels to a store: the loop is bound by stores, not by the lookups.
static void expand_cmap8(const uint8* in, size_t count, uint8* out,
	const kernel_context& context)
{
	const uint32* pixels = context.cmap_pixels;
	size_t i = 0;
	for (; i + 2 <= count; i += 2)
		store_le64(out + 4 * i, (uint64)pixels[in[i]] | (uint64)pixels[in[i + 1]] << 32);
	for (; i < count; i++)
		store_le32(out + 4 * i, pixels[in[i]]);
}

// The index_map key: top five bits of red in 14-10, green 9-5, blue 4-0.
static inline uint32 palette_key(uint32 p)
{
	return ((p >> 9) & 0x7C00) | ((p >> 6) & 0x03E0) | ((p >> 3) & 0x001F);
}

// Pixels whose alpha is below 128 (bit 31 clear) become the transparent
// index (0xFF); an opaque reduction never does.
static_assert(B_TRANSPARENT_8_BIT == 0xFF, "the transparent index is all ones");

template <bool Opaque>
static inline uint8 cmap8_index(uint32 p, const uint8* map)
{
	uint8 index = map[palette_key(p)];
	return (Opaque || (p >> 31)) ? index : (uint8)B_TRANSPARENT_8_BIT;
}

// In blocks: first the keys and transparency of a block, a loop the
// compiler vectorises; then the table reads, eight indices to a store.
template <bool Opaque>
static void reduce_cmap8(const uint8* in, size_t count, uint8* out,
	const kernel_context& context)
{
	const size_t kBlock = 64;
	const uint8* map = context.index_map;
	uint16 keys[kBlock];
	uint8 transparent[kBlock];
	size_t i = 0;
	for (; i + kBlock <= count; i += kBlock, in += 4 * kBlock, out += kBlock) {
		for (size_t j = 0; j < kBlock; j++) {
			uint32 p = load_le32(in + 4 * j);
			keys[j] = (uint16)palette_key(p);
			if (!Opaque)
				transparent[j] = (uint8)((p >> 31) - 1);  // 0xFF when alpha < 128
		}
		for (size_t j = 0; j < kBlock; j += 8) {
			uint64 indices = 0;
			for (size_t b = 0; b < 8; b++)
				indices |= (uint64)map[keys[j + b]] << (8 * b);
			if (!Opaque)
				indices |= load_le64(transparent + j);
			store_le64(out + j, indices);
		}
	}
	for (; i < count; i++, in += 4)
		*out++ = cmap8_index<Opaque>(load_le32(in), map);
}

// ---------------------------------------------------------------------------
// Three-byte layouts. Each is described by how its three bytes, read as the
// low 24 bits of a little-endian word, map to blue-green-red: as they stand
// (B_RGB24), reversed (B_RGB24_BIG) or reversed and complemented (B_CMY24).
// The mapping is its own inverse, so one function serves both directions.

template <bool Reversed, bool Complement>
static inline uint32 map_three(uint32 x)
{
	uint32 bgr = Reversed ? __builtin_bswap32(x) >> 8 : x & kColorMask;
	return Complement ? bgr ^ kColorMask : bgr;
}

// Four pixels at a time from three words, then one at a time.
template <bool Reversed, bool Complement>
static void expand_three(const uint8* in, size_t count, uint8* out, const kernel_context&)
{
	size_t i = 0;
	for (; i + 4 <= count; i += 4, in += 12, out += 16) {
		uint32 w0 = load_le32(in), w1 = load_le32(in + 4), w2 = load_le32(in + 8);
		store_le32(out, map_three<Reversed, Complement>(w0) | kAlphaMask);
		store_le32(out + 4, map_three<Reversed, Complement>(w0 >> 24 | w1 << 8) | kAlphaMask);
		store_le32(out + 8, map_three<Reversed, Complement>(w1 >> 16 | w2 << 16) | kAlphaMask);
		store_le32(out + 12, map_three<Reversed, Complement>(w2 >> 8) | kAlphaMask);
	}
	for (; i < count; i++, in += 3, out += 4) {
		uint32 x = (uint32)in[0] | (uint32)in[1] << 8 | (uint32)in[2] << 16;
		store_le32(out, map_three<Reversed, Complement>(x) | kAlphaMask);
	}
}

template <bool Reversed, bool Complement>
static void reduce_three(const uint8* in, size_t count, uint8* out, const kernel_context&)
{
	size_t i = 0;
	for (; i + 4 <= count; i += 4, in += 16, out += 12) {
		uint32 v0 = map_three<Reversed, Complement>(load_le32(in));
		uint32 v1 = map_three<Reversed, Complement>(load_le32(in + 4));
		uint32 v2 = map_three<Reversed, Complement>(load_le32(in + 8));
		uint32 v3 = map_three<Reversed, Complement>(load_le32(in + 12));
		store_le32(out, v0 | v1 << 24);
		store_le32(out + 4, v1 >> 8 | v2 << 16);
		store_le32(out + 8, v2 >> 16 | v3 << 8);
	}
	for (; i < count; i++, in += 4, out += 3) {
		uint32 v = map_three<Reversed, Complement>(load_le32(in));
		out[0] = (uint8)v;
		out[1] = (uint8)(v >> 8);
		out[2] = (uint8)(v >> 16);
	}
}

pixel_kernel expand_three_portable(bool reversed, bool complement)
{
	if (!reversed)
		return expand_three<false, false>;
	return complement ? expand_three<true, true> : expand_three<true, false>;
}

pixel_kernel reduce_three_portable(bool reversed, bool complement)
{
	if (!reversed)
		return reduce_three<false, false>;
	return complement ? reduce_three<true, true> : reduce_three<true, false>;
}

// ---------------------------------------------------------------------------
// Sixteen-bit layouts: one word, low byte first or (_BIG) high byte first.

template <bool Big>
static inline uint32 load_word16(const uint8* p)
{
	return Big ? load_be16(p) : load_le16(p);
}

template <bool Big>
static inline void store_word16(uint8* p, uint32 w)
{
	if (Big)
		store_be16(p, w);
	else
		store_le16(p, w);
}

// Red 15-11, green 10-5, blue 4-0.
static inline uint32 from_rgb16(uint32 w)
{
	return make_pixel(widen5(w & 31), widen6((w >> 5) & 63), widen5(w >> 11), 255);
}

static inline uint32 to_rgb16(uint32 p)
{
	return ((p >> 8) & 0xF800) | ((p >> 5) & 0x07E0) | ((p >> 3) & 0x001F);
}

// Red 14-10, green 9-5, blue 4-0; bit 15 unused (B_RGB15) or alpha
// (B_RGBA15, set = opaque).
template <bool Alpha>
static inline uint32 from_rgb15(uint32 w)
{
	uint32 alpha = Alpha ? ((w >> 15) & 1) * 255 : 255;
	return make_pixel(widen5(w & 31), widen5((w >> 5) & 31), widen5((w >> 10) & 31), alpha);
}

// B_RGB15 always writes bit 15 as 1; B_RGBA15 sets it when alpha >= 128.
template <bool Alpha>
static inline uint32 to_rgb15(uint32 p)
{
	uint32 top = Alpha ? (p >> 16) & 0x8000 : 0x8000;
	return top | ((p >> 9) & 0x7C00) | ((p >> 6) & 0x03E0) | ((p >> 3) & 0x001F);
}

template <bool Big, uint32 (*FromWord)(uint32)>
static void expand_word16(const uint8* in, size_t count, uint8* out, const kernel_context&)
{
	for (size_t i = 0; i < count; i++)
		store_le32(out + 4 * i, FromWord(load_word16<Big>(in + 2 * i)));
}

template <bool Big, bool Opaque, uint32 (*ToWord)(uint32)>
static void reduce_word16(const uint8* in, size_t count, uint8* out, const kernel_context&)
{
	uint32 force = Opaque ? kAlphaMask : 0;
	for (size_t i = 0; i < count; i++)
		store_word16<Big>(out + 2 * i, ToWord(load_le32(in + 4 * i) | force));
}

// ---------------------------------------------------------------------------
// Four-byte layouts, each a map between its little-endian word and the
// pixel word.

static inline uint32 rgb32_to_pixel(uint32 w)
{
	return w | kAlphaMask;
}

// B_RGB32_BIG: unused, red, green, blue.
static inline uint32 rgb32_big_to_pixel(uint32 w)
{
	return __builtin_bswap32(w) | kAlphaMask;
}

// The unused first byte is written as 0xFF, never left as memory held it.
static inline uint32 pixel_to_rgb32_big(uint32 p)
{
	return __builtin_bswap32(p) | 0xFF;
}

// B_RGBA32_BIG: alpha, red, green, blue; the map is its own inverse.
static inline uint32 swap_rgba32(uint32 w)
{
	return __builtin_bswap32(w);
}

// B_CMY32 and B_CMYA32: cyan, magenta, yellow, then an unused byte or
// alpha. The colour part of the map is its own inverse.
static inline uint32 cmy_of(uint32 w)
{
	return (__builtin_bswap32(w) >> 8) ^ kColorMask;
}

static inline uint32 cmy32_to_pixel(uint32 w)
{
	return cmy_of(w) | kAlphaMask;
}

// The unused fourth byte is written as 0xFF.
static inline uint32 pixel_to_cmy32(uint32 p)
{
	return cmy_of(p) | kAlphaMask;
}

static inline uint32 cmya32_map(uint32 w)
{
	return cmy_of(w) | (w & kAlphaMask);
}

// The stored Sun Raster forms of types 0 to 2: alpha (or padding), blue,
// green, red, which is the pixel word turned by one byte.
static inline uint32 abgr_to_pixel(uint32 w)
{
	return w >> 8 | w << 24;
}

static inline uint32 pixel_to_abgr(uint32 p)
{
	return p << 8 | p >> 24;
}

static inline uint32 xbgr_to_pixel(uint32 w)
{
	return w >> 8 | kAlphaMask;
}

// The padding byte is written as 0, as the form has it.
static inline uint32 pixel_to_xbgr(uint32 p)
{
	return p << 8;
}

template <uint32 (*Map)(uint32)>
static void expand_word32(const uint8* in, size_t count, uint8* out, const kernel_context&)
{
	for (size_t i = 0; i < count; i++)
		store_le32(out + 4 * i, Map(load_le32(in + 4 * i)));
}

template <bool Opaque, uint32 (*Map)(uint32)>
static void reduce_word32(const uint8* in, size_t count, uint8* out, const kernel_context&)
{
	uint32 force = Opaque ? kAlphaMask : 0;
	for (size_t i = 0; i < count; i++)
		store_le32(out + 4 * i, Map(load_le32(in + 4 * i) | force));
}

// B_CMYK32: cyan, magenta, yellow, black. Expansion subtracts black from
// each complement, clamped at 0; reduction takes black as the smallest of
// the three complements, which expanding again undoes exactly. Both work on
// whole words so that the compiler vectorises them.
static inline uint32 clamp0(int level)
{
	return level < 0 ? 0 : (uint32)level;
}

static void expand_cmyk32(const uint8* in, size_t count, uint8* out, const kernel_context&)
{
	for (size_t i = 0; i < count; i++) {
		uint32 w = load_le32(in + 4 * i);
		int cyan = w & 0xFF, magenta = (w >> 8) & 0xFF, yellow = (w >> 16) & 0xFF;
		int black = w >> 24;
		store_le32(out + 4 * i, make_pixel(clamp0(255 - yellow - black),
			clamp0(255 - magenta - black), clamp0(255 - cyan - black), 255));
	}
}

static inline uint32 min3(uint32 a, uint32 b, uint32 c)
{
	uint32 ab = a < b ? a : b;
	return ab < c ? ab : c;
}

static void reduce_cmyk32(const uint8* in, size_t count, uint8* out, const kernel_context&)
{
	for (size_t i = 0; i < count; i++) {
		uint32 p = load_le32(in + 4 * i);
		uint32 cyan = 255 - ((p >> 16) & 0xFF), magenta = 255 - ((p >> 8) & 0xFF),
			   yellow = 255 - (p & 0xFF);
		uint32 black = min3(cyan, magenta, yellow);
		store_le32(out + 4 * i,
			(cyan - black) | (magenta - black) << 8 | (yellow - black) << 16 | black << 24);
	}
}

// ---------------------------------------------------------------------------
// Direct kernels for pairs that would otherwise go through the 32-bit form.

// B_GRAY8 to B_GRAY1: grey level v expands to a sum B + 2G + R of 4v, dark
// below 512, so a pixel's bit is set exactly when v < 128: bit 7 of v clear.
static void gray8_to_gray1(const uint8* in, size_t count, uint8* out, const kernel_context&)
{
	size_t i = 0;
	for (; i + 8 <= count; i += 8)
		*out++ = pack_flags((~load_le64(in + i) >> 7) & 0x0101010101010101ull);
	if (i < count) {
		uint32 byte = 0;
		for (size_t bit = 0; i < count; i++, bit++)
			byte |= (uint32)((~in[i] >> 7) & 1) << (7 - bit);
		*out = (uint8)byte;
	}
}

struct direct_pair {
	color_space in, out;
	pixel_kernel kernel;
};

static const direct_pair kDirectPairs[] = {
	{B_GRAY8, B_GRAY1, gray8_to_gray1},
};

pixel_kernel find_direct_kernel(color_space in, color_space out)
{
	for (const direct_pair& pair : kDirectPairs)
		if (pair.in == in && pair.out == out)
			return pair.kernel;
	return nullptr;
}

// ---------------------------------------------------------------------------
// The table. B_RGB32 and B_RGBA32 are the 32-bit form itself: their
// reduction is a copy, and B_RGB32's expansion only makes alpha 255.

static const layout_kernels kPortableKernels[] = {
	{B_GRAY1, 1, expand_gray1<false>, reduce_gray1<false>, reduce_gray1<false>, false, false},
	{B_GRAY8, 8, expand_gray8, reduce_gray8, reduce_gray8, false, false},
	{B_RGB24, 24, expand_three<false, false>, reduce_three<false, false>,
		reduce_three<false, false>, false, false},
	{B_CMAP8, 8, expand_cmap8, reduce_cmap8<false>, reduce_cmap8<true>, true, true},
	{B_RGB16, 16, expand_word16<false, from_rgb16>, reduce_word16<false, false, to_rgb16>,
		reduce_word16<false, false, to_rgb16>, false, false},
	{B_RGB32, 32, expand_word32<rgb32_to_pixel>, copy_pixels<4>, expand_word32<rgb32_to_pixel>,
		false, false},
	{B_RGB15, 16, expand_word16<false, from_rgb15<false>>,
		reduce_word16<false, false, to_rgb15<false>>,
		reduce_word16<false, false, to_rgb15<false>>, false, false},
	{B_RGB24_BIG, 24, expand_three<true, false>, reduce_three<true, false>,
		reduce_three<true, false>, false, false},
	{B_RGB16_BIG, 16, expand_word16<true, from_rgb16>, reduce_word16<true, false, to_rgb16>,
		reduce_word16<true, false, to_rgb16>, false, false},
	{B_RGB32_BIG, 32, expand_word32<rgb32_big_to_pixel>,
		reduce_word32<false, pixel_to_rgb32_big>, reduce_word32<false, pixel_to_rgb32_big>,
		false, false},
	{B_RGB15_BIG, 16, expand_word16<true, from_rgb15<false>>,
		reduce_word16<true, false, to_rgb15<false>>,
		reduce_word16<true, false, to_rgb15<false>>, false, false},
	{B_RGBA32, 32, copy_pixels<4>, copy_pixels<4>, expand_word32<rgb32_to_pixel>, false, true},
	{B_RGBA15, 16, expand_word16<false, from_rgb15<true>>,
		reduce_word16<false, false, to_rgb15<true>>,
		reduce_word16<false, true, to_rgb15<true>>, false, true},
	{B_RGBA32_BIG, 32, expand_word32<swap_rgba32>, reduce_word32<false, swap_rgba32>,
		reduce_word32<true, swap_rgba32>, false, true},
	{B_RGBA15_BIG, 16, expand_word16<true, from_rgb15<true>>,
		reduce_word16<true, false, to_rgb15<true>>,
		reduce_word16<true, true, to_rgb15<true>>, false, true},
	{B_CMY24, 24, expand_three<true, true>, reduce_three<true, true>,
		reduce_three<true, true>, false, false},
	{B_CMY32, 32, expand_word32<cmy32_to_pixel>, reduce_word32<false, pixel_to_cmy32>,
		reduce_word32<false, pixel_to_cmy32>, false, false},
	{B_CMYK32, 32, expand_cmyk32, reduce_cmyk32, reduce_cmyk32, false, false},
	{B_CMYA32, 32, expand_word32<cmya32_map>, reduce_word32<false, cmya32_map>,
		reduce_word32<true, cmya32_map>, false, true},
	// Stored forms outside the catalogue (colorspace.h): read, never written.
	{kStoredABGR32, 32, expand_word32<abgr_to_pixel>, reduce_word32<false, pixel_to_abgr>,
		reduce_word32<true, pixel_to_abgr>, false, true},
	{kStoredXBGR32, 32, expand_word32<xbgr_to_pixel>, reduce_word32<false, pixel_to_xbgr>,
		reduce_word32<false, pixel_to_xbgr>, false, false},
	{kStoredGray1White, 1, expand_gray1<true>, reduce_gray1<true>, reduce_gray1<true>, false,
		false},
};

static const size_t kLayoutCount = sizeof kPortableKernels / sizeof kPortableKernels[0];

static const layout_kernels* search(const layout_kernels* table, color_space space)
{
	for (size_t i = 0; i < kLayoutCount; i++)
		if (table[i].space == space)
			return &table[i];
	return nullptr;
}

const layout_kernels* find_portable_kernels(color_space space)
{
	return search(kPortableKernels, space);
}

// The portable table with the faster kernels this processor can run put in
// place, built once, on first use.
struct kernel_table {
	layout_kernels rows[kLayoutCount];

	kernel_table()
	{
		for (size_t i = 0; i < kLayoutCount; i++) {
			rows[i] = kPortableKernels[i];
			const simd_kernels* faster = find_simd_kernels(rows[i].space);
			if (faster != nullptr) {
				rows[i].expand = faster->expand;
				rows[i].reduce = rows[i].reduce_opaque = faster->reduce;
			}
		}
	}
};

const layout_kernels* find_kernels(color_space space)
{
	static const kernel_table table;
	return search(table.rows, space);
}
