#include "image_block.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>
#include <utility>

bool checked_mul(int64_t a, int64_t b, int64_t* result)
{
	if (a < 0 || b < 0)
		return false;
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

// #pragma mark - What the machine allows

namespace {

// Above this a stated limit is no limit: v1 writes PAGE_COUNTER_MAX pages
// (9223372036854771712) for none, and no machine has an exbibyte.
const int64_t kNoLimitAbove = (int64_t)1 << 60;

int64_t physical_memory()
{
	long pages = sysconf(_SC_PHYS_PAGES);
	long page_size = sysconf(_SC_PAGESIZE);
	int64_t total;
	if (pages <= 0 || page_size <= 0 || !checked_mul(pages, page_size, &total))
		return (int64_t)1 << 32;  // unknown: assume a small machine
	return total;
}

bool read_small_file(const std::string& path, std::string* text)
{
	FILE* file = std::fopen(path.c_str(), "re");
	if (file == nullptr)
		return false;
	char buffer[4096];
	size_t n;
	text->clear();
	// /proc/self/mountinfo can be long; nothing else read here is.
	while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0 && text->size() < (1u << 20))
		text->append(buffer, n);
	std::fclose(file);
	return true;
}

// Mount points in mountinfo escape space, tab, newline and backslash as
// \ooo.
std::string unescape_mount_path(const std::string& field)
{
	std::string path;
	for (size_t i = 0; i < field.size(); i++) {
		if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0'
			&& field[i + 1] <= '3') {
			path += (char)((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8
				+ (field[i + 3] - '0'));
			i += 3;
		} else {
			path += field[i];
		}
	}
	return path;
}

std::string nth_word(const std::string& line, size_t n)
{
	size_t start = 0;
	for (size_t i = 0; i < n; i++) {
		start = line.find(' ', start);
		if (start == std::string::npos)
			return std::string();
		start++;
	}
	return line.substr(start, line.find(' ', start) - start);
}

// The line of `text` that starts at *at, without its newline; *at moves to
// the next line, or to the end.
std::string next_line(const std::string& text, size_t* at)
{
	size_t end = text.find('\n', *at);
	std::string line = text.substr(*at, end == std::string::npos ? end : end - *at);
	*at = end == std::string::npos ? text.size() : end + 1;
	return line;
}

// A cgroup hierarchy as this process sees it: where it is mounted, what
// part of the hierarchy the mount shows, and the process's group in it.
struct cgroup_place {
	std::string mount_point;
	std::string mount_root;
	std::string group;
};

// The process's group: "0::/path" for v2; "N:a,memory,b:/path" for the v1
// memory controller.
bool find_group(const std::string& cgroups, bool v2, std::string* group)
{
	size_t at = 0;
	while (at < cgroups.size()) {
		std::string line = next_line(cgroups, &at);
		size_t first = line.find(':'), second = line.find(':', first + 1);
		if (first == std::string::npos || second == std::string::npos)
			continue;
		std::string controllers = "," + line.substr(first + 1, second - first - 1) + ",";
		bool match = v2 ? line.compare(0, first, "0") == 0 && controllers == ",,"
			: controllers.find(",memory,") != std::string::npos;
		if (match) {
			*group = line.substr(second + 1);
			return true;
		}
	}
	return false;
}

// The mount of the hierarchy: fstype "cgroup2", or "cgroup" with the
// memory controller among its super options.
bool find_mount(const std::string& mounts, bool v2, cgroup_place* place)
{
	size_t at = 0;
	while (at < mounts.size()) {
		std::string line = next_line(mounts, &at);
		size_t dash = line.find(" - ");
		if (dash == std::string::npos)
			continue;
		std::string tail = line.substr(dash + 3);
		std::string type = nth_word(tail, 0);
		std::string options = "," + nth_word(tail, 2) + ",";
		bool match = v2 ? type == "cgroup2"
			: type == "cgroup" && options.find(",memory,") != std::string::npos;
		if (match) {
			place->mount_root = unescape_mount_path(nth_word(line, 3));
			place->mount_point = unescape_mount_path(nth_word(line, 4));
			return true;
		}
	}
	return false;
}

std::string group_folder(const cgroup_place& place)
{
	std::string relative = place.group;
	if (place.mount_root != "/" && relative.compare(0, place.mount_root.size(),
			place.mount_root) == 0)
		relative = relative.substr(place.mount_root.size());
	if (relative == "/")
		relative.clear();
	return place.mount_point + relative;
}

// The smallest limit of the group and of every group above it up to the
// mount; -1 when none of them has one.
int64_t limit_along(const cgroup_place& place, const char* file)
{
	std::string folder = group_folder(place);
	int64_t smallest = -1;
	for (;;) {
		std::string text;
		if (read_small_file(folder + "/" + file, &text)) {
			int64_t limit = parse_cgroup_limit(text.c_str());
			if (limit > 0 && (smallest < 0 || limit < smallest))
				smallest = limit;
		}
		size_t slash = folder.rfind('/');
		if (folder.size() <= place.mount_point.size() || slash == std::string::npos)
			break;
		folder.erase(slash);
	}
	return smallest;
}

const char* limit_file(bool v2)
{
	return v2 ? "memory.max" : "memory.limit_in_bytes";
}

// What the process's groups and mounts say, read once for both kinds of
// hierarchy: mountinfo alone takes tens of microseconds to read.
struct cgroup_tables {
	std::string cgroups, mounts;
	bool read = false;
};

void read_tables(cgroup_tables* tables)
{
	tables->read = read_small_file("/proc/self/cgroup", &tables->cgroups)
		&& read_small_file("/proc/self/mountinfo", &tables->mounts);
}

// v2 first: on a machine with both, the memory controller is in one of
// them, and each is asked.
bool find_place(const cgroup_tables& tables, bool v2, cgroup_place* place)
{
	return tables.read && find_group(tables.cgroups, v2, &place->group)
		&& find_mount(tables.mounts, v2, place);
}

int64_t cgroup_limit()
{
	int64_t smallest = -1;
	cgroup_tables tables;
	read_tables(&tables);
	for (bool v2 : {true, false}) {
		cgroup_place place;
		if (!find_place(tables, v2, &place))
			continue;
		int64_t limit = limit_along(place, limit_file(v2));
		if (limit > 0 && (smallest < 0 || limit < smallest))
			smallest = limit;
	}
	return smallest;
}

int64_t resource_limit(int resource)
{
	struct rlimit limit;
	if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY
		|| limit.rlim_cur >= (rlim_t)kNoLimitAbove)
		return -1;
	return (int64_t)limit.rlim_cur;
}

