#include "host_png_check.h"

#include <cstring>
#include <memory>
#include <string>

#include <DataIO.h>
#include <Message.h>
#include <TranslatorFormats.h>

#include "Quillon.h"
#include "codecs/png/png.h"
#include "kit/bitmap_sink.h"

namespace {

// Blue, green, red, alpha of one pixel of a decoded bitmap.
void pixel(const BitmapView& image, uint32 x, uint32 y, uint8 out[4])
{
	const uint8* row = image.pixels + (size_t)y * image.row_bytes;
	if (image.space == B_GRAY8) {
		out[0] = out[1] = out[2] = row[x];
		out[3] = 255;
		return;
	}
	if (image.space == B_CMAP8) {
		const uint8* c = image.map->rgb + 3 * (size_t)row[x];
		out[0] = c[2];
		out[1] = c[1];
		out[2] = c[0];
		out[3] = 255;
		return;
	}
	const uint8* p = row + 4 * (size_t)x;
	out[0] = p[0];
	out[1] = p[1];
	out[2] = p[2];
	out[3] = image.space == B_RGBA32 ? p[3] : 255;
}

// Compares values and not bytes, because the two bitmaps may differ in space: a B_GRAY8 source may
// come back with four bytes a pixel.
bool same_pixels(const BitmapView& a, const BitmapView& b)
{
	if (a.width != b.width || a.height != b.height)
		return false;
	for (uint32 y = 0; y < a.height; y++) {
		for (uint32 x = 0; x < a.width; x++) {
			uint8 pa[4], pb[4];
			pixel(a, x, y, pa);
			pixel(b, x, y, pb);
			if (pa[0] != pb[0] || pa[1] != pb[1] || pa[2] != pb[2] || pa[3] != pb[3])
				return false;
		}
	}
	return true;
}

// A B_CMAP8 bitmap's colours in a B_RGB32 bitmap of their own, which
// replaces it; false when there is no memory for it.
bool expand_to_rgb32(const BitmapView& indexed, Bitmap* bitmap)
{
	Bitmap colours;
	uint8* rows = nullptr;
	uint32 row_bytes = 0;
	std::string reason;
	if (allocate_bitmap(indexed.width, indexed.height, B_RGB32, &colours, &rows, &row_bytes,
			&reason) != B_OK)
		return false;
	for (uint32 y = 0; y < indexed.height; y++)
		for (uint32 x = 0; x < indexed.width; x++)
			pixel(indexed, x, y, rows + (size_t)y * row_bytes + 4 * (size_t)x);
	*bitmap = std::move(colours);
	return true;
}

const char* check_refusal(status_t status, const Bitmap& bitmap, const std::string& reason)
{
	if (reason.empty())
		return "a refused PNG has no reason";
	if (status != B_IO_ERROR && status != B_NO_MEMORY && status != B_ILLEGAL_DATA)
		return "a refused PNG has a status outside its table";
	if (!bitmap.block.empty())
		return "a refused PNG kept its bitmap";
	return nullptr;
}

// The bitmap as the program hands it to the add-on, its rows decoded as
// they are read, in pieces that cut rows: the bytes decode_png gives, or
// its failure with its reason.
const char* check_stream(const uint8_t* data, size_t size, status_t status,
	const Bitmap& decoded, const std::string& decoded_reason)
{
	if (status == B_NO_MEMORY)
		return nullptr;  // the one holds the bitmap, the other does not
	BMemoryIO in(static_cast<const void*>(data), size);
	std::unique_ptr<DecodedStream> stream;
	std::string reason;
	if (open_png_decoded(&in, DecodeOptions(), &stream, &reason) != B_OK)
		return status == B_OK ? "the stream refuses a PNG that decodes" : nullptr;
	uint8 piece[4093];
	for (size_t at = 0;;) {
		ssize_t got = stream->ReadAt((off_t)at, piece, sizeof piece);
		if (got < 0) {
			if (status == B_OK)
				return "the stream fails on a PNG that decodes";
			return stream->failure() == decoded_reason ? nullptr
				: "the stream fails for another reason than decode_png";
		}
		if (got == 0) {
			if (status != B_OK)
				return "the stream decodes a PNG that decode_png refuses";
			return at == decoded.size ? nullptr : "the stream gives another size than decode_png";
		}
		if (status == B_OK && (at + (size_t)got > decoded.size
			|| std::memcmp(piece, decoded.block.data() + at, (size_t)got) != 0))
			return "the stream gives other bytes than decode_png";
		at += (size_t)got;
	}
}

}  // namespace

const char* check_host_png(const uint8_t* data, size_t size)
{
	BMemoryIO in(static_cast<const void*>(data), size);
	Bitmap decoded;
	std::string reason;
	status_t status = decode_png(&in, DecodeOptions(), &decoded, &reason);
	if (const char* fault = check_stream(data, size, status, decoded, reason))
		return fault;
	if (status != B_OK)
		return check_refusal(status, decoded, reason);
	BitmapView source;
	if (!view_bitmap(decoded.block.data(), decoded.size, &source))
		return "the decoded bitmap does not read back";
	if (source.space == B_CMAP8) {
		if (decoded.map.entries < 1 || decoded.map.entries > 256)
			return "a palette image decoded without its map";
		source.map = &decoded.map;
		for (uint32 y = 0; y < source.height; y++)
			for (uint32 x = 0; x < source.width; x++)
				if (source.pixels[(size_t)y * source.row_bytes + x] >= decoded.map.entries)
					return "a palette image decoded with an index past its map";
		// The program turns the indices into their colours before the
		// add-on sees them (for every output but Sun Raster).
		if (!expand_to_rgb32(source, &decoded))
			return nullptr;  // past the fuzzer's ceiling
		if (!view_bitmap(decoded.block.data(), decoded.size, &source))
			return "the expanded bitmap does not read back";
	}
	if (!png_can_encode(source.space))
		return "the decoded bitmap is in a space the encoder does not take";

	BMessage request;
	request.AddInt32(B_TRANSLATOR_EXT_BITMAP_COLOR_SPACE, B_RGBA32);
	BMemoryIO bitmap(static_cast<const void*>(decoded.block.data()), decoded.size);
	BMallocIO png;
	BitmapSink sink(&kPngCodec, EncodeOptions(), &png);
	status = Translate(&bitmap, nullptr, &request, B_TRANSLATOR_BITMAP, &sink);
	// Past the ceiling the fuzzer runs under: nothing more to check.
	if (status == B_NO_MEMORY || status == B_ERROR)
		return nullptr;
	if (status != B_OK)
		return "Translate refused a bitmap decoded from a PNG";
	if (sink.finish(&reason) != B_OK)
		return "the add-on's bitmap was not encoded";

	BMemoryIO written(png.Buffer(), png.BufferLength());
	Bitmap back;
	if (decode_png(&written, DecodeOptions(), &back, &reason) != B_OK)
		return "the PNG written does not decode";
	BitmapView result;
	if (!view_bitmap(back.block.data(), back.size, &result))
		return "the PNG written decodes to a bitmap that does not read back";
	if (result.space == B_CMAP8)
		result.map = &back.map;
	return same_pixels(source, result) ? nullptr : "the PNG written changed the pixels";
}
