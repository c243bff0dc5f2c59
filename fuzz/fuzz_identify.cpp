// Identify on arbitrary bytes, for each output type the Kit may ask for.
#include "checks.h"

#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	if (const char* broken = check_identify(data, size)) {
		// Says which property broke; the trap then makes libFuzzer keep the input.
		std::fprintf(stderr, "quillon: %s\n", broken);
		__builtin_trap();
	}
	return 0;
}
