#include "kit/palette.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>


#include <helper_threads.h>
#include <image_block.h>

const char kColorMapKey[] = "quillon /color_map";

void add_color_map(BMessage* extension, const ColorMap& map)
{
	extension->AddData(kColorMapKey, B_RAW_TYPE, map.rgb, 3 * (size_t)map.entries);
}

namespace {

// Rows are converted this many bytes of the source at a time at most.
constexpr int64 kChunkBytes = 4 << 20;
// Counting starts with this few pixels, so that a photograph, whose 257th
// colour comes within its first rows, is given up at once; each chunk
// after is twice the one before, up to kChunkBytes.
constexpr int64 kFirstChunkPixels = 16 << 10;
// A chunk of this many pixels or more is counted on helper threads too.
constexpr int64 kThreadedPixels = 256 << 10;
constexpr int kMostHelpers = 7;

// B_RGB32's blue, green and red bytes as one number: 0xRRGGBB.
inline uint32 colour_key(const uint8* p)
{
	return (uint32)p[0] | (uint32)p[1] << 8 | (uint32)p[2] << 16;
}

// The colours of an image while there are 256 or fewer: open addressing,
// 512 slots, so a lookup seldom probes twice.
class ColourTable {
public:
	static constexpr int kMost = 256;

	// The colour's index; adds it when it is new. -1 once the table holds
	// more than kMost (the colour is counted, not kept).
	int add(uint32 key)
	{
		uint32 slot = hash(key);
		while (fUsed[slot]) {
			if (fKeys[slot] == key)
				return fIndex[slot];
			slot = (slot + 1) & (kSlots - 1);
		}
		if (fCount >= kMost) {
			fCount = kMost + 1;
			return -1;
		}
		fUsed[slot] = true;
		fKeys[slot] = key;
		fIndex[slot] = (uint8)fCount;
		fOrder[fCount] = key;
		return fCount++;
	}
	int find(uint32 key) const
	{
		for (uint32 slot = hash(key); fUsed[slot]; slot = (slot + 1) & (kSlots - 1))
			if (fKeys[slot] == key)
				return fIndex[slot];
		return -1;
	}
	int count() const { return fCount; }
	bool full() const { return fCount > kMost; }
	uint32 key_at(int i) const { return fOrder[i]; }
	uint64 pixels_at(int i) const { return fPixels[i]; }

	// Counts `count` pixels of B_RGB32 rows, or of B_RGBA32 rows, whose
	// alpha must then be opaque; false once there are too many colours or
	// a pixel is not opaque.
	bool add_pixels(const uint8* row, uint32 count, bool alpha)
	{
		uint32 last = 0xffffffffu;
		int index = 0;
		for (uint32 x = 0; x < count; x++, row += 4) {
			if (alpha && row[3] != 255)
				return false;
			uint32 key = colour_key(row);
			if (key != last) {
				last = key;
				if ((index = add(key)) < 0)
					return false;
			}
			fPixels[index]++;
		}
		return true;
	}
	// Another table's colours and their pixels; false once there are too
	// many.
	bool add_table(const ColourTable& other)
	{
		for (int i = 0; i < other.count(); i++) {
			int index = add(other.key_at(i));
			if (index < 0)
				return false;
			fPixels[index] += other.pixels_at(i);
		}
		return true;
	}

private:
	static constexpr uint32 kSlots = 512;
	static uint32 hash(uint32 key) { return (key * 2654435761u) >> 23; }

