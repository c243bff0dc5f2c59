// Translate on arbitrary bytes. The first three bytes choose the output
// type, the extension message and the settings (see checks.h); the rest is
// the input stream.
#include "checks.h"

#include <cstdio>

#include <image_block.h>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	// Keep one call's work memory small, so the fuzzer explores shapes
	// instead of spending its time on legitimately large images. The
	// refusals at the ceiling are explored all the same.
	set_memory_ceiling_for_testing(16 << 20);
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