memory_limit find_machine_limit()
{
	memory_limit smallest = {physical_memory(), MEMORY_LIMIT_PHYSICAL};
	const std::pair<int64_t, memory_limit_source> others[] = {
		{cgroup_limit(), MEMORY_LIMIT_CGROUP},
		{resource_limit(RLIMIT_AS), MEMORY_LIMIT_ADDRESS_SPACE},
		{resource_limit(RLIMIT_DATA), MEMORY_LIMIT_DATA},
	};
	for (const auto& other : others)
		if (other.first > 0 && other.first < smallest.bytes)
			smallest = {other.first, other.second};
	return smallest;
}

}  // namespace

bool process_memory_cgroup(std::string* folder, std::string* file)
{
	cgroup_tables tables;
	read_tables(&tables);
	for (bool v2 : {true, false}) {
		cgroup_place place;
		if (!find_place(tables, v2, &place))
			continue;
		std::string controllers;
		if (v2 && !(read_small_file(group_folder(place) + "/cgroup.controllers", &controllers)
				&& (" " + controllers).find(" memory") != std::string::npos))
			continue;
		*folder = group_folder(place);
		*file = limit_file(v2);
		return true;
	}
	return false;
}

int64_t parse_cgroup_limit(const char* text)
{
	errno = 0;
	char* end = nullptr;
	long long value = std::strtoll(text, &end, 10);
	if (end == text || errno != 0 || value <= 0 || value >= kNoLimitAbove)
		return -1;
	while (*end == '\n' || *end == ' ')
		end++;
	return *end == '\0' ? (int64_t)value : -1;
}

memory_limit machine_memory_limit()
{
	static const memory_limit limit = find_machine_limit();
	return limit;
}

const char* memory_limit_source_name(memory_limit_source source)
{
	switch (source) {
		case MEMORY_LIMIT_CGROUP: return "the memory cgroup's limit";
		case MEMORY_LIMIT_ADDRESS_SPACE: return "the address-space limit";
		case MEMORY_LIMIT_DATA: return "the data-size limit";
		case MEMORY_LIMIT_PHYSICAL: break;
	}
	return "physical memory";
}

// #pragma mark - Accounts