	uint32 fKeys[kSlots];
	uint8 fIndex[kSlots];
	bool fUsed[kSlots] = {};
	uint32 fOrder[kMost];
	uint64 fPixels[kMost] = {};
	int fCount = 0;
};

// `size` bytes at `position`, in as many reads as the stream needs.
status_t read_fully(BPositionIO* in, off_t position, uint8* into, size_t size)
{
	while (size > 0) {
		ssize_t got = in->ReadAt(position, into, size);
		if (got < 0)
			return (status_t)got;
		if (got == 0)
			return B_IO_ERROR;
		position += got;
		into += got;
		size -= (size_t)got;
	}
	return B_OK;
}

// Counts rows [first, first + rows) of a chunk; the whole chunk is spread
// over the helpers taken and this thread, each with a table of its own,
// and the tables are added together in order.
bool count_chunk(ColourTable* table, const uint8* rows, uint32 row_bytes, uint32 width,
	uint32 count, bool alpha)
{
	int helpers = 0;
	if ((int64)count * width >= kThreadedPixels)
		helpers = take_helpers(std::min<int>(kMostHelpers, (int)count - 1));
	if (helpers == 0) {
		for (uint32 y = 0; y < count; y++)
			if (!table->add_pixels(rows + (size_t)y * row_bytes, width, alpha))
				return false;
		return true;
	}
	int parts = helpers + 1;
	std::vector<ColourTable> tables(parts);
	std::atomic<bool> too_many(false);
	auto work = [&](int part) {
		uint32 from = (uint32)((uint64)count * part / parts);
		uint32 to = (uint32)((uint64)count * (part + 1) / parts);
		for (uint32 y = from; y < to && !too_many.load(std::memory_order_relaxed); y++)
			if (!tables[part].add_pixels(rows + (size_t)y * row_bytes, width, alpha))
				too_many = true;
	};
	std::vector<std::thread> threads;
	for (int part = 1; part < parts; part++)
		threads.emplace_back(work, part);
	work(0);
	for (std::thread& thread : threads)
		thread.join();
	give_helpers(helpers);
	if (too_many)
		return false;
	for (const ColourTable& part : tables)
		if (!table->add_table(part))
			return false;
	return true;
}

// #pragma mark - Rows converted as they are read

typedef void (*RowFunc)(const uint8* src, uint8* dst, uint32 width, const void* table);

void rgb32_from_indices(const uint8* src, uint8* dst, uint32 width, const void* table)
{
	const uint32* colours = static_cast<const uint32*>(table);
	for (uint32 x = 0; x < width; x++)
		std::memcpy(dst + 4 * x, &colours[src[x]], 4);
}

void grey_from_indices(const uint8* src, uint8* dst, uint32 width, const void* table)
{
	const uint8* levels = static_cast<const uint8*>(table);
	for (uint32 x = 0; x < width; x++)
		dst[x] = levels[src[x]];
}

void indices_from_rgb32(const uint8* src, uint8* dst, uint32 width, const void* table)
{
	const ColourTable* colours = static_cast<const ColourTable*>(table);
	uint32 last = 0xffffffffu;
	uint8 index = 0;
	for (uint32 x = 0; x < width; x++, src += 4) {
		uint32 key = colour_key(src);
		if (key != last) {
			last = key;
			int found = colours->find(key);
			index = (uint8)(found < 0 ? 0 : found);
		}
		dst[x] = index;
	}
}

void indices_through(const uint8* src, uint8* dst, uint32 width, const void* table)
{
	const uint8* order = static_cast<const uint8*>(table);
	for (uint32 x = 0; x < width; x++)
		dst[x] = order[src[x]];
}

// A bitmap stream whose rows are another's, each through a row function:
// the source's rows are read a chunk at a time into a buffer of their own
// and converted into the reader's buffer; a read that takes part of a row
// has the row converted into one held here.
class ConvertedStream : public RowStream {
public:
	ConvertedStream(DecodedStream* source, const BitmapView& in, color_space space,
		RowFunc convert, const void* table, const ColorMap* map)
		: fSource(source), fIn(in), fConvert(convert), fTable(table), fMap(map)
	{
		uint32 bits = space == B_RGB32 ? 32 : 8;
		fPacked = in.width * (bits / 8);
		fRowBytes = (uint32)(((uint64)in.width * bits + 31) / 32 * 4);
		uint8 header[kBitsHeaderSize];
		write_bits_header(header, in.width, in.height, fRowBytes, space);
		set_frame(header, (int64)fRowBytes * in.height);
		fChunkRows = (uint32)std::max<int64>(1, std::min<int64>(in.height,
			kChunkBytes / std::max<uint32>(in.row_bytes, 1)));
	}

	const std::string& failure() const override
	{
		return fFailure.empty() ? fSource->failure() : fFailure;
	}
	const ColorMap* color_map() const override { return fMap; }
	std::string warning() const override { return fSource->warning(); }

private:
	status_t copy_rows(int64 offset, uint8* out, size_t size) override;
	status_t convert_rows(uint32 y, uint32 count, uint8* out);
	status_t fail(status_t status)
	{
		if (fSource->failure().empty() && fFailure.empty())
			fFailure = status == B_NO_MEMORY ? kTooLargeForMemory : "read error";
		return status;
	}

