#include "helper_threads.h"

#include <algorithm>
#include <atomic>
#include <thread>

static std::atomic<int> sAllowanceOverride{-1};
static std::atomic<int> sInUse{0};

int helper_allowance()
{
	int override = sAllowanceOverride.load(std::memory_order_relaxed);
	if (override >= 0)
		return override;
	// The calling thread is one of the cores. hardware_concurrency may say
	// 0 when it does not know, which leaves no helpers: the safe side.
	static const int allowance = std::max(0, (int)std::thread::hardware_concurrency() - 1);
	return allowance;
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
		granted = std::min(wanted, allowance - current);
		if (granted <= 0)
			return 0;
	} while (!sInUse.compare_exchange_weak(current, current + granted,
		std::memory_order_relaxed));
	return granted;
}

void give_helpers(int count)
{
	if (count > 0)
		sInUse.fetch_sub(count, std::memory_order_relaxed);
}
