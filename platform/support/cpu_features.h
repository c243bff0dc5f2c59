// What the processor can do beyond the x86-64 baseline, asked the first
// time a kernel that needs it is wanted. __builtin_cpu_supports would link
// in libgcc's own reading, whose constructor asks the processor a dozen
// questions in every object that uses it, at every start, whether or not
// a kernel is ever wanted (and each question is a trap to the hypervisor
// on a virtual machine).
#ifndef QUILLON_CPU_FEATURES_H
#define QUILLON_CPU_FEATURES_H

#if defined(__x86_64__) || defined(__i386__)

#include <cpuid.h>

inline bool cpu_has_ssse3()
{
	static const bool has = [] {
		unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
		return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_SSSE3) != 0;
	}();
	return has;
}

#endif

#endif  // QUILLON_CPU_FEATURES_H
