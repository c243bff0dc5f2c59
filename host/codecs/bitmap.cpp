// The translator bitmap stream as the host's codecs make and read it; the
// byte map of its header is at the top of codec.h.
#include "codecs/codec.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <TranslatorFormats.h>

// Sizes, builds and checks bitmaps of a 32-byte header and rows, and serves them as streams. A
// decoder goes through size_bitmap, which judges the declared size, and then allocate_bitmap,
// which takes the block and writes its header; view_bitmap reads such a block back.
// WholeBitmapStream serves a finished bitmap from memory, while RowStream keeps only the header
// and asks copy_rows for the rest. A RowStream needs set_frame before it is read: until then it is
// a header of zeros with no rows.
uint32 load_be32(const uint8* p)
{
	return (uint32)p[0] << 24 | (uint32)p[1] << 16 | (uint32)p[2] << 8 | p[3];
}

void store_be32(uint8* p, uint32 v)
{
	p[0] = (uint8)(v >> 24);
	p[1] = (uint8)(v >> 16);
	p[2] = (uint8)(v >> 8);
	p[3] = (uint8)v;
}

namespace {

// The bits go through memcpy because reading a float through a uint32 pointer breaks the aliasing
// rules. 1.0f is stored as the bytes 3F 80 00 00.
void put_be_float(uint8* p, float f)
{
	uint32 bits;
	std::memcpy(&bits, &f, 4);
	store_be32(p, bits);
}

float get_be_float(const uint8* p)
{
	uint32 bits = load_be32(p);
	float f;
	std::memcpy(&f, &bits, 4);
	return f;
}

}  // namespace

void write_bits_header(uint8* p, uint32 width, uint32 height, uint32 row_bytes,
	color_space space)
{
	store_be32(p + 0, B_TRANSLATOR_BITMAP);
	put_be_float(p + 4, 0.0f);
	put_be_float(p + 8, 0.0f);
	// The bounds include the last pixel: a width of 640 gives a right edge of 639, and
	// view_bitmap_header adds the 1 back.
	put_be_float(p + 12, (float)width - 1.0f);
	put_be_float(p + 16, (float)height - 1.0f);
	store_be32(p + 20, row_bytes);
	store_be32(p + 24, (uint32)space);
	// The product is taken in 32 bits. For allocate_bitmap it cannot wrap, as size_bitmap has
	// already held it to kMaxBitmapBlock; any other caller has to keep that limit itself.
	store_be32(p + 28, row_bytes * height);
}

namespace {

// Bits per pixel of the spaces a decoder produces; 0 for any other.
int decoded_bits(color_space space)
{
	switch (space) {
		case B_RGBA32:
		case B_RGB32: return 32;
		case B_GRAY8:
		case B_CMAP8: return 8;
		case B_GRAY1: return 1;
		default: return 0;
	}
}

std::string declares(uint32 width, uint32 height)
{
	return "declares " + std::to_string(width) + " x " + std::to_string(height) + " pixels: ";
}

}  // namespace

status_t size_bitmap(uint32 width, uint32 height, color_space space, BitmapSize* size,
	std::string* reason, int64 work)
{
	// A space that decoded_bits does not know gives 0 and is refused together with an empty image.
	int bits = decoded_bits(space);
	int64 row_bits = 0, block = 0, total = 0;
	if (bits == 0 || width == 0 || height == 0) {
		*reason = "an image without pixels";
		return B_ILLEGAL_DATA;
	}
	// Rows round up to whole 32-bit words: 5 pixels of B_GRAY8 are 40 bits, so (40 + 31) / 32 * 4
	// = 8 bytes, of which `packed` counts 5.
	if (!checked_mul(width, bits, &row_bits) || !checked_mul((row_bits + 31) / 32 * 4, height,
			&block) || block > kMaxBitmapBlock) {
		*reason = declares(width, height) + "more than a bitmap can hold";
		return B_NO_MEMORY;
	}
	// The result needs no check: the block is at most 0x7fffffff here, so 32 more bytes fit in 64
	// bits.
	checked_add(block, (int64)kBitsHeaderSize, &total);
	int64 needed = 0;
	// A negative `work` is refused without being added. There is then no exact sum to print, so
	// the message says "more than" the bitmap's own total.
	if (work < 0 || !checked_add(total, work, &needed) || !within_memory_ceiling(needed)) {
		*reason = std::string(kTooLargeForMemory) + ": needs "
			+ (work < 0 || needed < total ? std::string("more than ") + size_text(total)
				: size_text(needed))
			+ " of " + size_text(memory_ceiling());
		return B_NO_MEMORY;
	}
	size->row_bytes = (uint32)((row_bits + 31) / 32 * 4);
	size->packed = (uint32)((row_bits + 7) / 8);
	size->total = total;
	return B_OK;
}

