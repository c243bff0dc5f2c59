// The catalogue of pixel layouts and the row-size functions.
#include "colorspace.h"

static const layout_info kLayouts[] = {
	{B_GRAY1, 1, "gray1"},
	{B_GRAY8, 8, "gray8"},
	{B_RGB24, 24, "rgb24"},
	{B_CMAP8, 8, "cmap8"},
	{B_RGB16, 16, "rgb16"},
	{B_RGB32, 32, "rgb32"},
	{B_RGB15, 16, "rgb15"},
	{B_RGB24_BIG, 24, "rgb24_big"},
	{B_RGB16_BIG, 16, "rgb16_big"},
	{B_RGB32_BIG, 32, "rgb32_big"},
	{B_RGB15_BIG, 16, "rgb15_big"},
	{B_RGBA32, 32, "rgba32"},
	{B_RGBA15, 16, "rgba15"},
	{B_RGBA32_BIG, 32, "rgba32_big"},
	{B_RGBA15_BIG, 16, "rgba15_big"},
	{B_CMY24, 24, "cmy24"},
	{B_CMY32, 32, "cmy32"},
	{B_CMYK32, 32, "cmyk32"},
	{B_CMYA32, 32, "cmya32"},
};

const layout_info* find_layout(color_space space)
{
	for (const layout_info& layout : kLayouts)
		if (layout.space == space)
			return &layout;
	return nullptr;
}

// Bits per pixel for sizing; codes outside the catalogue count as 32.
static int sizing_bits(color_space space)
{
	const layout_info* layout = find_layout(space);
	return layout != nullptr ? layout->bits_per_pixel : 32;
}

int packed_rowbytes(color_space space, int width)
{
	int bits = sizing_bits(space);
	if (bits == 1)
		return (int)(((int64)width + 7) / 8);
	// Wraps like the int arithmetic it stands for; a width whose row does
	// not fit an int is refused by the header readers before it gets here.
	return (int)(uint32)((uint32)width * (uint32)(bits / 8));
}

int64 packed_rowbytes64(color_space space, int64 width)
{
	int bits = sizing_bits(space);
	if (bits == 1)
		return (width + 7) / 8;
	return width * (bits / 8);
}

int calc_rowbytes(color_space space, int width)
{
	return (int)(((uint32)packed_rowbytes(space, width) + 3u) & ~3u);
}

int calc_rowbytes2(color_space space, int width)
{
	return (int)(((uint32)packed_rowbytes(space, width) + 1u) & ~1u);
}
