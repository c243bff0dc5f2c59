// The cores a process may use: a cgroup's CPU quota read from a made-up
// hierarchy, in each of the forms the kernel writes it; the affinity mask
// is checked from the command line (tests/host), where taskset can set it
// before the count is taken.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "helper_threads.h"
#include "test_support.h"

namespace {

// Checks how cgroup_core_limit turns quota files into a number of cores, and that usable_cores
// stays within the machine's bounds. A table row holds the cgroup list's text, the files to lay
// out and the count they should give. The files go under a temporary directory passed in as the
// root of the hierarchy, so the table's results do not depend on the host's own quotas. The second
// test asks about the real process, where only limits and repeatability can be checked.
struct QuotaCase {
	const char* name;
	const char* own_cgroup;                      // /proc/self/cgroup
	std::vector<std::pair<const char*, const char*>> files;  // path under the root, text
	int cores;                                   // 0: no limit
};

// The count is quota over period, rounded up: 250000 over 100000 is 2.5 and gives 3. Of several
// limits the smallest wins, so 4 cores below and 1 above give 1.
const QuotaCase kCases[] = {
	{"v2, no quota", "0::/job\n", {{"job/cpu.max", "max 100000\n"}}, 0},
	{"v2, one and a half cores rounds up", "0::/job\n", {{"job/cpu.max", "150000 100000\n"}}, 2},
	{"v2, a tighter quota above", "0::/a/b\n",
		{{"a/b/cpu.max", "400000 100000\n"}, {"a/cpu.max", "100000 100000\n"}}, 1},
	{"v2, quota at the root only", "0::/\n", {{"cpu.max", "300000 100000\n"}}, 3},
	{"v2, a path the container does not see: the root", "0::/far/away\n",
		{{"cpu.max", "200000 100000\n"}}, 2},
	{"v2, a small quota is still one core", "0::/job\n", {{"job/cpu.max", "1000 100000\n"}}, 1},
	{"v2, nonsense", "0::/job\n", {{"job/cpu.max", "lots\n"}}, 0},
	{"v2, no file", "0::/job\n", {}, 0},
	{"v1, cpu,cpuacct", "5:memory:/m\n4:cpu,cpuacct:/job\n",
		{{"cpu,cpuacct/job/cpu.cfs_quota_us", "250000\n"},
			{"cpu,cpuacct/job/cpu.cfs_period_us", "100000\n"}}, 3},
	{"v1, no quota", "4:cpu,cpuacct:/job\n",
		{{"cpu,cpuacct/job/cpu.cfs_quota_us", "-1\n"},
			{"cpu,cpuacct/job/cpu.cfs_period_us", "100000\n"}}, 0},
	{"v1, mounted as cpu", "4:cpuacct,cpu:/\n",
		{{"cpu/cpu.cfs_quota_us", "50000\n"}, {"cpu/cpu.cfs_period_us", "100000\n"}}, 1},
	{"v1, only other controllers", "5:memory:/job\n",
		{{"memory/job/cpu.cfs_quota_us", "100000\n"},
			{"memory/job/cpu.cfs_period_us", "100000\n"}}, 0},
	{"v1 and v2 both: the tighter", "4:cpu:/\n0::/\n",
		{{"cpu/cpu.cfs_quota_us", "400000\n"}, {"cpu/cpu.cfs_period_us", "100000\n"},
			{"cpu.max", "200000 100000\n"}}, 2},
	{"nothing readable", "", {}, 0},
	{"lines without fields", "garbage\n::\n", {}, 0},
};

void make_parents(const std::string& root, const std::string& path)
{
	// For "a/b/cpu.max" this makes "a", then "a/b"; the last part is left to write_file. The
	// result of mkdir is not looked at, as an earlier file of the case may have made the
	// directory.
	for (size_t slash = path.find('/'); slash != std::string::npos;
		 slash = path.find('/', slash + 1))
		mkdir((root + "/" + path.substr(0, slash)).c_str(), 0755);
}

TEST(UsableCores, CgroupQuotas)
{
	for (const QuotaCase& c : kCases) {
		// A new root for each case, so that no quota file is left over for the next.
		TempDir root;
		for (const auto& file : c.files) {
			make_parents(root.path(), file.first);
			std::string text = file.second;
			ASSERT_TRUE(write_file(root.file(file.first), Bytes(text.begin(), text.end())));
		}
		EXPECT_EQ(cgroup_core_limit(c.own_cgroup, root.path().c_str()), c.cores) << c.name;
	}
}

TEST(UsableCores, AtLeastOneAndNoMoreThanTheMachineHas)
{
	int cores = usable_cores();
	EXPECT_GE(cores, 1);
	EXPECT_LE(cores, (int)sysconf(_SC_NPROCESSORS_CONF));
	EXPECT_EQ(usable_cores(), cores);
}

}  // namespace
