// Identify on arbitrary bytes, for each output type the Kit may ask for.
#include "checks.h"
#include "trap_if_broken.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	return trap_if_broken(check_identify(data, size));
}
