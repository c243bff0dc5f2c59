// Whole-image work blocks: checked sizes, the memory ceiling, huge pages.
//
// Every width x height x bytes product goes through checked_mul/checked_add
// (64-bit, divide-before-multiply), and every whole-image block through
// ImageBlock, so the limits live here and nowhere else.
#ifndef QUILLON_MEMORY_IMAGE_BLOCK_H
#define QUILLON_MEMORY_IMAGE_BLOCK_H

#include <cstddef>
#include <cstdint>

// a * b, or false when the product does not fit in an int64 or either is
// negative.
bool checked_mul(int64_t a, int64_t b, int64_t* result);
bool checked_add(int64_t a, int64_t b, int64_t* result);

// The most work memory one call may use: half of the machine's physical
// memory. A hostile header can declare an image of many gigabytes in a
// file of a hundred bytes; a request above this is refused before any
// memory is touched, instead of driving the machine into swap or the OOM
// killer.
int64_t memory_ceiling();

// For tests: replace the ceiling (0 restores the machine's). Not
// thread-safe against concurrent calls; set it before translating.
void set_memory_ceiling_for_testing(int64_t bytes);

// Whether a call may use `bytes` of work memory in all.
bool within_memory_ceiling(int64_t bytes);

// What all image blocks of the process may hold at once: also half of the
// machine's physical memory. The ceiling above bounds one call; this bounds
// the calls in flight together, so that sixteen threads each translating a
// hostile file just under the ceiling cannot add up to more memory than
// the machine has. A block that would pass it fails to allocate.
int64_t memory_budget();
int64_t memory_in_use();

// For tests: replace the budget (0 restores the machine's).
void set_memory_budget_for_testing(int64_t bytes);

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
	// False when size is negative, above the ceiling, beyond what the
	// process budget has left, or the memory cannot be had; the block is
	// then empty.
	bool allocate(int64_t size, bool zeroed = false);
	void release();

	unsigned char* data() const { return fData; }
	size_t size() const { return fSize; }
	bool empty() const { return fData == nullptr; }

private:
	unsigned char* fData = nullptr;
	size_t fSize = 0;
	bool fMapped = false;
};

#endif