// Where budget is counted. Each thread has an account for what it holds
// outside reservations and for the reservations it took from the budget;
// each reservation has one for what its blocks and inner reservations
// hold. Blocks and reservations keep a reference to the account they draw
// on, so that one released after its reservation has ended still finds
// where its bytes are counted: a reservation that ends leaves what is still
// drawn on it to the account it was taken from.
struct memory_account {
	memory_account* parent = nullptr;  // reservations: where they were taken from
	int64_t size = 0;                  // reservations: the bytes taken
	int64_t drawn = 0;                 // held by its blocks (threads: all they hold)
	int refs = 1;
	bool open = true;
	bool is_thread = false;
};

// All accounting is under one lock: counted blocks are large and few, and
// a block that takes a mapping costs far more than the lock.
struct memory_pool {
	std::mutex lock;
	std::condition_variable freed;
	int64_t in_use = 0;
	int waiting = 0;
	uint64_t next_ticket = 0;
	uint64_t serving = 0;

	static memory_pool& get();
	static MemoryReservation*& innermost();
	static memory_account* thread_account();

	void drop(memory_account* account);
	void give_back(memory_account* account, int64_t bytes);
	memory_account* room_for(int64_t bytes);
	bool may_take(memory_account* thread, int64_t bytes, int64_t budget) const;
	void take(memory_account* thread, int64_t bytes);
	bool wait_for(memory_account* thread, int64_t bytes, int64_t budget,
		std::unique_lock<std::mutex>& held);
};

namespace {

std::atomic<int64_t> sBudgetOverride{0};
std::atomic<int64_t> sCeilingOverride{0};

struct refusal_note {
	bool set = false;
	memory_refusal refusal = {0, 0};
};
thread_local refusal_note tRefusal;

void note_refusal(int64_t needed, int64_t limit)
{
	tRefusal.set = true;
	tRefusal.refusal = {needed, limit};
}

// What a thread would hold with `bytes` more, as a refusal states it: all
// there is when that does not fit an int64.
int64_t held_with(const memory_account* thread, int64_t bytes)
{
	int64_t needed;
	return checked_add(thread->drawn, bytes, &needed) ? needed : INT64_MAX;
}

// Drops the thread's reference to its account when the thread ends.
struct thread_holder {
	memory_account* account = nullptr;
	~thread_holder()
	{
		if (account != nullptr) {
			memory_pool& pool = memory_pool::get();
			std::lock_guard<std::mutex> held(pool.lock);
			pool.drop(account);
		}
	}
};
thread_local thread_holder tHolder;
thread_local MemoryReservation* tInnermost = nullptr;

}  // namespace

// Never destroyed: a block released by a static destructor still finds it.
memory_pool& memory_pool::get()
{
	static memory_pool* pool = new memory_pool;
	return *pool;
}

MemoryReservation*& memory_pool::innermost()
{
	return tInnermost;
}

// Under the lock.
memory_account* memory_pool::thread_account()
{
	if (tHolder.account == nullptr) {
		tHolder.account = new memory_account;
		tHolder.account->is_thread = true;
	}
	return tHolder.account;
}

void memory_pool::drop(memory_account* account)
{
	while (account != nullptr && --account->refs == 0) {
		memory_account* parent = account->parent;
		delete account;
		account = parent;
	}
}

void memory_pool::give_back(memory_account* account, int64_t bytes)
{
	while (!account->is_thread && !account->open)
		account = account->parent;
	account->drawn -= bytes;
	if (account->is_thread) {
		in_use -= bytes;
		if (waiting > 0)
			freed.notify_all();
	}
}

// The innermost open reservation of this thread with `bytes` of room.
memory_account* memory_pool::room_for(int64_t bytes)
{
	for (MemoryReservation* r = innermost(); r != nullptr; r = r->fOuter)
		if (r->fAccount->size - r->fAccount->drawn >= bytes)
			return r->fAccount;
	return nullptr;
}

// A thread that holds nothing does not pass calls that wait before it.
bool memory_pool::may_take(memory_account* thread, int64_t bytes, int64_t budget) const
{
	return bytes <= budget - in_use && (thread->drawn > 0 || waiting == 0);
}

void memory_pool::take(memory_account* thread, int64_t bytes)
{
	in_use += bytes;
	thread->drawn += bytes;
}

// In turn, until what is free covers `bytes`. False if the budget shrank
// below the request meanwhile (tests only).
bool memory_pool::wait_for(memory_account* thread, int64_t bytes, int64_t budget,
	std::unique_lock<std::mutex>& held)
{
	uint64_t ticket = next_ticket++;
	waiting++;
	freed.wait(held, [&] {
		budget = memory_budget();
		return serving == ticket && (bytes <= budget - in_use || bytes > budget);
	});
	waiting--;
	serving++;
	freed.notify_all();
	if (bytes > budget)
		return false;
	take(thread, bytes);
	return true;
}

