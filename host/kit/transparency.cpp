#include "kit/transparency.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

#include <Message.h>
#include <TranslatorFormats.h>

#include "kit/color_space_names.h"
#include "kit/stream_header.h"

namespace {

constexpr uint32 kRasType = 'ras ';

// Takes what Translate writes of a B_RGBA32 bitmap stream, in order: keeps
// it in `keep`, when given (a block of the memory budget, sized from the
// header), and notes whether some pixel is not opaque. B_RGBA32 rows are
// exactly four bytes a pixel, so every fourth byte after the header is an
// alpha.
class RgbaSink : public BPositionIO {
public:
	explicit RgbaSink(Bitmap* keep) : fKeep(keep) {}

	ssize_t ReadAt(off_t, void*, size_t) override { return B_NOT_ALLOWED; }
	ssize_t WriteAt(off_t position, const void* data, size_t size) override
	{
		if (position != fEnd)
			return B_NOT_ALLOWED;
		const uint8* bytes = static_cast<const uint8*>(data);
		size_t header = 0;
		if (position < (off_t)kBitsHeaderSize) {
			header = std::min(size, kBitsHeaderSize - (size_t)position);
			std::memcpy(fHeader + position, bytes, header);
			if (position + (off_t)header == (off_t)kBitsHeaderSize && !start_keeping())
				return B_NO_MEMORY;
		}
		off_t at = position + (off_t)header;
		if (!fTransparent)
			scan_alpha(at, bytes + header, size - header);
		if (fKeep != nullptr && !keep(at, bytes + header, size - header))
			return B_NO_MEMORY;
		fEnd += (off_t)size;
		return (ssize_t)size;
	}
	off_t Seek(off_t position, uint32 mode) override
	{
		off_t base = mode == SEEK_CUR ? fPosition : mode == SEEK_END ? fEnd : 0;
		if (base + position < 0)
			return B_BAD_VALUE;
		fPosition = base + position;
		return fPosition;
	}
	off_t Position() const override { return fPosition; }

	// A whole B_RGBA32 header was written.
	bool is_rgba32() const
	{
		return fEnd >= (off_t)kBitsHeaderSize && load_be32(fHeader + 24) == (uint32)B_RGBA32;
	}
	bool transparent() const { return fTransparent; }

private:
	// Alphas at stream offsets 32 + 4k + 3.
	void scan_alpha(off_t position, const uint8* bytes, size_t size)
	{
		size_t first = (size_t)((3 - (position - (off_t)kBitsHeaderSize) % 4 + 4) % 4);
		uint8 all = 255;
		for (size_t i = first; i < size; i += 4)
			all &= bytes[i];
		fTransparent = all != 255;
	}

	bool start_keeping()
	{
		int64 rows = 0, total = 0;
		if (fKeep == nullptr)
			return true;
		if (!bitmap_rows_size(fHeader, &rows)
			|| !checked_add(rows, (int64)kBitsHeaderSize, &total)
			|| !fKeep->block.allocate(total))
			return false;
		fKeep->size = (size_t)total;
		std::memcpy(fKeep->block.data(), fHeader, kBitsHeaderSize);
		return true;
	}

	// Row bytes at `position` of the stream; none may pass the header's rows.
	bool keep(off_t position, const uint8* bytes, size_t size)
	{
		if (size == 0)
			return true;
		if (fKeep->block.empty() || (uint64)position + size > fKeep->size)
			return false;
		std::memcpy(fKeep->block.data() + position, bytes, size);
		return true;
	}

