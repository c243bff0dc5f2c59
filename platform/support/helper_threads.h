// Helper threads that a large job (a translation, a PNG's compression) may
// borrow.
//
// The Kit calls Translate from many threads at once, so each call cannot
// simply start as many threads as the machine has cores: sixteen calls
// would start hundreds. Every call draws instead on one allowance for the
// whole process, about the number of cores less one; a call that finds
// none left runs on its own thread alone. The allowance lives in the
// platform library because the add-on and the program that loads it are
// separate binaries that both load it: each linking its own copy would give
// one process two allowances, and twice the threads.
#ifndef QUILLON_PLATFORM_HELPER_THREADS_H
#define QUILLON_PLATFORM_HELPER_THREADS_H

// Takes up to `wanted` helpers from the allowance; returns how many it got
// (0 when none are free). Each one taken is given back with give_helpers.
int take_helpers(int wanted);
void give_helpers(int count);

// The allowance, and how many of it are out at present.
int helper_allowance();
int helpers_in_use();

// For tests: replace the allowance (a negative count restores the
// machine's). Set it while no call holds helpers.
void set_helper_allowance_for_testing(int count);

#endif
