// Translate on arbitrary bytes. The first three bytes choose the output
// type, the extension message and the settings (see checks.h); the rest is
// the input stream.
#include "checks.h"
#include "trap_if_broken.h"

#include <image_block.h>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	set_memory_ceiling_for_testing(TRANSLATE_FUZZ_CEILING);
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	return trap_if_broken(check_translate(data, size));
}
