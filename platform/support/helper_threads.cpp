/*
 * Counts the cores the process may use and lends out one fewer as helper threads. The count starts
 * from the affinity mask, is lowered by the tightest cgroup quota, and is worked out once. Lending
 * is one atomic counter that take_helpers raises and give_helpers lowers; no thread is started
 * here, so a caller must return exactly what it was granted. Among the quota functions 0 means no
 * limit, not zero cores.
 */
#include "helper_threads.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// -1 means no override, since 0 is a real setting that leaves no helpers.
std::atomic<int> sAllowanceOverride{-1};

// The first line of a small file, without its newline; false when it
// cannot be read.
bool read_line(const std::string& path, std::string* line)
{
	FILE* f = std::fopen(path.c_str(), "re");
	if (f == nullptr)
		return false;
	char buffer[256];
	bool ok = std::fgets(buffer, sizeof buffer, f) != nullptr;
	std::fclose(f);
	if (ok) {
		*line = buffer;
		while (!line->empty() && (line->back() == '\n' || line->back() == '\r'))
			line->pop_back();
	}
	return ok;
}

// quota / period, rounded up; 0 for no quota or one that makes no sense.
int cores_of_quota(long long quota, long long period)
{
	if (quota <= 0 || period <= 0)
		return 0;
	// A quota of 150000 over a period of 100000 gives 249999 / 100000 = 2 cores. The cap below
	// keeps the cast to int in range.
	long long cores = (quota + period - 1) / period;
	return (int)std::min<long long>(cores, 1 << 20);
}

// "QUOTA PERIOD" or "max PERIOD" (cgroup v2's cpu.max).
int cores_of_cpu_max(const std::string& text)
{
	long long quota = 0, period = 0;
	// For "max 100000" the first number fails to parse, so the result is not 2 and no limit is
	// reported.
	if (std::sscanf(text.c_str(), "%lld %lld", &quota, &period) != 2)
		return 0;
	return cores_of_quota(quota, period);
}

// A plain minimum would let 0, no limit, win: tighter(0, 4) is 4, while tighter(2, 4) is 2.
int tighter(int a, int b)
{
	return a == 0 ? b : b == 0 ? a : std::min(a, b);
}

// The least quota of `folder` and the folders above it, to `root`.
template <typename Read>
int least_on_the_way_up(const std::string& root, std::string path, Read read)
{
	int least = 0;
	for (;;) {
		// Reading comes before the exit test so that the root is asked too: "/a/b" is read at
		// "/a/b", "/a" and then the empty path.
		least = tighter(least, read(root + path));
		if (path.empty() || path == "/")
			return least;
		size_t slash = path.find_last_of('/');
		path = slash == std::string::npos || slash == 0 ? "" : path.substr(0, slash);
	}
}

bool folder_exists(const std::string& path)
{
	// The trailing "/." makes the open fail for a plain file.
	FILE* f = std::fopen((path + "/.").c_str(), "re");
	if (f != nullptr)
		std::fclose(f);
	return f != nullptr;
}

int affinity_cores()
{
	// The mask grows until the kernel's fits: machines may have more than
	// CPU_SETSIZE CPUs.
	for (int cpus = 1024; cpus <= (1 << 20); cpus *= 2) {
		cpu_set_t* set = CPU_ALLOC(cpus);
		if (set == nullptr)
			return 0;
		size_t size = CPU_ALLOC_SIZE(cpus);
		CPU_ZERO_S(size, set);
		int result = sched_getaffinity(0, size, set);
		int count = result == 0 ? CPU_COUNT_S(size, set) : 0;
		CPU_FREE(set);
		if (result == 0)
			return count;
		// EINVAL is the kernel's answer to a mask that is too small; a larger one would not cure
		// another error.
		if (errno != EINVAL)
			return 0;
	}
	return 0;
}

std::string file_text(const char* path)
{
	std::string text;
	FILE* f = std::fopen(path, "re");
	if (f == nullptr)
		return text;
	char buffer[4096];
	size_t got;
	while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0 && text.size() < (1 << 20))
		text.append(buffer, got);
	std::fclose(f);
	return text;
}

}  // namespace

