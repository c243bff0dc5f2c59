// The per-layout kernels around the 32-bit form, shared by expand_data,
// collapse_data and convert_space. Internal to the colour-space code.
//
// A kernel converts `count` whole pixels from `in` to `out` and knows
// nothing of rows. Byte counts follow from the layouts: a B_GRAY1 run of
// count pixels takes (count + 7) / 8 bytes, the first pixel in bit 7 of the
// first byte; a B_GRAY1 reduction leaves the unused low bits of its last
// byte 0. Kernels read and write exactly those bytes, never a byte more.
#ifndef QUILLON_COLORSPACE_KERNELS_H
#define QUILLON_COLORSPACE_KERNELS_H

#include <cstddef>
#include <cstring>

#include <GraphicsDefs.h>
#include <SupportDefs.h>

// What the palette kernels need, fetched once per call: the B_CMAP8 colours
// as 32-bit pixels (blue, green, red, alpha in memory) and the palette's
// 15-bit colour -> index table.
struct kernel_context {
	uint32 cmap_pixels[256];
	const uint8* index_map;
	const uint8* lookup;  // the table of a conversion by table (lookup.h)
};

// Fills `context` from the system palette.
void load_palette(kernel_context* context);

typedef void (*pixel_kernel)(const uint8* in, size_t count, uint8* out,
	const kernel_context& context);

// One row of the kernel table.
//   expand         layout -> 32-bit pixels (alpha 255 where the layout has
//                  none)
//   reduce         32-bit pixels, alpha as given -> layout
//   reduce_opaque  32-bit pixels whose alpha is to be taken as 255 (what
//                  expanding B_RGB32 gives) -> layout, so B_RGB32 input
//                  needs no 32-bit intermediate; the same kernel as reduce
//                  where the layout ignores alpha
//   uses_palette   the kernels read the system palette
//   has_alpha      expansion can give an alpha other than 255
struct layout_kernels {
	color_space space;
	int bits_per_pixel;
	pixel_kernel expand;
	pixel_kernel reduce;
	pixel_kernel reduce_opaque;
	bool uses_palette;
	bool has_alpha;
};

// The kernels of a layout, or NULL for a space outside the catalogue: the
// fastest this processor runs.
const layout_kernels* find_kernels(color_space space);

// The same from the portable kernels alone, which give the same bytes.
const layout_kernels* find_portable_kernels(color_space space);

// A kernel straight from `in` to `out` for a pair that would otherwise
// be expanded and reduced, giving the same bytes, or NULL.
pixel_kernel find_direct_kernel(color_space in, color_space out);

// Plain copy of count pixels of bits_per_pixel (1, 8, 16, 24 or 32).
pixel_kernel copy_kernel(int bits_per_pixel);

// Bytes that count pixels of bits_per_pixel take.
inline size_t run_bytes(int bits_per_pixel, size_t count)
{
	if (bits_per_pixel == 1)
		return count / 8 + (count % 8 != 0);
	return count * (size_t)(bits_per_pixel / 8);
}

// Little-endian words in memory, whatever the host's byte order: the
// kernels do their arithmetic on pixel words and the compiler turns these
// into plain loads and stores.
inline uint32 load_le32(const uint8* p)
{
	uint32 w;
	std::memcpy(&w, p, 4);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
	w = __builtin_bswap32(w);
#endif
	return w;
}

inline void store_le32(uint8* p, uint32 w)
{
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
	w = __builtin_bswap32(w);
#endif
	std::memcpy(p, &w, 4);
}

inline uint64 load_le64(const uint8* p)
{
	uint64 w;
	std::memcpy(&w, p, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
	w = __builtin_bswap64(w);
#endif
	return w;
}

inline void store_le64(uint8* p, uint64 w)
{
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
	w = __builtin_bswap64(w);
#endif
	std::memcpy(p, &w, 8);
}

inline uint32 load_le16(const uint8* p)
{
	return (uint32)p[0] | (uint32)p[1] << 8;
}

inline uint32 load_be16(const uint8* p)
{
	return (uint32)p[0] << 8 | (uint32)p[1];
}

inline void store_le16(uint8* p, uint32 w)
{
	p[0] = (uint8)w;
	p[1] = (uint8)(w >> 8);
}

inline void store_be16(uint8* p, uint32 w)
{
	p[0] = (uint8)(w >> 8);
	p[1] = (uint8)w;
}

// Eight one-byte flags (0 or 1, the first in the lowest byte) packed into
// one byte, the first flag in bit 7, as B_GRAY1 holds its pixels: the
// multiply moves flag j to bit 63 - j, and no two partial products meet
// at or above bit 56.
inline uint8 pack_flags(uint64 flags)
{
	return (uint8)((flags * 0x8040201008040201ull) >> 56);
}

// Pixel words of the 32-bit form: blue in bits 0-7, green 8-15, red 16-23,
// alpha 24-31.
const uint32 kAlphaMask = 0xFF000000u;
const uint32 kColorMask = 0x00FFFFFFu;

#endif
