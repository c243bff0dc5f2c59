// The run-length coder on arbitrary encoded data, for a block size taken
// from the first two bytes (see checks.h).
#include "checks.h"
#include "trap_if_broken.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	return trap_if_broken(check_rle(data, size));
}
