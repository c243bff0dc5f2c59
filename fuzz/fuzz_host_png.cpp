// The host's PNG path on arbitrary bytes: decode, Translate to B_RGBA32,
// encode as the add-on writes, decode again, and compare the pixels.
#include "host_png_check.h"

#include <cstdio>

#include <image_block.h>

#include "checks.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	set_memory_ceiling_for_testing(TRANSLATE_FUZZ_CEILING);
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	if (const char* broken = check_host_png(data, size)) {
		std::fprintf(stderr, "quillon: %s\n", broken);
		__builtin_trap();
	}
	return 0;
}
