// The kernel table: the kernels this processor runs against the portable
// ones, and each opaque reduction against reducing with alpha set to 255.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "kernels.h"
#include "reference_conversion.h"

#include "test_support.h"

namespace {

const uint8_t kGuard = 0xC3;
const size_t kGuardBytes = 32;

// Runs a kernel over `count` pixels into a guarded buffer of exactly the
// bytes it may write.
Bytes run(pixel_kernel kernel, const Bytes& in, size_t count, int out_bits)
{
	kernel_context context;
	load_palette(&context);
	Bytes out(run_bytes(out_bits, count) + kGuardBytes, kGuard);
	kernel(in.data(), count, out.data(), context);
	for (size_t i = out.size() - kGuardBytes; i < out.size(); i++)
		EXPECT_EQ(out[i], kGuard) << "written past " << count << " pixels";
	out.resize(out.size() - kGuardBytes);
	return out;
}

// Counts around every unrolled step and block size the kernels use.
std::vector<size_t> counts()
{
	std::vector<size_t> all;
	for (size_t n = 0; n <= 70; n++)
		all.push_back(n);
	for (size_t n : {127, 128, 129, 1000, 4099})
		all.push_back(n);
	return all;
}

TEST(KernelTable, CoversTheCatalogue)
{
	for (color_space space : all_layouts()) {
		const layout_kernels* kernels = find_kernels(space);
		ASSERT_NE(kernels, nullptr) << "space " << space;
		EXPECT_EQ(kernels->bits_per_pixel, ref_bits_per_pixel(space));
		EXPECT_TRUE(kernels->expand && kernels->reduce && kernels->reduce_opaque);
	}
	EXPECT_EQ(find_kernels(B_NO_COLOR_SPACE), nullptr);
	EXPECT_EQ(find_kernels((color_space)7), nullptr);
}

TEST(KernelTable, FastKernelsGiveThePortableBytes)
{
	uint32_t seed = 1;
	for (color_space space : all_layouts()) {
		const layout_kernels* fast = find_kernels(space);
		const layout_kernels* portable = find_portable_kernels(space);
		ASSERT_NE(portable, nullptr);
		int bits = fast->bits_per_pixel;
		for (size_t count : counts()) {
			SCOPED_TRACE(testing::Message() << "space " << space << ", " << count << " pixels");
			// Inputs of exactly the bytes the kernels may read.
			Bytes packed = random_bytes(run_bytes(bits, count), seed++);
			Bytes wide = random_bytes(4 * count, seed++);
			EXPECT_EQ(run(fast->expand, packed, count, 32),
				run(portable->expand, packed, count, 32));
			EXPECT_EQ(run(fast->reduce, wide, count, bits),
				run(portable->reduce, wide, count, bits));
			EXPECT_EQ(run(fast->reduce_opaque, wide, count, bits),
				run(portable->reduce_opaque, wide, count, bits));
		}
	}
}

TEST(KernelTable, OpaqueReductionTakesAlphaAs255)
{
	Bytes wide = random_bytes(4 * 300, 5);
	Bytes opaque = wide;
	for (size_t i = 3; i < opaque.size(); i += 4)
		opaque[i] = 255;
	for (color_space space : all_layouts()) {
		const layout_kernels* kernels = find_kernels(space);
		EXPECT_EQ(run(kernels->reduce_opaque, wide, 300, kernels->bits_per_pixel),
			run(kernels->reduce, opaque, 300, kernels->bits_per_pixel))
			<< "space " << space;
	}
}

// The driver reduces the expansion of a layout without alpha opaquely, so
// such an expansion must never give an alpha other than 255.
TEST(KernelTable, LayoutsWithoutAlphaExpandOpaque)
{
	for (color_space space : all_layouts()) {
		const layout_kernels* kernels = find_kernels(space);
		if (kernels->has_alpha)
			continue;
		Bytes in = random_bytes(run_bytes(kernels->bits_per_pixel, 500), space);
		Bytes wide = run(kernels->expand, in, 500, 32);
		for (size_t i = 3; i < wide.size(); i += 4)
			ASSERT_EQ(wide[i], 255) << "space " << space << ", pixel " << i / 4;
	}
}

}  // namespace
