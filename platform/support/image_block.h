// Whole-image work blocks: checked sizes, the memory budget, huge pages.
//
// Every width x height x bytes product goes through checked_mul/checked_add
// (64-bit, divide-before-multiply), and every whole-image block through
// ImageBlock, so the limits live here and nowhere else. This lives in the
// platform library, which the add-on and every host load once per process:
// the add-on's blocks and the host's own buffers draw on one budget.
#ifndef QUILLON_PLATFORM_IMAGE_BLOCK_H
#define QUILLON_PLATFORM_IMAGE_BLOCK_H

#include <cstddef>
#include <cstdint>
#include <string>

// a * b, or false when the product does not fit in an int64 or either is
// negative.
bool checked_mul(int64_t a, int64_t b, int64_t* result);
bool checked_add(int64_t a, int64_t b, int64_t* result);

// #pragma mark - What the machine allows

// Where the smallest limit on this process's memory comes from.
enum memory_limit_source {
	MEMORY_LIMIT_PHYSICAL,       // the machine's physical memory
	MEMORY_LIMIT_CGROUP,         // the memory cgroup of the process's group, or an ancestor
	MEMORY_LIMIT_ADDRESS_SPACE,  // RLIMIT_AS
	MEMORY_LIMIT_DATA,           // RLIMIT_DATA
};

struct memory_limit {
	int64_t bytes;
	memory_limit_source source;
};

// The smallest of physical memory, the memory cgroup's limit (cgroup v2
// memory.max or v1 memory.limit_in_bytes, for the group of this process
// and the groups above it) and the RLIMIT_AS and RLIMIT_DATA soft limits.
// Read once, at the first call. In a container the machine's memory says
// nothing of what the process may use: a 2 GiB group on a 64 GiB machine
// OOM-kills at 2 GiB.
memory_limit machine_memory_limit();
const char* memory_limit_source_name(memory_limit_source source);

// A cgroup limit as its file states it: bytes, or -1 for "max", for text
// that is no number, and for values so large that they mean no limit (v1
// writes 9223372036854771712 for none).
int64_t parse_cgroup_limit(const char* text);

// The folder of this process's own group in the hierarchy that has the
// memory controller, and the name of the limit file there ("memory.max"
// for cgroup v2, "memory.limit_in_bytes" for v1); false when there is none.
bool process_memory_cgroup(std::string* folder, std::string* limit_file);

// #pragma mark - The budget

// What all counted blocks and reservations of the process may hold at
// once: half the machine's limit, so that the process's other memory
// (code, stacks, the streams' own buffers, libraries) has the other half.
int64_t memory_budget();
int64_t memory_in_use();
// Reservations waiting for budget that other calls hold (for tests).
int memory_waiters();
// For tests: replace the budget (0 restores the machine's).
void set_memory_budget_for_testing(int64_t bytes);

// The most one call may use: the budget too, unless a test sets it apart.
// A hostile header can declare an image of many gigabytes in a file of a
// hundred bytes; a request above this is refused before any memory is
// touched, instead of driving the machine into swap or the OOM killer.
int64_t memory_ceiling();
// For tests: replace the ceiling (0 restores the budget). Not thread-safe
// against concurrent calls; set it before translating.
void set_memory_ceiling_for_testing(int64_t bytes);

// Whether a call may use `bytes` of work memory in all. A "no" is noted as
// this thread's last refusal (below).
bool within_memory_ceiling(int64_t bytes);

// The last request this thread was refused, for messages and for callers
// that start again: `needed` is what the thread would have held in all
// (what it held already, and the request), `limit` the budget or ceiling
// that refused it. needed > limit means it can never fit; otherwise the
// memory was held by other calls at the time.
struct memory_refusal {
	int64_t needed;
	int64_t limit;
};
bool last_memory_refusal(memory_refusal* refusal);
void clear_memory_refusal();

// Whether this thread holds any of the budget: counted blocks, or
// reservations.
bool thread_holds_memory();

// #pragma mark - Reservations

// Budget taken for a call before it allocates anything: its blocks then
// draw on it (the innermost reservation of the thread with room first,
// then the ones around it), and what they do not use goes back when it
// ends.
//
// Waiting. A reservation that the budget cannot cover now waits for other
// calls to give memory back, but only on a thread that holds none of the
// budget; a thread that holds some is refused instead. That rule is what
// keeps waiting free of deadlock: every thread that holds budget is not
// waiting for memory, so it runs to its end and gives its budget back;
// waiters are admitted in the order they came, each as soon as what is
// free covers it, which happens at the latest when every holder is done,
// since a request larger than the whole budget is refused at once instead
// of waiting. A caller that is refused while holding memory gives it all
// back and starts again with what it needed in all reserved in one go.
// Blocks themselves never wait, so the helper threads of a call, which
// hold nothing, can never wait on the call they help.
//
// A reservation belongs to the thread that made it and ends on it, in the
// reverse order of making (it is a scope); its blocks are released before
// it ends, or their bytes stay counted until they are.
class MemoryReservation {
public:
	MemoryReservation() = default;
	~MemoryReservation();

	MemoryReservation(const MemoryReservation&) = delete;
	MemoryReservation& operator=(const MemoryReservation&) = delete;

	// Takes `bytes` (once per reservation): from a reservation of this
	// thread that has the room, else from the budget. False, with the
	// refusal noted, when it can never fit, or when the thread holds
	// budget already and the rest is not free now. 0 takes nothing.
	bool reserve(int64_t bytes);
	int64_t size() const { return fSize; }

private:
	struct memory_account* fAccount = nullptr;
	MemoryReservation* fOuter = nullptr;  // the thread's reservation around this one
	int64_t fSize = 0;

	friend struct memory_pool;
};

// #pragma mark - Blocks

// Below this a block is a row or a step of work, bounded by the number of
// threads, and is not counted against the budget.
const int64_t kCountedBlockBytes = 64 << 10;

// A heap block the size of an image. Large blocks are fresh anonymous
// mappings advised to use transparent huge pages, which cuts the page-fault
// cost of touching a whole image by an order of magnitude; small ones come
// from malloc. The block is not initialised unless asked.
class ImageBlock {
public:
	ImageBlock() = default;
	~ImageBlock() { release(); }

	ImageBlock(const ImageBlock&) = delete;
	ImageBlock& operator=(const ImageBlock&) = delete;
	ImageBlock(ImageBlock&& other) noexcept;
	ImageBlock& operator=(ImageBlock&& other) noexcept;

	// Allocates `size` bytes (size >= 0; 0 gives a valid empty block).
	// False when size is negative, above the ceiling, beyond what this
	// thread's reservations and the budget have left (never waiting), or
	// the memory cannot be had; the block is then empty.
	bool allocate(int64_t size, bool zeroed = false);
	void release();

	unsigned char* data() const { return fData; }
	size_t size() const { return fSize; }
	bool empty() const { return fData == nullptr; }

private:
	unsigned char* fData = nullptr;
	size_t fSize = 0;
	bool fMapped = false;
	struct memory_account* fAccount = nullptr;  // where its bytes are counted; NULL if not
};

#endif
