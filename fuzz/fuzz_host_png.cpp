// The host's PNG path on arbitrary bytes: decode, Translate to B_RGBA32,
// encode as the add-on writes, decode again, and compare the pixels.
#include "host_png_check.h"
#include "trap_if_broken.h"

#include <image_block.h>

#include "checks.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	set_memory_ceiling_for_testing(TRANSLATE_FUZZ_CEILING);
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	return trap_if_broken(check_host_png(data, size));
}
