/*
 * Hands out memory blocks, from malloc or, when large, from anonymous mappings, and charges each
 * to one process-wide atomic counter. allocate() tests the size against the ceiling for a single
 * block, reserves it from the budget all blocks share, and only then asks for memory, returning
 * the reservation if that fails; release() gives back both. Ceiling and budget each default to
 * half the physical memory and are overridden separately.
 */
#include "image_block.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

bool checked_mul(int64_t a, int64_t b, int64_t* result)
{
	if (a < 0 || b < 0)
		return false;
	// Dividing tests for overflow without causing it; a zero `a` must be kept out of the division.
	if (a != 0 && b > INT64_MAX / a)
		return false;
	*result = a * b;
	return true;
}

bool checked_add(int64_t a, int64_t b, int64_t* result)
{
	if (a < 0 || b < 0 || a > INT64_MAX - b)
		return false;
	*result = a + b;
	return true;
}

static std::atomic<int64_t> sCeilingOverride{0};

static int64_t physical_memory()
{
	long pages = sysconf(_SC_PHYS_PAGES);
	long pageSize = sysconf(_SC_PAGESIZE);
	int64_t total;
	if (pages <= 0 || pageSize <= 0 || !checked_mul(pages, pageSize, &total))
		return (int64_t)1 << 32;  // unknown: assume a small machine
	return total;
}

int64_t memory_ceiling()
{
	int64_t override = sCeilingOverride.load(std::memory_order_relaxed);
	if (override > 0)
		return override;
	static const int64_t ceiling = physical_memory() / 2;
	return ceiling;
}

void set_memory_ceiling_for_testing(int64_t bytes)
{
	sCeilingOverride.store(bytes > 0 ? bytes : 0, std::memory_order_relaxed);
}

bool within_memory_ceiling(int64_t bytes)
{
	return bytes >= 0 && bytes <= memory_ceiling();
}

static std::atomic<int64_t> sBudgetOverride{0};
static std::atomic<int64_t> sInUse{0};

int64_t memory_budget()
{
	int64_t override = sBudgetOverride.load(std::memory_order_relaxed);
	if (override > 0)
		return override;
	static const int64_t budget = physical_memory() / 2;
	return budget;
}

int64_t memory_in_use()
{
	return sInUse.load(std::memory_order_relaxed);
}

void set_memory_budget_for_testing(int64_t bytes)
{
	sBudgetOverride.store(bytes > 0 ? bytes : 0, std::memory_order_relaxed);
}

// Takes `size` bytes of the process budget, or nothing when they are not
// left.
static bool reserve(int64_t size)
{
	int64_t budget = memory_budget();
	int64_t current = sInUse.load(std::memory_order_relaxed);
	// A failed exchange loads the counter's present value into `current`, so each retry tests the
	// limit against what other threads have taken meanwhile.
	do {
		// Subtracting keeps a huge size from overflowing a sum. If the budget was lowered below
		// what is in use, the difference is negative and even size 0 is refused.
		if (size > budget - current)
			return false;
	} while (!sInUse.compare_exchange_weak(current, current + size, std::memory_order_relaxed));
	return true;
}

static void unreserve(int64_t size)
{
	sInUse.fetch_sub(size, std::memory_order_relaxed);
}

// Below this, malloc's own pools are cheaper than a mapping.
static const size_t kMapThreshold = 1 << 20;
static const size_t kHugePage = 2 << 20;

// The budget charge moves with the memory: `other` is left empty, so its release() gives nothing
// back.
ImageBlock::ImageBlock(ImageBlock&& other) noexcept
	: fData(std::exchange(other.fData, nullptr)), fSize(std::exchange(other.fSize, 0)),
	  fMapped(std::exchange(other.fMapped, false))
{
}

ImageBlock& ImageBlock::operator=(ImageBlock&& other) noexcept
{
	if (this != &other) {
		release();
		fData = std::exchange(other.fData, nullptr);
		fSize = std::exchange(other.fSize, 0);
		fMapped = std::exchange(other.fMapped, false);
	}
	return *this;
}

bool ImageBlock::allocate(int64_t size, bool zeroed)
{
	// The old block goes first, so its bytes can be reserved again; a failure below therefore
	// leaves this block empty.
	release();
	if (size < 0 || !within_memory_ceiling(size) || (uint64_t)size > SIZE_MAX - kHugePage)
		return false;
	if (!reserve(size))
		return false;
	size_t bytes = (size_t)size;
	if (bytes >= kMapThreshold) {
		// Rounded up to whole 2 MiB pages: a 3 MiB block maps 4 MiB, while the budget and fSize
		// count only the 3 asked for.
		size_t mapped = (bytes + kHugePage - 1) / kHugePage * kHugePage;
		void* p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
			-1, 0);
		if (p == MAP_FAILED) {
			unreserve(size);
			return false;
		}
#ifdef MADV_HUGEPAGE
		madvise(p, mapped, MADV_HUGEPAGE);
#endif
		// A fresh anonymous mapping is already zero.
		fData = static_cast<unsigned char*>(p);
		fSize = bytes;
		fMapped = true;
		return true;
	}
	// malloc(0) may return NULL; keep a valid pointer for empty blocks.
	void* p = zeroed ? std::calloc(bytes ? bytes : 1, 1) : std::malloc(bytes ? bytes : 1);
	if (p == nullptr) {
		unreserve(size);
		return false;
	}
	fData = static_cast<unsigned char*>(p);
	fSize = bytes;
	fMapped = false;
	return true;
}

void ImageBlock::release()
{
	if (fData == nullptr)
		return;
	unreserve((int64_t)fSize);
	// The mapped length is not stored, so this rounding must stay the same as the one in
	// allocate().
	if (fMapped)
		munmap(fData, (fSize + kHugePage - 1) / kHugePage * kHugePage);
	else
		std::free(fData);
	fData = nullptr;
	fSize = 0;
	fMapped = false;
}
