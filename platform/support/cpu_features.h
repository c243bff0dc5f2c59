// What the processor can do beyond the x86-64 baseline, asked the first
// time a kernel that needs it is wanted. __builtin_cpu_supports would link
// in libgcc's own reading, whose constructor asks the processor a dozen
// questions in every object that uses it, at every start, whether or not
// a kernel is ever wanted; and each question is a trap to the hypervisor
// on a virtual machine, some microseconds. The C library has asked them
// all already, before the program ran: its answers are taken where it
// gives them (glibc 2.33 and later), and they also honour a feature turned
// off with GLIBC_TUNABLES=glibc.cpu.hwcaps=-SSSE3. Elsewhere the processor
// is asked once.
#ifndef QUILLON_CPU_FEATURES_H
#define QUILLON_CPU_FEATURES_H

#if defined(__x86_64__) || defined(__i386__)

#include <cpuid.h>

#if defined(__has_include)
#if __has_include(<sys/platform/x86.h>)
// The header is written for C: clang takes no _Bool in C++.
#define _Bool bool
#include <sys/platform/x86.h>
#undef _Bool
#define QUILLON_LIBC_CPU_FEATURES 1
#endif
#endif

inline bool cpu_has_ssse3()
{
	static const bool has = [] {
#if QUILLON_LIBC_CPU_FEATURES
		return CPU_FEATURE_ACTIVE(SSSE3);
#else
		unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
		return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_SSSE3) != 0;
#endif
	}();
	return has;
}

#endif

#endif  // QUILLON_CPU_FEATURES_H
