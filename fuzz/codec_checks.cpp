#include "codec_checks.h"

#include <cstring>
#include <string>

#include <DataIO.h>
#include <image_block.h>

#include "codecs/codec_table.h"
#include "codecs/rows.h"

namespace {

bool is_decoder_status(status_t status)
{
	return status == B_ILLEGAL_DATA || status == B_NO_MEMORY || status == B_NOT_SUPPORTED;
}

bool is_decoded_space(color_space space)
{
	return space == B_GRAY1 || space == B_GRAY8 || space == B_CMAP8 || space == B_RGB32
		|| space == B_RGBA32;
}

uint32_t bits_per_pixel(color_space space)
{
	return space == B_GRAY1 ? 1 : space == B_GRAY8 || space == B_CMAP8 ? 8 : 32;
}

// Rows padded to four bytes, the pad bytes and the bits past the last
// pixel 0, and B_RGB32's fourth byte 255.
const char* check_rows(const BitmapView& view, size_t size)
{
	uint64_t row_bits = (uint64_t)view.width * bits_per_pixel(view.space);
	uint64_t padded = (row_bits + 31) / 32 * 4, packed = (row_bits + 7) / 8;
	if (view.row_bytes != padded)
		return "decode: rows not padded to four bytes";
	if (size != kBitsHeaderSize + padded * view.height)
		return "decode: the stream's size is not its rows'";
	for (uint32_t y = 0; y < view.height; y++) {
		const uint8_t* row = view.pixels + (size_t)y * view.row_bytes;
		for (uint64_t i = packed; i < padded; i++)
			if (row[i] != 0)
				return "decode: a pad byte that is not 0";
		if (view.space == B_GRAY1 && row_bits % 8 != 0
			&& (row[packed - 1] & (0xff >> (row_bits % 8))) != 0)
			return "decode: a bit past the last pixel that is not 0";
		if (view.space == B_RGB32)
			for (uint32_t x = 0; x < view.width; x++)
				if (row[4 * x + 3] != 255)
					return "decode: a B_RGB32 pixel that is not opaque";
		if (view.space == B_CMAP8)
			for (uint32_t x = 0; x < view.width; x++)
				if (view.map == nullptr || row[x] >= view.map->entries)
					return "decode: a B_CMAP8 index past its map";
	}
	return nullptr;
}

// Rows compared as they are when both have one space, else as RGBA.
bool same_pixels(const BitmapView& a, const BitmapView& b)
{
	// The sizes must already be known to be equal: a's width and height bound the reads from both
	// bitmaps.
	if (a.space != b.space)
		return bitmap_rgba(a) == bitmap_rgba(b);
	// Only the bytes that hold pixels are compared, and each side steps by its own row_bytes.
	size_t packed = ((size_t)a.width * bits_per_pixel(a.space) + 7) / 8;
	for (uint32_t y = 0; y < a.height; y++)
		if (std::memcmp(a.pixels + (size_t)y * a.row_bytes, b.pixels + (size_t)y * b.row_bytes,
				packed) != 0)
			return false;
	return true;
}

// The row that writes what this one reads without loss, or NULL for JPEG.
const Codec* exact_writer(const char* name)
{
	// A NULL result makes check_round_trip write with the codec itself and compare only size and
	// kind, since JPEG loses pixel values.
	std::string n = name;
	if (n == "pnm" || n == "pam")
		return codec_by_name("pam");
	if (n == "tiff")
		return codec_by_name("tiff");
	return nullptr;
}

bool grey(color_space space)
{
	return space == B_GRAY1 || space == B_GRAY8;
}

// A B_CMAP8 bitmap's colours as B_RGB32, for the writers, which take no
// map: the host expands such a bitmap the same way before it encodes.
BitmapView expanded(const BitmapView& view, std::vector<uint8_t>* rows)
{
	BitmapView out = view;
	out.space = B_RGB32;
	out.row_bytes = view.width * 4;
	out.map = nullptr;
	std::vector<uint8_t> rgba = bitmap_rgba(view);
	rows->resize(rgba.size());
	for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
		(*rows)[i] = rgba[i + 2];
		(*rows)[i + 1] = rgba[i + 1];
		(*rows)[i + 2] = rgba[i];
		(*rows)[i + 3] = 255;
	}
	out.pixels = rows->data();
	return out;
}