int64 conversion_bytes(const DecodeOptions& options, uint32 width, uint32 height,
	color_space space)
{
	int bits = options.output_bits;
	// An image of 100 x 10 in B_RGB32 counts 24 bits a pixel, the fourth byte left out: 300 bytes
	// a row, 3000 in all.
	if (bits == kOutputAsDecoded)
		bits = space == B_GRAY1 ? 1 : space == B_GRAY8 || space == B_CMAP8 ? 8 : 24;
	if (bits <= 0)
		return 0;
	int64 row_bits = 0, bytes = 0;
	// Half the range stands for a size too large to count, which leaves a caller room to add its
	// own bytes without overflow.
	if (!checked_mul(width, bits, &row_bits) || !checked_mul((row_bits + 7) / 8, height, &bytes))
		return INT64_MAX / 2;
	return bytes;
}

status_t allocate_bitmap(uint32 width, uint32 height, color_space space, Bitmap* out,
	uint8** rows, uint32* row_bytes, std::string* reason, int64 work)
{
	BitmapSize size;
	status_t status = size_bitmap(width, height, space, &size, reason, work);
	if (status != B_OK)
		return status;
	// Pad bytes belong to no pixel; they are 0, not what the memory held.
	// A zeroed block costs nothing for a large image (a fresh mapping is
	// zero), where clearing the pads of each row would touch every page of
	// an image that a short file may never fill.
	if (!out->block.allocate(size.total, size.packed != size.row_bytes)) {
		*reason = kTooLargeForMemory;
		return B_NO_MEMORY;
	}
	write_bits_header(out->block.data(), width, height, size.row_bytes, space);
	out->size = (size_t)size.total;
	*rows = out->block.data() + kBitsHeaderSize;
	*row_bytes = size.row_bytes;
	return B_OK;
}

// The limits are inclusive: 1048576 gives "1.0 MB", but 1048575 gives "1048575 bytes".
std::string size_text(int64 bytes)
{
	// As memory is thought of: a gigabyte is 2^30 bytes, a megabyte 2^20.
	const double gigabyte = 1024.0 * 1024.0 * 1024.0, megabyte = 1024.0 * 1024.0;
	char text[32];
	if (bytes >= (int64)gigabyte)
		std::snprintf(text, sizeof text, "%.1f GB", (double)bytes / gigabyte);
	else if (bytes >= (int64)megabyte)
		std::snprintf(text, sizeof text, "%.1f MB", (double)bytes / megabyte);
	else
		std::snprintf(text, sizeof text, "%lld bytes", (long long)bytes);
	return text;
}

bool view_bitmap_header(const uint8* header, BitmapView* view, int64* rows_size)
{
	if (load_be32(header) != B_TRANSLATOR_BITMAP)
		return false;
	// The bounds need not start at 0: left 10 and right 19 make 10 pixels.
	double width = (double)get_be_float(header + 12) - get_be_float(header + 4) + 1.0;
	double height = (double)get_be_float(header + 16) - get_be_float(header + 8) + 1.0;
	// Written as a negated "in range" test so that a NaN bound, which fails every comparison, is
	// refused too. The upper limit also keeps the casts below defined.
	if (!(width >= 1.0 && width <= 0x7fffffff && height >= 1.0 && height <= 0x7fffffff))
		return false;
	view->width = (uint32)width;
	view->height = (uint32)height;
	view->row_bytes = load_be32(header + 20);
	view->space = (color_space)load_be32(header + 24);
	view->pixels = nullptr;
	// B_RGB24 comes from the add-on, for an encoder that takes it; no
	// decoder makes it.
	int bits = view->space == B_RGB24 ? 24 : decoded_bits(view->space);
	int64 row_bits = 0;
	// Rows may be wider than their pixels need, but not narrower: 10 pixels of B_GRAY1 need at
	// least 2 bytes. The view is already filled in when this fails, so its fields count only after
	// true.
	return bits != 0 && checked_mul(view->width, bits, &row_bits)
		&& (uint64)view->row_bytes >= (uint64)(row_bits + 7) / 8
		&& checked_mul(view->row_bytes, view->height, rows_size);
}

bool bitmap_rows_size(const uint8* header, int64* rows_size)
{
	double rows = (double)get_be_float(header + 16) - get_be_float(header + 8) + 1.0;
	// The space is not looked at, so one that decoded_bits does not know passes. A NaN fails the
	// range test, and the cast drops a fraction of a row.
	return load_be32(header) == B_TRANSLATOR_BITMAP && rows >= 1.0 && rows < 2147483648.0
		&& checked_mul(load_be32(header + 20), (int64)rows, rows_size);
}