int cgroup_core_limit(const char* own_cgroup, const char* cgroup_root)
{
	std::string root = cgroup_root;
	int least = 0;
	const char* line = own_cgroup;
	while (line != nullptr && *line != '\0') {
		const char* end = std::strchr(line, '\n');
		std::string entry = end ? std::string(line, end) : std::string(line);
		line = end ? end + 1 : nullptr;
		// HIERARCHY-ID:CONTROLLERS:PATH
		size_t first = entry.find(':'), second = first == std::string::npos ? first
			: entry.find(':', first + 1);
		if (second == std::string::npos)
			continue;
		// "4:cpu,cpuacct:/a" gives the controllers "cpu,cpuacct" and the path "/a"; later colons
		// stay in the path.
		std::string controllers = entry.substr(first + 1, second - first - 1);
		std::string path = entry.substr(second + 1);
		if (path == "/")
			path = "";
		if (controllers.empty()) {
			// cgroup v2: cpu.max in the unified hierarchy.
			std::string base = root;
			if (!folder_exists(base + path))
				path = "";
			least = tighter(least, least_on_the_way_up(base, path, [](const std::string& f) {
				std::string text;
				return read_line(f + "/cpu.max", &text) ? cores_of_cpu_max(text) : 0;
			}));
			continue;
		}
		bool cpu = false;
		for (size_t from = 0; from <= controllers.size();) {
			size_t comma = controllers.find(',', from);
			std::string name = controllers.substr(from,
				comma == std::string::npos ? std::string::npos : comma - from);
			// Names are compared whole, so "cpuset" or "cpuacct" does not pass for "cpu".
			cpu = cpu || name == "cpu";
			if (comma == std::string::npos)
				break;
			from = comma + 1;
		}
		if (!cpu)
			continue;
		// cgroup v1: the cpu controller's own mount, named by its
		// controllers (cpu,cpuacct) or by cpu alone.
		std::string base = root + "/" + controllers;
		if (!folder_exists(base))
			base = root + "/cpu";
		if (!folder_exists(base + path))
			path = "";
		least = tighter(least, least_on_the_way_up(base, path, [](const std::string& f) {
			std::string quota, period;
			if (!read_line(f + "/cpu.cfs_quota_us", &quota)
				|| !read_line(f + "/cpu.cfs_period_us", &period))
				return 0;
			return cores_of_quota(std::atoll(quota.c_str()), std::atoll(period.c_str()));
		}));
	}
	return least;
}

int usable_cores()
{
	static const int cores = [] {
		int count = affinity_cores();
		if (count <= 0)
			count = (int)std::thread::hardware_concurrency();
		std::string own = file_text("/proc/self/cgroup");
		int limit = cgroup_core_limit(own.c_str(), "/sys/fs/cgroup");
		// hardware_concurrency may return 0 for unknown; then a quota alone decides, and without
		// one the result is 1.
		if (limit > 0 && (count <= 0 || limit < count))
			count = limit;
		return std::max(1, count);
	}();
	return cores;
}

static std::atomic<int> sInUse{0};

int helper_allowance()
{
	int override = sAllowanceOverride.load(std::memory_order_relaxed);
	if (override >= 0)
		return override;
	// The calling thread is one of the cores: a process held to one core
	// has no helpers.
	return usable_cores() - 1;
}

int helpers_in_use()
{
	return sInUse.load(std::memory_order_relaxed);
}

void set_helper_allowance_for_testing(int count)
{
	sAllowanceOverride.store(count < 0 ? -1 : count, std::memory_order_relaxed);
}

int take_helpers(int wanted)
{
	if (wanted <= 0)
		return 0;
	int allowance = helper_allowance();
	int current = sInUse.load(std::memory_order_relaxed);
	int granted;
	do {
		// With an allowance of 7 and 5 in use, a call wanting 4 gets 2. A failed exchange reloads
		// current, so the grant is worked out afresh.
		granted = std::min(wanted, allowance - current);
		if (granted <= 0)
			return 0;
	} while (!sInUse.compare_exchange_weak(current, current + granted,
		std::memory_order_relaxed));
	return granted;
}

void give_helpers(int count)
{
	// The count is not checked against what was taken: returning too many would let later calls
	// exceed the allowance.
	if (count > 0)
		sInUse.fetch_sub(count, std::memory_order_relaxed);
}
