// Translate on arbitrary bytes. The first three bytes choose the output
// type, the extension message and the settings (see checks.h); the rest is
// the input stream.
#include "checks.h"

#include <cstdio>

#include <image_block.h>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	set_memory_ceiling_for_testing(TRANSLATE_FUZZ_CEILING);
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	if (const char* broken = check_translate(data, size)) {
		// Says which property broke; the trap then makes libFuzzer keep the input.
		std::fprintf(stderr, "quillon: %s\n", broken);
		__builtin_trap();
	}
	return 0;
}
