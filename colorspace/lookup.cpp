#include "lookup.h"

// ---------------------------------------------------------------------------
// Eight-bit input: one entry per pixel.

// Output pixels of `Bytes` bytes from entries `Stride` bytes apart. A
// three-byte pixel is stored as four, the fourth overwritten by the next
// pixel; the last pixel is stored as three, so nothing lands past the run.
template <size_t Bytes, size_t Stride>
static void lookup_bytes(const uint8* in, size_t count, uint8* out,
	const kernel_context& context)
{
	const uint8* table = context.lookup;
	if (count == 0)
		return;
	for (size_t i = 0; i + 1 < count; i++)
		std::memcpy(out + Bytes * i, table + Stride * in[i], Stride);
	std::memcpy(out + Bytes * (count - 1), table + Stride * in[count - 1], Bytes);
}

// One-byte outputs, eight to a store.
static void lookup_to_8(const uint8* in, size_t count, uint8* out,
	const kernel_context& context)
{
	const uint8* table = context.lookup;
	size_t i = 0;
	for (; i + 8 <= count; i += 8) {
		uint64 eight = 0;
		for (size_t j = 0; j < 8; j++)
			eight |= (uint64)table[in[i + j]] << (8 * j);
		store_le64(out + i, eight);
	}
	for (; i < count; i++)
		out[i] = table[in[i]];
}

// Four-byte outputs, two to a store.
static void lookup_to_32(const uint8* in, size_t count, uint8* out,
	const kernel_context& context)
{
	const uint8* table = context.lookup;
	size_t i = 0;
	for (; i + 2 <= count; i += 2)
		store_le64(out + 4 * i,
			(uint64)load_le32(table + 4 * in[i]) | (uint64)load_le32(table + 4 * in[i + 1]) << 32);
	for (; i < count; i++)
		std::memcpy(out + 4 * i, table + 4 * in[i], 4);
}

// B_GRAY1 output: entries of 0 or 1, packed eight to a byte.
static void lookup_to_bits(const uint8* in, size_t count, uint8* out,
	const kernel_context& context)
{
	const uint8* table = context.lookup;
	size_t i = 0;
	for (; i + 8 <= count; i += 8) {
		uint64 flags = 0;
		for (size_t j = 0; j < 8; j++)
			flags |= (uint64)table[in[i + j]] << (8 * j);
		*out++ = pack_flags(flags);
	}
	if (i < count) {
		uint32 byte = 0;
		for (size_t bit = 0; i < count; i++, bit++)
			byte |= (uint32)table[in[i]] << (7 - bit);
		*out = (uint8)byte;
	}
}

// ---------------------------------------------------------------------------
// B_GRAY1 input: one entry per input byte, eight pixels of `Bytes` each.

template <size_t Bytes>
static void lookup_from_bits(const uint8* in, size_t count, uint8* out,
	const kernel_context& context)
{
	const uint8* table = context.lookup;
	const size_t kEntry = 8 * Bytes;
	size_t whole = count / 8;
	for (size_t i = 0; i < whole; i++, out += kEntry)
		std::memcpy(out, table + kEntry * in[i], kEntry);
	// The last pixels one at a time, each from the entry whose eight
	// pixels all share its bit: 0x00 or 0xFF.
	for (size_t bit = 0; bit < count % 8; bit++, out += Bytes) {
		bool set = (in[whole] >> (7 - bit)) & 1;
		std::memcpy(out, table + kEntry * (set ? 0xFF : 0x00), Bytes);
	}
}

// B_GRAY1 output from 1-bit input: one output byte per input byte; the
// unused low bits of a last partial byte are 0, as every reduction leaves
// them.
static void lookup_bits_to_bits(const uint8* in, size_t count, uint8* out,
	const kernel_context& context)
{
	const uint8* table = context.lookup;
	size_t whole = count / 8;
	for (size_t i = 0; i < whole; i++)
		out[i] = table[in[i]];
	if (count % 8 != 0)
		out[whole] = (uint8)(table[in[whole]] & ~(0xFFu >> (count % 8)));
}

// ---------------------------------------------------------------------------
// Choosing and building

bool has_lookup(const layout_kernels& from, int out_bits)
{
	if (from.bits_per_pixel == 1)
		return out_bits >= 8;
	return from.bits_per_pixel == 8;
}

// Bytes between entries of an 8-bit input's table.
static size_t entry_stride(int out_bits)
{
	return out_bits == 24 ? 4 : (size_t)(out_bits == 1 ? 1 : out_bits / 8);
}

static pixel_kernel kernel_from_bytes(int out_bits)
{
	switch (out_bits) {
		case 1: return lookup_to_bits;
		case 8: return lookup_to_8;
		case 16: return lookup_bytes<2, 2>;
		case 24: return lookup_bytes<3, 4>;
		default: return lookup_to_32;
	}
}

static pixel_kernel kernel_from_bits(int out_bits)
{
	switch (out_bits) {
		case 8: return lookup_from_bits<1>;
		case 16: return lookup_from_bits<2>;
		case 24: return lookup_from_bits<3>;
		default: return lookup_from_bits<4>;
	}
}

pixel_kernel build_lookup(const layout_kernels& from, pixel_kernel reduce, int out_bits,
	const kernel_context& context, lookup_table* table)
{
	// The 256 byte values as input: 256 pixels, or 2048 for B_GRAY1.
	uint8 values[256];
	for (int v = 0; v < 256; v++)
		values[v] = (uint8)v;
	size_t pixels = from.bits_per_pixel == 1 ? 2048 : 256;
	uint8 wide[2048 * 4];
	uint8 reduced[sizeof table->entries];
	from.expand(values, pixels, wide, context);
	reduce(wide, pixels, reduced, context);

	if (from.bits_per_pixel == 1)
		return lookup_from_bit_pixels(reduced, out_bits, table);
	return lookup_from_pixels(reduced, out_bits, table);
}

pixel_kernel lookup_from_bit_pixels(const uint8* converted, int out_bits, lookup_table* table)
{
	// Eight pixels a value, packed: entry v is at 8 x bytes x v already,
	// and for one-bit output it is byte v.
	std::memcpy(table->entries, converted, run_bytes(out_bits, 2048));
	return out_bits == 1 ? lookup_bits_to_bits : kernel_from_bits(out_bits);
}

pixel_kernel lookup_from_pixels(const uint8* converted, int out_bits, lookup_table* table)
{
	size_t stride = entry_stride(out_bits);
	for (size_t v = 0; v < 256; v++) {
		if (out_bits == 1)
			table->entries[v] = (converted[v / 8] >> (7 - v % 8)) & 1;
		else
			std::memcpy(table->entries + stride * v, converted + run_bytes(out_bits, v),
				run_bytes(out_bits, 1));
	}
	return kernel_from_bytes(out_bits);
}
