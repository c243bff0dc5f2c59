// Helper threads that a large job (a translation, a PNG's compression) may
// borrow.
//
// The Kit calls Translate from many threads at once, so each call cannot
// simply start as many threads as the machine has cores: sixteen calls
// would start hundreds. Every call draws instead on one allowance for the
// whole process, the cores it may use (usable_cores) less one; a call that finds
// none left runs on its own thread alone. The allowance lives in the
// platform library because the add-on and the program that loads it are
// separate binaries that both load it: each linking its own copy would give
// one process two allowances, and twice the threads.
#ifndef QUILLON_PLATFORM_HELPER_THREADS_H
#define QUILLON_PLATFORM_HELPER_THREADS_H

// The cores this process may run on: the CPUs of its affinity mask
// (taskset, cpusets), fewer when its cgroup's CPU quota (cgroup v2
// cpu.max, v1 cpu.cfs_quota_us over cpu.cfs_period_us, rounded up) gives
// it less time than that. At least 1; counted once, at the first call.
int usable_cores();

// The cores a cgroup quota allows, 0 for none: `own_cgroup` is what
// /proc/self/cgroup says, `cgroup_root` where the hierarchy is mounted
// (/sys/fs/cgroup). The quotas of the process's cgroup and of those above
// it are all obeyed; a hierarchy whose path is not there (a container that
// sees only its own part) is read at the root. For tests, on a made-up
// tree.
int cgroup_core_limit(const char* own_cgroup, const char* cgroup_root);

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
