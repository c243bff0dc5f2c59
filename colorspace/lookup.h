// Conversions by table from the layouts of one or eight bits a pixel
// (B_GRAY1, B_GRAY8, B_CMAP8). Such an input holds at most 256 different
// bytes, so each is converted once, by the layouts' own expand and reduce
// kernels, when the table is built; the run then costs one table read per
// input byte and gives the same bytes as expanding and reducing every
// pixel. Internal to the colour-space code.
#ifndef QUILLON_COLORSPACE_LOOKUP_H
#define QUILLON_COLORSPACE_LOOKUP_H

#include "kernels.h"

// The converted form of every input byte value v, at v x a stride: one
// output pixel for 8-bit input (4 bytes for three-byte outputs; 0 or 1 for
// B_GRAY1 output), eight output pixels for B_GRAY1 input.
struct lookup_table {
	uint8 entries[256 * 32];
};

// Whether a pair from `from` to an output of out_bits converts by table.
bool has_lookup(const layout_kernels& from, int out_bits);

// Fills `table` by converting every input byte value with from.expand and
// `reduce` (which produces out_bits a pixel), and returns the kernel that
// converts runs by reading it, through context.lookup.
pixel_kernel build_lookup(const layout_kernels& from, pixel_kernel reduce, int out_bits,
	const kernel_context& context, lookup_table* table);

// Fills `table` from the 2048 pixels `converted`, packed in a layout of
// out_bits a pixel: the eight pixels of each byte value of 1-bit input, the
// first from bit 7. Returns the kernel that converts runs of 1-bit input by
// reading it; unlike build_lookup, it takes one-bit output too.
pixel_kernel lookup_from_bit_pixels(const uint8* converted, int out_bits, lookup_table* table);

// Fills `table` from the 256 pixels `converted`, packed in a layout of
// out_bits a pixel, one for each byte value, and returns the kernel that
// converts runs of 8-bit input by reading it.
pixel_kernel lookup_from_pixels(const uint8* converted, int out_bits, lookup_table* table);

#endif
