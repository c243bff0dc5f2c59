// The run-length coder on arbitrary encoded data, for a block size taken
// from the first two bytes (see checks.h).
#include "checks.h"

#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	if (const char* broken = check_rle(data, size)) {
		// Says which property broke; the trap then makes libFuzzer keep the input.
		std::fprintf(stderr, "quillon: %s\n", broken);
		__builtin_trap();
	}
	return 0;
}
