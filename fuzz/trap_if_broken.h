// What every fuzzer does with a check's answer: a property that broke is
// named on standard error, and the trap then makes libFuzzer keep the
// input.
#ifndef QUILLON_FUZZ_TRAP_IF_BROKEN_H
#define QUILLON_FUZZ_TRAP_IF_BROKEN_H

#include <cstdio>

// 0, libFuzzer's answer for an input, when `broken` is NULL.
inline int trap_if_broken(const char* broken)
{
	if (broken != nullptr) {
		std::fprintf(stderr, "quillon: %s\n", broken);
		__builtin_trap();
	}
	return 0;
}

#endif
