#include "transparency.h"

#include <cstring>
#include <strings.h>

#include <Message.h>
#include <TranslatorFormats.h>

#include "color_space_names.h"
#include "stream_header.h"

namespace {

constexpr size_t kBitsHeaderSize = 32;

// Takes what Translate writes of a B_RGBA32 bitmap stream, in order: keeps
// it in `keep`, when given, and notes whether some pixel is not opaque.
// B_RGBA32 rows are exactly four bytes a pixel, so every fourth byte after
// the header is an alpha.
class RgbaSink : public BPositionIO {
public:
	explicit RgbaSink(std::vector<uint8>* keep) : fKeep(keep) {}

	ssize_t ReadAt(off_t, void*, size_t) override { return B_NOT_ALLOWED; }
	ssize_t WriteAt(off_t position, const void* data, size_t size) override
	{
		if (position != fEnd)
			return B_NOT_ALLOWED;
		const uint8* bytes = static_cast<const uint8*>(data);
		for (size_t i = 0; i < size; i++) {
			off_t at = position + (off_t)i;
			if (at < (off_t)kBitsHeaderSize)
				fHeader[at] = bytes[i];
			else if ((at - (off_t)kBitsHeaderSize) % 4 == 3 && bytes[i] != 255)
				fTransparent = true;
		}
		if (fKeep != nullptr)
			fKeep->insert(fKeep->end(), bytes, bytes + size);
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
		const uint8* c = fHeader + 24;
		uint32 colors = (uint32)c[0] << 24 | (uint32)c[1] << 16 | (uint32)c[2] << 8 | c[3];
		return fEnd >= (off_t)kBitsHeaderSize && colors == (uint32)B_RGBA32;
	}
	bool transparent() const { return fTransparent; }

private:
	std::vector<uint8>* fKeep;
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
void flatten_onto(std::vector<uint8>* bitmap, const rgb_color& background)
{
	const uint32 under[3] = {background.blue, background.green, background.red};
	for (size_t i = kBitsHeaderSize; i + 3 < bitmap->size(); i += 4) {
		uint8* p = &(*bitmap)[i];
		uint32 alpha = p[3];
		for (int c = 0; c < 3; c++)
			p[c] = (uint8)((p[c] * alpha + under[c] * (255 - alpha) + 127) / 255);
		p[3] = 255;
	}
	const uint8 rgb32[4] = {0, 0, 0, (uint8)B_RGB32};
	std::memcpy(bitmap->data() + 24, rgb32, 4);
}

// The colour space the add-on's settings prefer, 0 for none.
int32 setting_space(const LoadedAddon& addon)
{
	if (addon.get_config_message == nullptr)
		return 0;
	BMessage config;
	int32 space = 0;
	if (addon.get_config_message(&config) == B_OK)
		config.FindInt32(B_TRANSLATOR_EXT_BITMAP_COLOR_SPACE, &space);
	return space;
}

// Whether the output keeps alpha when asked for `space`. With no request a
// bitmap keeps the source's space, which here has alpha, and a PNG is asked
// for B_RGBA32; a Sun Raster file keeps alpha only at 32 bits; a PNG is
// made through the space asked for.
bool output_keeps_alpha(OutputKind kind, color_space space)
{
	if (space == B_NO_COLOR_SPACE)
		return kind != kOutputRas;
	if (kind == kOutputRas)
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
			static_cast<const void*>(plan->flattened.data()), plan->flattened.size()));
		return B_OK;
	}
	// PNG output asks for B_RGBA32 unless told otherwise; the others ask
	// for nothing, so the settings decide, then the source.
	color_space space = request.space;
	if (space == B_NO_COLOR_SPACE && request.kind != kOutputPng)
		space = (color_space)setting_space(addon);
	if (output_keeps_alpha(request.kind, space) || !has_real_transparency(addon, input))
		return B_OK;
	if (request.kind == kOutputRas && space == B_NO_COLOR_SPACE) {
		plan->request.space = B_RGBA32;
		return B_OK;
	}
	const char* name = color_space_name(space);
	plan->warning = std::string("transparency dropped: ") + (name != nullptr ? name : "the output")
		+ " keeps no alpha; --background COLOR flattens it instead";
	return B_OK;
}
