/*
 * Reads a classic TIFF's header and the tag numbers of its first directory, in the file's own byte
 * order, to name a missing size tag.
 */
#include "codecs/tiff/tiff_tags.h"

namespace {

// Directories of more entries than this are not looked into.
constexpr uint32 kMostEntries = 4096;

}  // namespace

const char* missing_required_tag(BPositionIO* in, off_t base)
{
	uint8 head[8];
	if (in->ReadAt(base, head, sizeof head) != (ssize_t)sizeof head)
		return nullptr;
	bool little = head[0] == 'I';
	auto u16 = [little](const uint8* p) {
		return (uint32)(little ? p[0] | p[1] << 8 : p[0] << 8 | p[1]);
	};
	auto u32 = [&](const uint8* p) {
		return little ? u16(p) | u16(p + 2) << 16 : u16(p) << 16 | u16(p + 2);
	};
	if (u16(head + 2) != 42)
		return nullptr;
	uint8 count_bytes[2];
	off_t directory = base + (off_t)u32(head + 4);
	if (in->ReadAt(directory, count_bytes, 2) != 2)
		return nullptr;
	uint32 count = u16(count_bytes);
	bool width = false, length = false;
	for (uint32 i = 0; i < count && i < kMostEntries; i++) {
		uint8 entry[2];
		// Entries are 12 bytes each after the 2-byte count, with the tag first. A short read names
		// nothing, as the unread entries might hold the tag.
		if (in->ReadAt(directory + 2 + 12 * (off_t)i, entry, 2) != 2)
			return nullptr;
		uint32 tag = u16(entry);
		width |= tag == 256;
		length |= tag == 257;
	}
	// With both missing, ImageWidth is the one named.
	return !width ? "ImageWidth" : !length ? "ImageLength" : nullptr;
}