// #pragma mark - The budget

// No budget is smaller than an uncounted block: the machine's limits are
// larger than the program and its libraries, which are already in memory.
// So a call or a reservation that stays below one needs no look at those
// limits, whose reading (mountinfo, the cgroup files) would be most of the
// time a small image takes. A test's budget or ceiling is always looked at.
static bool below_every_budget(int64_t bytes)
{
	return bytes < kCountedBlockBytes && sCeilingOverride.load(std::memory_order_relaxed) == 0
		&& sBudgetOverride.load(std::memory_order_relaxed) == 0;
}

int64_t memory_budget()
{
	int64_t override = sBudgetOverride.load(std::memory_order_relaxed);
	if (override > 0)
		return override;
	static const int64_t budget = machine_memory_limit().bytes / 2;
	return budget;
}

int64_t memory_in_use()
{
	memory_pool& pool = memory_pool::get();
	std::lock_guard<std::mutex> held(pool.lock);
	return pool.in_use;
}

int memory_waiters()
{
	memory_pool& pool = memory_pool::get();
	std::lock_guard<std::mutex> held(pool.lock);
	return pool.waiting;
}

void set_memory_budget_for_testing(int64_t bytes)
{
	sBudgetOverride.store(bytes > 0 ? bytes : 0, std::memory_order_relaxed);
	memory_pool& pool = memory_pool::get();
	std::lock_guard<std::mutex> held(pool.lock);
	pool.freed.notify_all();
}

int64_t memory_ceiling()
{
	int64_t override = sCeilingOverride.load(std::memory_order_relaxed);
	return override > 0 ? override : memory_budget();
}

void set_memory_ceiling_for_testing(int64_t bytes)
{
	sCeilingOverride.store(bytes > 0 ? bytes : 0, std::memory_order_relaxed);
}

bool within_memory_ceiling(int64_t bytes)
{
	if (bytes >= 0 && below_every_budget(bytes))
		return true;
	int64_t ceiling = memory_ceiling();
	if (bytes >= 0 && bytes <= ceiling)
		return true;
	int64_t needed = INT64_MAX;
	if (bytes >= 0) {
		memory_pool& pool = memory_pool::get();
		std::lock_guard<std::mutex> lock(pool.lock);
		needed = held_with(memory_pool::thread_account(), bytes);
	}
	note_refusal(needed, ceiling);
	return false;
}

bool last_memory_refusal(memory_refusal* refusal)
{
	if (!tRefusal.set)
		return false;
	*refusal = tRefusal.refusal;
	return true;
}

void clear_memory_refusal()
{
	tRefusal.set = false;
}

bool thread_holds_memory()
{
	memory_pool& pool = memory_pool::get();
	std::lock_guard<std::mutex> held(pool.lock);
	return memory_pool::thread_account()->drawn > 0;
}

// #pragma mark - Reservations

bool MemoryReservation::reserve(int64_t bytes)
{
	if (fAccount != nullptr || bytes < 0)
		return false;
	if (bytes == 0)
		return true;
	memory_pool& pool = memory_pool::get();
	std::unique_lock<std::mutex> held(pool.lock);
	memory_account* thread = memory_pool::thread_account();
	// While what is held with this stays below every budget and no call
	// waits, that bound answers each question below as the budget would.
	int64_t total = 0;
	bool small = pool.waiting == 0 && checked_add(pool.in_use, bytes, &total)
		&& below_every_budget(total);
	int64_t budget = small ? kCountedBlockBytes : memory_budget();
	memory_account* parent = pool.room_for(bytes);
	if (parent != nullptr) {
		parent->drawn += bytes;
	} else if (bytes <= budget && thread->drawn == 0) {
		// Holding nothing, this thread may wait.
		if (pool.may_take(thread, bytes, budget)) {
			pool.take(thread, bytes);
		} else if (!pool.wait_for(thread, bytes, budget, held)) {
			note_refusal(bytes, memory_budget());
			return false;
		}
		parent = thread;
	} else if (pool.may_take(thread, bytes, budget)) {
		pool.take(thread, bytes);
		parent = thread;
	} else {
		note_refusal(held_with(thread, bytes), budget);
		return false;
	}
	fAccount = new memory_account;
	fAccount->parent = parent;
	fAccount->size = bytes;
	parent->refs++;
	fSize = bytes;
	fOuter = memory_pool::innermost();
	memory_pool::innermost() = this;
	return true;
}