	DecodedStream* fSource;
	BitmapView fIn;
	RowFunc fConvert;
	const void* fTable;
	const ColorMap* fMap;
	uint32 fRowBytes = 0;
	uint32 fPacked = 0;
	uint32 fChunkRows = 1;
	ImageBlock fChunk;     // source rows
	ImageBlock fHeld;      // one converted row, for reads of part of it
	int64 fHeldRow = -1;
	std::string fFailure;
};

status_t ConvertedStream::convert_rows(uint32 y, uint32 count, uint8* out)
{
	if (fChunk.empty() && !fChunk.allocate((int64)fChunkRows * fIn.row_bytes))
		return fail(B_NO_MEMORY);
	status_t status = read_fully(fSource, (off_t)kBitsHeaderSize + (off_t)y * fIn.row_bytes,
		fChunk.data(), (size_t)count * fIn.row_bytes);
	if (status != B_OK)
		return fail(status);
	for (uint32 r = 0; r < count; r++) {
		uint8* row = out + (size_t)r * fRowBytes;
		fConvert(fChunk.data() + (size_t)r * fIn.row_bytes, row, fIn.width, fTable);
		std::memset(row + fPacked, 0, fRowBytes - fPacked);
	}
	return B_OK;
}

// Whole rows a chunk at a time straight into `out`; a part of one through
// the row held.
status_t ConvertedStream::copy_rows(int64 offset, uint8* out, size_t size)
{
	size_t done = 0;
	while (done < size) {
		int64 at = offset + (int64)done;
		uint32 y = (uint32)(at / fRowBytes);
		size_t within = (size_t)(at % fRowBytes);
		size_t left = size - done;
		if (within == 0 && left >= fRowBytes) {
			uint32 count = (uint32)std::min<size_t>(left / fRowBytes, fChunkRows);
			count = std::min(count, fIn.height - y);
			status_t status = convert_rows(y, count, out + done);
			if (status != B_OK)
				return status;
			done += (size_t)count * fRowBytes;
			continue;
		}
		if (fHeldRow != (int64)y) {
			if (fHeld.empty() && !fHeld.allocate(fRowBytes))
				return fail(B_NO_MEMORY);
			fHeldRow = -1;
			status_t status = convert_rows(y, 1, fHeld.data());
			if (status != B_OK)
				return status;
			fHeldRow = y;
		}
		size_t step = std::min(left, fRowBytes - within);
		std::memcpy(out + done, fHeld.data() + within, step);
		done += step;
	}
	return B_OK;
}

// The source's header, which must be whole and of `space` (B_RGB32 takes
// B_RGBA32 as well).
bool source_header(DecodedStream* source, color_space space, BitmapView* view)
{
	uint8 header[kBitsHeaderSize];
	int64 rows = 0;
	return read_fully(source, 0, header, sizeof header) == B_OK
		&& view_bitmap_header(header, view, &rows) && (view->space == space
			|| (space == B_RGB32 && view->space == B_RGBA32));
}

// The tables the two directions convert through, kept by the stream.
class ExpandedStream : public ConvertedStream {
public:
	ExpandedStream(DecodedStream* source, const BitmapView& in, bool grey, const ColorMap& map)
		: ConvertedStream(source, in, grey ? B_GRAY8 : B_RGB32,
			grey ? grey_from_indices : rgb32_from_indices, grey ? (const void*)fLevels
			: (const void*)fColours, nullptr)
	{
		// Indices past the map are the decoder's to refuse; black here.
		for (int i = 0; i < 256; i++) {
			const uint8* c = i < map.entries ? map.rgb + 3 * i : nullptr;
			uint8 bgra[4] = {c ? c[2] : (uint8)0, c ? c[1] : (uint8)0, c ? c[0] : (uint8)0, 255};
			std::memcpy(&fColours[i], bgra, 4);
			fLevels[i] = c ? c[0] : 0;
		}
	}

private:
	uint32 fColours[256];
	uint8 fLevels[256];
};

class IndexedStream : public ConvertedStream {
public:
	IndexedStream(DecodedStream* source, const BitmapView& in, const ColorMap& map)
		: ConvertedStream(source, in, B_CMAP8, indices_from_rgb32, &fTable, &fMap), fMap(map)
	{
		for (int i = 0; i < map.entries; i++) {
			const uint8* c = map.rgb + 3 * i;
			fTable.add((uint32)c[2] | (uint32)c[1] << 8 | (uint32)c[0] << 16);
		}
	}

private:
	ColourTable fTable;
	ColorMap fMap;
};

class ReorderedStream : public ConvertedStream {
public:
	ReorderedStream(DecodedStream* source, const BitmapView& in, const uint8* order,
		const ColorMap& map)
		: ConvertedStream(source, in, B_CMAP8, indices_through, fOrder, &fMap), fMap(map)
	{
		std::memcpy(fOrder, order, sizeof fOrder);
	}

private:
	uint8 fOrder[256];
	ColorMap fMap;
};

}  // namespace

status_t count_indices(BPositionIO* indexed, uint64* pixels)
{
	std::fill(pixels, pixels + 256, 0);
	uint8 header[kBitsHeaderSize];
	BitmapView view;
	int64 rows_size = 0;
	status_t status = read_fully(indexed, 0, header, sizeof header);
	if (status != B_OK)
		return status;
	if (!view_bitmap_header(header, &view, &rows_size) || view.space != B_CMAP8)
		return B_BAD_VALUE;
	int64 most_rows = std::max<int64>(1, std::min<int64>(view.height,
		kChunkBytes / view.row_bytes));
	ImageBlock chunk;
	if (!chunk.allocate(most_rows * view.row_bytes))
		return B_NO_MEMORY;
	for (uint32 y = 0; y < view.height; y += (uint32)most_rows) {
		uint32 count = (uint32)std::min<int64>(most_rows, view.height - y);
		status = read_fully(indexed, (off_t)kBitsHeaderSize + (off_t)y * view.row_bytes,
			chunk.data(), (size_t)count * view.row_bytes);
		if (status != B_OK)
			return status;
		for (uint32 r = 0; r < count; r++) {
			const uint8* row = chunk.data() + (size_t)r * view.row_bytes;
			for (uint32 x = 0; x < view.width; x++)
				pixels[row[x]]++;
		}
	}
	return B_OK;
}