const char* check_round_trip(const Codec& codec, const BitmapView& given)
{
	std::vector<uint8_t> colours;
	const BitmapView view = given.space == B_CMAP8 ? expanded(given, &colours) : given;
	const Codec* exact = exact_writer(codec.name);
	const Codec& writer = exact != nullptr ? *exact : codec;
	if (!writer.can_encode(view.space))
		return "encode: the decoder's space is not one the writer takes";
	BMallocIO file;
	std::string reason;
	if (writer.encode(view, EncodeOptions(), &file, &reason) != B_OK)
		return "encode: refused a decoded bitmap";
	BMemoryIO in(file.Buffer(), file.BufferLength());
	Bitmap again;
	// The second decode is a call of its own, with the room the first had:
	// the first bitmap, still held for the comparison, is not counted
	// against it. (Counted, an image of more than half the ceiling could
	// never come back.)
	int64_t ceiling = memory_ceiling();
	set_memory_ceiling_for_testing(ceiling + memory_in_use());
	status_t decoded = codec.decode(&in, DecodeOptions(), &again, &reason);
	set_memory_ceiling_for_testing(ceiling);
	if (decoded != B_OK)
		return "decode: refused what the writer wrote";
	BitmapView second;
	if (!view_bitmap(again.block.data(), again.size, &second))
		return "decode: the second bitmap does not read back";
	if (second.width != view.width || second.height != view.height)
		return "round trip: another size";
	// JPEG writes a grey file for grey pixels, whatever their space.
	if (exact == nullptr) {
		bool grey_pixels = grey(view.space) || !scan_pixel_needs(view).colour;
		return grey(second.space) == grey_pixels ? nullptr : "round trip: another kind";
	}
	return same_pixels(second, view) ? nullptr : "round trip: other pixels";
}

}  // namespace

std::vector<uint8_t> bitmap_rgba(const BitmapView& view)
{
	std::vector<uint8_t> out((size_t)view.width * view.height * 4);
	uint8_t* p = out.data();
	for (uint32_t y = 0; y < view.height; y++) {
		const uint8_t* row = view.pixels + (size_t)y * view.row_bytes;
		for (uint32_t x = 0; x < view.width; x++, p += 4) {
			switch (view.space) {
				case B_GRAY1:
					p[0] = p[1] = p[2] = (row[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255;
					p[3] = 255;
					break;
				case B_GRAY8:
					p[0] = p[1] = p[2] = row[x];
					p[3] = 255;
					break;
				case B_CMAP8: {
					int i = view.map != nullptr && row[x] < view.map->entries ? row[x] : -1;
					for (int c = 0; c < 3; c++)
						p[c] = i < 0 ? 0 : view.map->rgb[3 * i + c];
					p[3] = 255;
					break;
				}
				default:
					p[0] = row[4 * x + 2];
					p[1] = row[4 * x + 1];
					p[2] = row[4 * x];
					p[3] = view.space == B_RGB32 ? 255 : row[4 * x + 3];
			}
		}
	}
	return out;
}

// A damaged input decoded again under DecodeOptions::partial: refused
// again with a one-line reason, or a bitmap as sound as any, with a
// one-line warning of what was missing.
const char* check_partial(const Codec& codec, const uint8_t* data, size_t size)
{
	BMemoryIO in(data, size);
	Bitmap bitmap;
	std::string reason;
	DecodeOptions partial;
	partial.partial = true;
	status_t status = codec.decode(&in, partial, &bitmap, &reason);
	if (status != B_OK) {
		if (!is_decoder_status(status))
			return "partial decode: a status outside the decoders' list";
		if (reason.empty() || reason.find('\n') != std::string::npos)
			return "partial decode: no one-line reason";
		return nullptr;
	}
	if (bitmap.warning.empty() || bitmap.warning.find('\n') != std::string::npos)
		return "partial decode: a damaged image taken without a one-line warning";
	BitmapView view;
	if (!view_bitmap(bitmap.block.data(), bitmap.size, &view))
		return "partial decode: a bitmap that does not read back";
	if (view.space == B_CMAP8)
		view.map = &bitmap.map;
	return check_rows(view, bitmap.size);
}

const char* check_codec_input(const char* name, const uint8_t* data, size_t size)
{
	const Codec* codec = codec_by_name(name);
	if (codec == nullptr || codec->decode == nullptr)
		return "no such decoder";
	BMemoryIO in(data, size);
	Bitmap bitmap;
	std::string reason;
	status_t status = codec->decode(&in, DecodeOptions(), &bitmap, &reason);
	if (status != B_OK) {
		if (!is_decoder_status(status))
			return "decode: a status outside the decoders' list";
		if (reason.empty() || reason.find('\n') != std::string::npos)
			return "decode: no one-line reason";
		if (!bitmap.block.empty())
			return "decode: a refusal kept its bitmap";
		return status == B_ILLEGAL_DATA ? check_partial(*codec, data, size) : nullptr;
	}
	// Without --partial a warning may only say what was left out (the other
	// pages of a file), never that the image was damaged.
	if (bitmap.warning.find("damaged") != std::string::npos)
		return "decode: a damaged image without --partial";
	BitmapView view;
	if (!view_bitmap(bitmap.block.data(), bitmap.size, &view))
		return "decode: a bitmap that does not read back";
	if (view.space == B_CMAP8)
		view.map = &bitmap.map;
	if (!is_decoded_space(view.space))
		return "decode: a space the decoders do not make";
	if (const char* broken = check_rows(view, bitmap.size))
		return broken;

	BMemoryIO again(data, size);
	ImageFacts facts;
	if (codec->identify(&again, &facts, &reason) != B_OK)
		return "identify: refused what decode took";
	if (facts.width != view.width || facts.height != view.height)
		return "identify: another size than decode's";
	return check_round_trip(*codec, view);
}
