// Kernels that use instructions beyond the portable baseline, chosen at run
// time when the processor has them. Internal to the colour-space code.
#ifndef QUILLON_COLORSPACE_KERNELS_X86_H
#define QUILLON_COLORSPACE_KERNELS_X86_H

#include "kernels.h"

struct simd_kernels {
	color_space space;
	pixel_kernel expand;
	pixel_kernel reduce;  // alpha-blind: also serves as the opaque reduction
};

// Faster kernels for `space` on this processor, or NULL to keep the
// portable ones.
const simd_kernels* find_simd_kernels(color_space space);

// The portable three-byte kernels, for the SIMD kernels' last few pixels.
pixel_kernel expand_three_portable(bool reversed, bool complement);
pixel_kernel reduce_three_portable(bool reversed, bool complement);

#endif
