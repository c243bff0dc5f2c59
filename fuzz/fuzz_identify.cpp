// Identify on arbitrary bytes, for each output type the Kit may ask for.
#include <DataIO.h>
#include <Quillon.h>

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	static const uint32 kTypes[] = {0, B_TRANSLATOR_BITMAP, 'ras ', 'GIF '};
	for (uint32 type : kTypes) {
		BMemoryIO in(static_cast<const void*>(data), size);
		translator_info info;
		std::memset(&info, 0xA5, sizeof info);
		translator_info before = info;
		status_t status = Identify(&in, nullptr, nullptr, &info, type);
		// A refusal leaves the answer untouched.
		if (status != B_OK && std::memcmp(&info, &before, sizeof info) != 0)
			__builtin_trap();
	}
	return 0;
}