MemoryReservation::~MemoryReservation()
{
	if (fAccount == nullptr)
		return;
	memory_pool& pool = memory_pool::get();
	std::lock_guard<std::mutex> held(pool.lock);
	// Scopes end in reverse order; one that does not is still taken out of
	// the thread's chain, so that nothing draws on it any more.
	for (MemoryReservation** link = &memory_pool::innermost(); *link != nullptr;
			link = &(*link)->fOuter) {
		if (*link == this) {
			*link = fOuter;
			break;
		}
	}
	fAccount->open = false;
	pool.give_back(fAccount->parent, fAccount->size - fAccount->drawn);
	pool.drop(fAccount);
}

// #pragma mark - Blocks

// Below this, malloc's own pools are cheaper than a mapping.
static const size_t kMapThreshold = 1 << 20;
static const size_t kHugePage = 2 << 20;

// A mapped block's length: whole huge pages.
static size_t mapped_size(size_t bytes)
{
	return (bytes + kHugePage - 1) / kHugePage * kHugePage;
}

// Counts a block: on a reservation with room, else on the budget if it has
// the room now. NULL with the refusal noted otherwise.
static memory_account* count_block(int64_t size)
{
	memory_pool& pool = memory_pool::get();
	std::lock_guard<std::mutex> held(pool.lock);
	memory_account* account = pool.room_for(size);
	if (account != nullptr) {
		account->drawn += size;
	} else {
		memory_account* thread = memory_pool::thread_account();
		int64_t budget = memory_budget();
		if (!pool.may_take(thread, size, budget)) {
			note_refusal(held_with(thread, size), budget);
			return nullptr;
		}
		pool.take(thread, size);
		account = thread;
	}
	account->refs++;
	return account;
}

static void uncount_block(memory_account* account, int64_t size)
{
	memory_pool& pool = memory_pool::get();
	std::lock_guard<std::mutex> held(pool.lock);
	pool.give_back(account, size);
	pool.drop(account);
}

ImageBlock::ImageBlock(ImageBlock&& other) noexcept
	: fData(std::exchange(other.fData, nullptr)), fSize(std::exchange(other.fSize, 0)),
	  fMapped(std::exchange(other.fMapped, false)),
	  fAccount(std::exchange(other.fAccount, nullptr))
{
}

ImageBlock& ImageBlock::operator=(ImageBlock&& other) noexcept
{
	if (this != &other) {
		release();
		fData = std::exchange(other.fData, nullptr);
		fSize = std::exchange(other.fSize, 0);
		fMapped = std::exchange(other.fMapped, false);
		fAccount = std::exchange(other.fAccount, nullptr);
	}
	return *this;
}

bool ImageBlock::allocate(int64_t size, bool zeroed)
{
	release();
	if (size < 0 || !within_memory_ceiling(size) || (uint64_t)size > SIZE_MAX - kHugePage)
		return false;
	memory_account* account = nullptr;
	if (size >= kCountedBlockBytes && (account = count_block(size)) == nullptr)
		return false;
	size_t bytes = (size_t)size;
	void* p;
	if (bytes >= kMapThreshold) {
		size_t mapped = mapped_size(bytes);
		p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
		if (p == MAP_FAILED) {
			p = nullptr;
		} else {
#ifdef MADV_HUGEPAGE
			madvise(p, mapped, MADV_HUGEPAGE);
#endif
		}
		// A fresh anonymous mapping is already zero.
	} else {
		// malloc(0) may return NULL; keep a valid pointer for empty blocks.
		p = zeroed ? std::calloc(bytes ? bytes : 1, 1) : std::malloc(bytes ? bytes : 1);
	}
	if (p == nullptr) {
		if (account != nullptr)
			uncount_block(account, size);
		return false;
	}
	fData = static_cast<unsigned char*>(p);
	fSize = bytes;
	fMapped = bytes >= kMapThreshold;
	fAccount = account;
	return true;
}

void ImageBlock::release()
{
	if (fData == nullptr)
		return;
	if (fMapped)
		munmap(fData, mapped_size(fSize));
	else
		std::free(fData);
	if (fAccount != nullptr)
		uncount_block(fAccount, (int64_t)fSize);
	fData = nullptr;
	fSize = 0;
	fMapped = false;
	fAccount = nullptr;
}