	Bitmap* fKeep;
	uint8 fHeader[kBitsHeaderSize] = {};
	off_t fPosition = 0;
	off_t fEnd = 0;
	bool fTransparent = false;
};

// The input as a B_RGBA32 bitmap, into `sink`; the input is left at 0.
status_t translate_to_rgba32(const LoadedAddon& addon, BPositionIO* input, RgbaSink* sink)
{
	BMessage extension;
	extension.AddInt32(B_TRANSLATOR_EXT_BITMAP_COLOR_SPACE, B_RGBA32);
	input->Seek(0, SEEK_SET);
	status_t status = addon.translate(input, nullptr, &extension, B_TRANSLATOR_BITMAP, sink);
	input->Seek(0, SEEK_SET);
	if (status == B_OK && !sink->is_rgba32())
		status = B_ERROR;
	return status;
}

// Whether some pixel is not opaque. A translation that fails here proves
// nothing; the conversion itself will fail the same way and say why.
bool has_real_transparency(const LoadedAddon& addon, BPositionIO* input)
{
	RgbaSink sink(nullptr);
	return translate_to_rgba32(addon, input, &sink) == B_OK && sink.transparent();
}

// Each colour over the background, by its alpha, rounded; then opaque, and
// the stream says B_RGB32.
void flatten_onto(Bitmap* bitmap, const rgb_color& background)
{
	const uint32 under[3] = {background.blue, background.green, background.red};
	for (size_t i = kBitsHeaderSize; i + 3 < bitmap->size; i += 4) {
		uint8* p = bitmap->block.data() + i;
		uint32 alpha = p[3];
		for (int c = 0; c < 3; c++)
			p[c] = (uint8)((p[c] * alpha + under[c] * (255 - alpha) + 127) / 255);
		p[3] = 255;
	}
	const uint8 rgb32[4] = {0, 0, 0, (uint8)B_RGB32};
	std::memcpy(bitmap->block.data() + 24, rgb32, 4);
}

// Whether the output keeps alpha when asked for `space`. With no request a
// bitmap keeps the source's space, which here has alpha, and a PNG is asked
// for B_RGBA32; a Sun Raster file keeps alpha only at 32 bits; a PNG is
// made through the space asked for.
bool output_keeps_alpha(const OutputFormat& format, color_space space)
{
	if (space == B_NO_COLOR_SPACE && format.codec != nullptr)
		space = format.codec->preferred_space;
	if (space == B_NO_COLOR_SPACE)
		return format.addon_type != kRasType;
	if (format.addon_type == kRasType)
		return space == B_RGBA32 || space == B_RGBA32_BIG;
	return space_has_alpha(space);
}

}  // namespace

bool parse_background(const char* text, rgb_color* colour)
{
	if (strcasecmp(text, "black") == 0 || strcasecmp(text, "white") == 0) {
		uint8 level = strcasecmp(text, "white") == 0 ? 255 : 0;
		*colour = {level, level, level, 255};
		return true;
	}
	if (*text == '#')
		text++;
	unsigned value = 0;
	int used = 0;
	if (std::strlen(text) != 6 || std::sscanf(text, "%6x%n", &value, &used) != 1 || used != 6)
		return false;
	*colour = {(uint8)(value >> 16), (uint8)(value >> 8), (uint8)value, 255};
	return true;
}

status_t plan_alpha(const LoadedAddon& addon, const ConvertRequest& request, BPositionIO* input,
	AlphaPlan* plan)
{
	plan->request = request;
	if (!header_carries_alpha(read_stream_header(input)))
		return B_OK;
	if (request.flatten) {
		RgbaSink sink(&plan->flattened);
		status_t status = translate_to_rgba32(addon, input, &sink);
		if (status != B_OK)
			return status;
		flatten_onto(&plan->flattened, request.background);
		plan->flattened_stream.reset(new BMemoryIO(
			static_cast<const void*>(plan->flattened.block.data()), plan->flattened.size));
		return B_OK;
	}
	// What the command line leaves open the settings decide for the
	// add-on's own kinds, then the source; a codec's output is made in the
	// source's space as far as the codec keeps it (its preferred space
	// says whether it keeps alpha).
	const OutputFormat& format = *request.format;
	color_space space = request.space;
	if (space == B_NO_COLOR_SPACE && format.codec == nullptr)
		space = settings_space(addon);
	if (output_keeps_alpha(format, space) || !has_real_transparency(addon, input))
		return B_OK;
	if (format.addon_type == kRasType && space == B_NO_COLOR_SPACE) {
		plan->request.space = B_RGBA32;
		return B_OK;
	}
	const char* name = color_space_name(space);
	plan->warning = std::string("transparency dropped: ") + (name != nullptr ? name : "the output")
		+ " keeps no alpha; --background COLOR flattens it instead";
	return B_OK;
}