bool view_bitmap(const uint8* bitmap, size_t size, BitmapView* view)
{
	int64 rows_size = 0;
	// The size test has to come first: it keeps the header read within the buffer and the
	// subtraction below from wrapping. Bytes after the last row are accepted.
	if (size < kBitsHeaderSize || !view_bitmap_header(bitmap, view, &rows_size)
		|| (uint64)rows_size > size - kBitsHeaderSize)
		return false;
	view->pixels = bitmap + kBitsHeaderSize;
	return true;
}

bool takes_rgba32_rgb32_gray8(color_space space)
{
	return space == B_RGBA32 || space == B_RGB32 || space == B_GRAY8;
}

bool takes_every_decoded_space(color_space space)
{
	return space != B_CMAP8 && decoded_bits(space) != 0;
}

status_t write_bytes(BPositionIO* out, const void* data, size_t size, std::string* reason)
{
	ssize_t written = out->Write(data, size);
	if (written == (ssize_t)size)
		return B_OK;
	*reason = "write error";
	return written < 0 ? (status_t)written : B_IO_ERROR;
}

namespace {

// A decoded bitmap, read from memory; it cannot fail.
class WholeBitmapStream : public DecodedStream {
public:
	// The cast to const void* picks BMemoryIO's read-only constructor.
	explicit WholeBitmapStream(Bitmap&& bitmap)
		: fBitmap(std::move(bitmap)),
		  fMemory(static_cast<const void*>(fBitmap.block.data()), fBitmap.size)
	{
	}

	ssize_t ReadAt(off_t position, void* buffer, size_t size) override
	{
		return fMemory.ReadAt(position, buffer, size);
	}
	ssize_t WriteAt(off_t, const void*, size_t) override { return B_NOT_ALLOWED; }
	off_t Seek(off_t position, uint32 mode) override { return fMemory.Seek(position, mode); }
	off_t Position() const override { return fMemory.Position(); }
	const std::string& failure() const override { return fNone; }
	const ColorMap* color_map() const override
	{
		return fBitmap.map.entries > 0 ? &fBitmap.map : nullptr;
	}
	std::string warning() const override { return fBitmap.warning; }

private:
	// Has to stay declared before fMemory, which is initialised from this member's block and
	// points into it.
	Bitmap fBitmap;
	BMemoryIO fMemory;
	std::string fNone;
};

}  // namespace

// #pragma mark - RowStream

void RowStream::set_frame(const uint8* header, int64 rows_size)
{
	std::memcpy(fHeader, header, kBitsHeaderSize);
	fTotal = (int64)kBitsHeaderSize + rows_size;
}

ssize_t RowStream::ReadAt(off_t position, void* buffer, size_t size)
{
	if (fStatus != B_OK)
		return fStatus;
	if (position < 0)
		return B_BAD_VALUE;
	if (position >= fTotal || size == 0)
		return 0;
	size = (size_t)std::min<int64>((int64)size, fTotal - position);
	uint8* out = static_cast<uint8*>(buffer);
	size_t done = 0;
	// A read may straddle header and rows: 10 bytes from position 30 take 2 from the header, then
	// 8 from row offset 0.
	if (position < (off_t)kBitsHeaderSize) {
		done = std::min(size, kBitsHeaderSize - (size_t)position);
		std::memcpy(out, fHeader + position, done);
	}
	if (done < size) {
		status_t status = copy_rows(position + (off_t)done - (off_t)kBitsHeaderSize,
			out + done, size - done);
		// The whole read fails, even if header bytes were already copied, and the kept status
		// makes later reads fail at the top.
		if (status != B_OK)
			return fStatus = status;
	}
	return (ssize_t)size;
}

off_t RowStream::Seek(off_t position, uint32 mode)
{
	off_t base = mode == SEEK_CUR ? fPosition : mode == SEEK_END ? fTotal : 0;
	// Only a positive offset can overflow, since the base is never negative. A position past the
	// end is allowed; ReadAt returns 0 there.
	if (position > 0 && base > INT64_MAX - position)
		return B_BAD_VALUE;
	if (base + position < 0)
		return B_BAD_VALUE;
	return fPosition = base + position;
}

status_t RowStream::GetSize(off_t* size) const
{
	if (size == nullptr)
		return B_BAD_VALUE;
	*size = fTotal;
	return B_OK;
}

std::unique_ptr<DecodedStream> whole_bitmap_stream(Bitmap&& bitmap)
{
	return std::unique_ptr<DecodedStream>(new WholeBitmapStream(std::move(bitmap)));
}

status_t decode_whole_stream(DecodeFunc decode, BPositionIO* in, const DecodeOptions& options,
	std::unique_ptr<DecodedStream>* out, std::string* reason)
{
	Bitmap bitmap;
	// The whole image is decoded before this returns, so the stream handed out does not read `in`
	// again. On failure *out is left as it was.
	status_t status = decode(in, options, &bitmap, reason);
	if (status == B_OK)
		*out = whole_bitmap_stream(std::move(bitmap));
	return status;
}