bool rarest_at_escape(ColorMap* map, const uint64* pixels, uint8* order)
{
	for (int i = 0; i < 256; i++)
		order[i] = (uint8)i;
	if (map->entries <= kEscapeIndex)
		return false;
	int rarest = kEscapeIndex;
	for (int i = 0; i < map->entries; i++)
		if (pixels[i] < pixels[rarest])
			rarest = i;
	if (rarest == kEscapeIndex)
		return false;
	for (int c = 0; c < 3; c++)
		std::swap(map->rgb[3 * rarest + c], map->rgb[3 * kEscapeIndex + c]);
	order[rarest] = (uint8)kEscapeIndex;
	order[kEscapeIndex] = (uint8)rarest;
	return true;
}

std::unique_ptr<DecodedStream> reordered_stream(DecodedStream* indexed, const uint8* order,
	const ColorMap& map)
{
	BitmapView view;
	if (!source_header(indexed, B_CMAP8, &view))
		return nullptr;
	return std::unique_ptr<DecodedStream>(new ReorderedStream(indexed, view, order, map));
}

std::unique_ptr<DecodedStream> expanded_stream(DecodedStream* indexed, const ColorMap& map)
{
	BitmapView view;
	if (!source_header(indexed, B_CMAP8, &view))
		return nullptr;
	bool grey = true;
	for (int i = 0; i < map.entries; i++)
		grey = grey && map.rgb[3 * i] == map.rgb[3 * i + 1] && map.rgb[3 * i] == map.rgb[3 * i + 2];
	return std::unique_ptr<DecodedStream>(new ExpandedStream(indexed, view, grey, map));
}

std::unique_ptr<DecodedStream> indexed_stream(DecodedStream* rgb32, const ColorMap& map)
{
	BitmapView view;
	if (!source_header(rgb32, B_RGB32, &view))
		return nullptr;
	return std::unique_ptr<DecodedStream>(new IndexedStream(rgb32, view, map));
}

status_t count_colours(BPositionIO* rgb32, bool* few, ColorMap* map, uint64* pixels)
{
	*few = false;
	uint8 header[kBitsHeaderSize];
	BitmapView view;
	int64 rows_size = 0;
	status_t status = read_fully(rgb32, 0, header, sizeof header);
	if (status != B_OK)
		return status;
	if (!view_bitmap_header(header, &view, &rows_size)
		|| (view.space != B_RGB32 && view.space != B_RGBA32))
		return B_OK;
	int64 most_rows = std::max<int64>(1, std::min<int64>(view.height,
		kChunkBytes / view.row_bytes));
	int64 rows = std::max<int64>(1, std::min<int64>(most_rows, kFirstChunkPixels / view.width));
	ImageBlock chunk;
	if (!chunk.allocate(most_rows * view.row_bytes))
		return B_NO_MEMORY;
	std::unique_ptr<ColourTable> table(new ColourTable);
	for (uint32 y = 0; y < view.height; y += (uint32)rows, rows = std::min(2 * rows, most_rows)) {
		uint32 count = (uint32)std::min<int64>(rows, view.height - y);
		status = read_fully(rgb32, (off_t)kBitsHeaderSize + (off_t)y * view.row_bytes,
			chunk.data(), (size_t)count * view.row_bytes);
		if (status != B_OK)
			return status;
		if (!count_chunk(table.get(), chunk.data(), view.row_bytes, view.width, count,
				view.space == B_RGBA32))
			return B_OK;
	}
	// In the colours' order, not the order the threads happened to find
	// them in: the same image gives the same file.
	std::vector<std::pair<uint32, uint64>> keys;
	for (int i = 0; i < table->count(); i++)
		keys.emplace_back(table->key_at(i), table->pixels_at(i));
	std::sort(keys.begin(), keys.end());
	map->entries = (int)keys.size();
	for (size_t i = 0; i < keys.size(); i++) {
		map->rgb[3 * i] = (uint8)(keys[i].first >> 16);
		map->rgb[3 * i + 1] = (uint8)(keys[i].first >> 8);
		map->rgb[3 * i + 2] = (uint8)keys[i].first;
		pixels[i] = keys[i].second;
	}
	*few = true;
	return B_OK;
}
