// Translate on arbitrary bytes. The first three bytes choose the output
// type, the requested colour space and the encoding flag; the rest is the
// input stream.
#include <DataIO.h>
#include <Message.h>
#include <Quillon.h>

#include <colorspace.h>
#include <image_block.h>

static const color_space kSpaces[] = {B_NO_COLOR_SPACE, B_GRAY1, B_GRAY8, B_RGB24, B_CMAP8,
	B_RGB16, B_RGB32, B_RGB15, B_RGB24_BIG, B_RGB16_BIG, B_RGB32_BIG, B_RGB15_BIG, B_RGBA32,
	B_RGBA15, B_RGBA32_BIG, B_RGBA15_BIG, B_CMY24, B_CMY32, B_CMYK32, B_CMYA32,
	(color_space)7, (color_space)0x7fffffff};

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	// Keep one call's work memory small, so the fuzzer explores sizes
	// instead of spending its time on legitimately huge images.
	set_memory_ceiling_for_testing(64 << 20);
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	if (size < 3)
		return 0;
	static const uint32 kTypes[] = {0, B_TRANSLATOR_BITMAP, 'ras ', 'GIF '};
	uint32 type = kTypes[data[0] % 4];
	BMessage extension;
	bool useExtension = data[0] & 4;
	extension.AddInt32(B_TRANSLATOR_EXT_BITMAP_COLOR_SPACE,
		kSpaces[data[1] % (sizeof kSpaces / sizeof kSpaces[0])]);
	if (data[2] & 1)
		extension.AddBool("ras /rle_compression", (data[2] & 2) != 0);

	BMemoryIO in(static_cast<const void*>(data + 3), size - 3);
	BMallocIO out;
	Translate(&in, nullptr, useExtension ? &extension : nullptr, type, &out);
	return 0;
}
