#include "kit/convert.h"

#include <algorithm>
#include <memory>
#include <new>

#include <DataIO.h>
#include <Message.h>
#include <TranslatorFormats.h>

#include <image_block.h>

#include "codecs/codec_table.h"
#include "io/input_stream.h"
#include "io/output_file.h"
#include "kit/bitmap_sink.h"
#include "kit/failure_text.h"
#include "kit/palette.h"
#include "kit/stream_header.h"
#include "kit/transparency.h"

namespace {

constexpr const char* kRleKey = "ras /rle_compression";
constexpr uint32 kRasType = 'ras ';
constexpr uint32 kRasMagic = 0x59a66a95;
// The add-on's bitmap in one write, which the sink hands to the encoder
// where it lies, rather than in strips that it would have to gather.
constexpr const char* kWholeBitmapKey = "quillon /whole_bitmap";
// A conversion refused for memory while it held some starts again with
// more reserved each time; the steps of one conversion are few.
constexpr int kMostAttempts = 6;
constexpr int64 kRetryMargin = 4 << 20;

BMessage extension_for(const ConvertRequest& request, color_space space,
	const ColorMap* map = nullptr)
{
	BMessage extension;
	if (space != B_NO_COLOR_SPACE)
		extension.AddInt32(B_TRANSLATOR_EXT_BITMAP_COLOR_SPACE, space);
	if (request.rle >= 0)
		extension.AddBool(kRleKey, request.rle != 0);
	if (map != nullptr)
		add_color_map(&extension, *map);
	return extension;
}

// The space a codec's output is asked for when the command line names
// none: the source's own, so that a grey or black-and-white image crosses
// at its own size and the add-on's stored colour space, which is the
// settings of its own outputs, changes nothing here. A space the encoder
// cannot take, or alpha it cannot keep, gives way to its preferred space
// (1-bit to grey first). Opaque colour crosses at 24 bits to an encoder
// that takes them, else at 32: the add-on's block is a quarter smaller at
// 24, and that block is most of the conversion's memory.
color_space source_space_for(const Codec& codec, BPositionIO* source)
{
	StreamHeader header = read_stream_header(source);
	color_space own = B_NO_COLOR_SPACE;
	if (header.kind == StreamHeader::kBitmap)
		own = (color_space)header.colors;
	else if (header.kind == StreamHeader::kRaster && header.maptype == 0)
		own = header.depth == 1 ? B_GRAY1 : header.depth == 8 ? B_GRAY8
			: header.depth == 32 ? B_RGBA32 : codec.can_encode(B_RGB24) ? B_RGB24 : B_RGB32;
	if (own == B_RGBA32 && !space_has_alpha(codec.preferred_space))
		own = B_RGB32;
	if (own == B_GRAY1 && !codec.can_encode(own))
		own = B_GRAY8;
	bool plain = own == B_GRAY1 || own == B_GRAY8 || own == B_RGB24 || own == B_RGB32
		|| own == B_RGBA32;
	return plain && codec.can_encode(own) ? own : codec.preferred_space;
}

// The output stream of a Sun Raster conversion, watched on its way: a
// 32-bit file whose every alpha byte is 0 reads back opaque in Sun Raster
// readers (this add-on among them), which take an all-zero first byte for
// the older padded form of 32-bit rows; such a file gets a warning.
class RasterWatch : public BPositionIO {
public:
	explicit RasterWatch(BPositionIO* out) : fOut(out) {}

	// Reads and writes at the output's own position, which a pipe has not:
	// its bytes are looked at in the order they go, from 0.
	ssize_t Read(void* buffer, size_t size) override { return fOut->Read(buffer, size); }
	ssize_t Write(const void* buffer, size_t size) override
	{
		off_t position = fOut->Position();
		if (position < 0)
			position = fStreamed;
		ssize_t written = fOut->Write(buffer, size);
		if (written > 0) {
			look(position, static_cast<const uint8*>(buffer), (size_t)written);
			fStreamed = position + written;
		}
		return written;
	}
	ssize_t ReadAt(off_t position, void* buffer, size_t size) override
	{
		return fOut->ReadAt(position, buffer, size);
	}
	ssize_t WriteAt(off_t position, const void* buffer, size_t size) override
	{
		ssize_t written = fOut->WriteAt(position, buffer, size);
		if (written > 0)
			look(position, static_cast<const uint8*>(buffer), (size_t)written);
		return written;
	}
	off_t Seek(off_t position, uint32 mode) override { return fOut->Seek(position, mode); }
	off_t Position() const override { return fOut->Position(); }
	status_t SetSize(off_t size) override { return fOut->SetSize(size); }
	status_t GetSize(off_t* size) const override { return fOut->GetSize(size); }

	// A whole header of a 32-bit file without a map, pixels, and not one
	// alpha byte other than 0.
	bool all_transparent() const
	{
		return fHeaderBytes == kWhole && load_be32(fHeader) == kRasMagic
			&& load_be32(fHeader + 12) == 32 && load_be32(fHeader + 28) == 0 && fPixels
			&& fAlphas == 0;
	}

private:
	static constexpr uint32 kWhole = 0xffffffffu;

	// The header's bytes, and the first byte of every 4 past it: a 32-bit
	// file's alpha, its rows being whole pixels with no map before them.
	void look(off_t position, const uint8* bytes, size_t size)
	{
		for (off_t at = position; at < 32 && at < position + (off_t)size; at++) {
			fHeader[at] = bytes[at - position];
			fHeaderBytes |= 1u << at;
		}
		if (fAlphas != 0)
			return;
		off_t first = std::max<off_t>(position, 32);
		first += (4 - (first - 32) % 4) % 4;
		uint8 alphas = 0;
		for (off_t at = first; at < position + (off_t)size; at += 4) {
			alphas |= bytes[at - position];
			fPixels = true;
		}
		fAlphas |= alphas;
	}

	BPositionIO* fOut;
	off_t fStreamed = 0;  // the bytes written to an output with no position
	uint8 fHeader[32] = {};
	uint32 fHeaderBytes = 0;
	uint8 fAlphas = 0;
	bool fPixels = false;
};

// Identify, then Translate with what Identify said, as the Kit does.
status_t run_translator(const LoadedAddon& addon, BPositionIO* in, BMessage* extension,
	uint32 type, BPositionIO* out)
{
	translator_info info = {};
	status_t status = addon.identify(in, nullptr, extension, &info, type);
	if (status != B_OK)
		return status;
	in->Seek(0, SEEK_SET);
	return addon.translate(in, &info, extension, type, out);
}

// Output in a codec's format: a bitmap from the add-on in a space the codec
// takes, handed to its encoder as the add-on writes it. For any other space
// the add-on makes that space, and then turns its own result back into the
// codec's preferred one, so the output shows exactly what the space keeps.
status_t translate_to_codec(const LoadedAddon& addon, const ConvertRequest& request,
	BPositionIO* in, const ColorMap* map, const Codec& codec, BPositionIO* out,
	std::string* why)
{
	const EncodeOptions& options = request.encode;
	BitmapSink sink(&codec, options, out);
	// The command line's space, else the source's own as the codec takes
	// it. The stored settings are the add-on's outputs', not these. Indices
	// with their own map (only ever for an encoder that takes them) cross
	// as they are, the map beside them.
	color_space wanted = request.space;
	if (map != nullptr) {
		wanted = B_CMAP8;
		sink.set_map(map);
	} else if (wanted == B_NO_COLOR_SPACE) {
		wanted = source_space_for(codec, in);
	}
	BMessage extension = extension_for(request, wanted);
	status_t status;
	// B_CMAP8 asked for is the system palette, whose map the host has not:
	// such indices come back as their colours.
	if (codec.can_encode(wanted) && (wanted != B_CMAP8 || map != nullptr)) {
		extension.AddBool(kWholeBitmapKey, true);
		status = run_translator(addon, in, &extension, B_TRANSLATOR_BITMAP, &sink);
	} else {
		BitmapSink reduced(nullptr, options, nullptr);
		status = run_translator(addon, in, &extension, B_TRANSLATOR_BITMAP, &reduced);
		if (status == B_OK)
			status = reduced.finish(why);
		else if (!reduced.reason().empty())
			*why = reduced.reason();
		if (status == B_OK) {
			BMemoryIO again(static_cast<const void*>(reduced.data()), reduced.size());
			BMessage back = extension_for(request, codec.preferred_space);
			back.AddBool(kWholeBitmapKey, true);
			status = run_translator(addon, &again, &back, B_TRANSLATOR_BITMAP, &sink);
		}
	}
	if (status == B_OK)
		return sink.finish(why);
	if (!sink.reason().empty())
		*why = sink.reason();
	return status;
}

// Whether every entry of a map is black or white.
bool black_and_white(const ColorMap& map)
{
	for (int i = 0; i < map.entries; i++) {
		const uint8* c = map.rgb + 3 * i;
		if ((c[0] != 0 && c[0] != 255) || c[1] != c[0] || c[2] != c[0])
			return false;
	}
	return true;
}

// Whether the stored settings byte-encode Sun Raster output.
bool settings_rle(const LoadedAddon& addon)
{
	BMessage config;
	bool rle = false;
	if (addon.get_config_message != nullptr && addon.get_config_message(&config) == B_OK)
		config.FindBool(kRleKey, &rle);
	return rle;
}

// What a decoded input of few colours becomes. A palette image's indices
// and map go to a Sun Raster file written in the source's own space (no
// space asked for, none stored), whose map they become, and to an encoder
// that takes them (no space asked for); for every other output they are
// turned back into their colours first, as the add-on reads B_CMAP8
// bitmaps as the system palette's indices. An RGB image of 256 colours or
// fewer to such a Sun Raster file is mapped onto its own colours, and so
// is an RGBA image all of whose pixels are opaque. For byte-encoded output
// the least used colour takes the index the encoding escapes
// (rarest_at_escape), which costs a look through the indices first. *map
// is the map that goes with the stream to the add-on, or NULL; *converted
// the stream that replaces the decoded one, when one does.
status_t plan_colour_map(const LoadedAddon& addon, const ConvertRequest& request,
	DecodedStream* decoded, std::unique_ptr<DecodedStream>* converted, ColorMap* counted,
	const ColorMap** map)
{
	bool own_raster = request.format->codec == nullptr && request.format->addon_type == kRasType
		&& request.space == B_NO_COLOR_SPACE && settings_space(addon) == B_NO_COLOR_SPACE;
	bool own_codec = request.format->codec != nullptr && request.space == B_NO_COLOR_SPACE
		&& request.format->codec->can_encode(B_CMAP8);
	bool encoded = request.rle >= 0 ? request.rle != 0 : settings_rle(addon);
	uint64 pixels[256] = {};
	uint8 order[256];
	if (const ColorMap* own = decoded->color_map()) {
		if (own_codec) {
			*map = own;
			return B_OK;
		}
		if (!own_raster) {
			*converted = expanded_stream(decoded, *own);
			return *converted ? B_OK : B_IO_ERROR;
		}
		*map = own;
		if (!encoded || own->entries <= kEscapeIndex)
			return B_OK;
		status_t status = count_indices(decoded, pixels);
		*counted = *own;
		if (status != B_OK || !rarest_at_escape(counted, pixels, order))
			return status;
		*converted = reordered_stream(decoded, order, *counted);
		*map = counted;
		return *converted ? B_OK : B_IO_ERROR;
	}
	StreamHeader header = read_stream_header(decoded);
	if (!own_raster || request.flatten || header.kind != StreamHeader::kBitmap
		|| (header.colors != B_RGB32 && header.colors != B_RGBA32))
		return B_OK;
	bool few = false;
	status_t status = count_colours(decoded, &few, counted, pixels);
	if (status != B_OK || !few)
		return status;
	if (encoded)
		rarest_at_escape(counted, pixels, order);
	*converted = indexed_stream(decoded, *counted);
	if (!*converted)
		return B_IO_ERROR;
	*map = counted;
	return B_OK;
}

struct Outcome {
	bool converted = false;
	bool for_memory = false;  // failed for want of memory
	bool wrote = false;       // wrote to an output that cannot be taken back
};

// The input's format in words, from its first bytes.
std::string input_format_text(BPositionIO* in, const Codec* codec)
{
	if (codec != nullptr)
		return codec_display_name(*codec);
	StreamHeader header = read_stream_header(in);
	return header.kind == StreamHeader::kRaster ? kRasterText : kBitmapText;
}

// Bits a pixel of `space` as a block holds it; 0 for a space this does
// not know, which then counts for nothing.
int space_bits(color_space space)
{
	switch (space) {
		case B_GRAY1: return 1;
		case B_GRAY8: case B_CMAP8: return 8;
		case B_RGB15: case B_RGBA15: case B_RGB16:
		case B_RGB15_BIG: case B_RGBA15_BIG: case B_RGB16_BIG: return 16;
		case B_RGB24: case B_RGB24_BIG: case B_CMY24: return 24;
		case B_RGB32: case B_RGBA32: case B_RGB32_BIG: case B_RGBA32_BIG:
		case B_CMY32: case B_CMYK32: case B_CMYA32: return 32;
		default: return 0;
	}
}

// The least the add-on's output block takes a pixel for this request
// (see DecodeOptions::output_bits): the space asked for, else for the
// add-on's own outputs the settings', else the input's (a codec's output
// is asked for the source's own space). A Sun Raster image keeps colour in
// 24 bits at the least, a 32-bit space asked for included.
int output_bits(const LoadedAddon& addon, const ConvertRequest& request)
{
	color_space space = request.space;
	if (space == B_NO_COLOR_SPACE && request.format->codec == nullptr)
		space = settings_space(addon);
	if (space == B_NO_COLOR_SPACE)
		return kOutputAsDecoded;
	int bits = space_bits(space);
	bool raster = request.format->codec == nullptr
		&& request.format->addon_type != B_TRANSLATOR_BITMAP;
	return raster ? std::min(bits, 24) : bits;
}

// One attempt: the input decoded by its codec when it is none of the
// add-on's formats, the add-on's translation, and the output encoded by
// its codec when it is none of the add-on's.
Outcome convert_once(const LoadedAddon& addon, const ConvertRequest& given,
	InputStream* input, std::string* reason, std::string* warning, ConvertDetails* details)
{
	Outcome outcome;
	OutputFile output;
	output.set_sync(given.sync);
	if (!output.open(given.output, reason))
		return outcome;
	BPositionIO* source = input->stream();
	std::unique_ptr<DecodedStream> decoded;
	std::string why;
	status_t status = B_OK;
	const Codec* input_codec = codec_for_stream(source);
	if (details != nullptr) {
		details->from = input_format_text(source, input_codec);
		details->to = output_format_text(*given.format);
	}
	// A page past the first, of a file that has no pages.
	if (given.decode.page > 1 && (input_codec == nullptr || !input_codec->pages)) {
		why = input_format_text(source, input_codec) + " has 1 page; there is no page "
			+ std::to_string(given.decode.page);
		status = B_BAD_VALUE;
	} else if (const Codec* codec = input_codec) {
		DecodeOptions options = given.decode;
		options.output_bits = output_bits(addon, given);
		status = open_bitmap_stream(*codec, source, options, &decoded, &why);
		if (status == B_OK)
			source = decoded.get();
	}
	// Few colours: the map that goes with B_CMAP8 indices to the add-on.
	ColorMap counted;
	const ColorMap* map = nullptr;
	std::unique_ptr<DecodedStream> converted;
	if (status == B_OK && decoded)
		status = plan_colour_map(addon, given, decoded.get(), &converted, &counted, &map);
	if (converted)
		source = converted.get();
	// The request as transparency makes it, and the input flattened when
	// asked to be. Indices with their own map are opaque.
	AlphaPlan alpha;
	alpha.request = given;
	// Black and white is 1-bit, as pnmtorast writes it, whatever form it
	// came in: the add-on makes it of the map's colours.
	if (map != nullptr && given.format->codec == nullptr && black_and_white(*map))
		alpha.request.space = B_GRAY1;
	if (status == B_OK && map == nullptr)
		status = plan_alpha(addon, given, source, &alpha);
	const ConvertRequest& request = alpha.request;
	if (alpha.flattened_stream)
		source = alpha.flattened_stream.get();
	if (status == B_OK && request.format->codec != nullptr) {
		status = translate_to_codec(addon, request, source, map, *request.format->codec,
			output.stream(), &why);
	} else if (status == B_OK) {
		BMessage extension = extension_for(request, request.space, map);
		RasterWatch watch(output.stream());
		bool raster = request.format->addon_type == kRasType;
		status = run_translator(addon, source, &extension, request.format->addon_type,
			raster ? static_cast<BPositionIO*>(&watch) : output.stream());
		if (status == B_OK && watch.all_transparent() && alpha.warning.empty())
			alpha.warning = "every pixel is fully transparent; Sun Raster readers take such a "
				"32-bit file as opaque";
	}
	// A decoder that failed while the add-on read its rows says why.
	if (status != B_OK && decoded && !decoded->failure().empty())
		why = decoded->failure();
	else if (status != B_OK && converted && !converted->failure().empty())
		why = converted->failure();
	if (status != B_OK) {
		outcome.for_memory = is_memory_status(status) || input->out_of_memory();
		outcome.wrote = output.wrote_in_place();
		*reason = conversion_failure(status, *input, output, given.output, why);
		return outcome;
	}
	outcome.converted = output.commit(reason);
	if (outcome.converted) {
		*warning = decoded ? decoded->warning() : std::string();
		if (!alpha.warning.empty())
			*warning += (warning->empty() ? "" : "; ") + alpha.warning;
	}
	return outcome;
}

bool convert(const LoadedAddon& addon, const ConvertRequest& request, std::string* reason,
	std::string* warning, ConvertDetails* details)
{
	InputStream input;
	if (!input.open(request.input, reason))
		return false;
	int64 needed = 0;
	for (int attempt = 1;; attempt++) {
		MemoryReservation whole;
		if (needed > 0 && !whole.reserve(needed)) {
			*reason = memory_failure();
			return false;
		}
		clear_memory_refusal();
		input.stream()->Seek(0, SEEK_SET);
		Outcome outcome = convert_once(addon, request, &input, reason, warning, details);
		if (outcome.converted)
			return true;
		// Refused while holding memory, though it would fit once the other
		// conversions are done: all of it is given back at the end of this
		// turn, and the next reserves all it needed at once, which waits.
		memory_refusal refusal;
		if (!outcome.for_memory || outcome.wrote || !last_memory_refusal(&refusal)
			|| refusal.needed > refusal.limit || refusal.needed <= needed
			|| attempt == kMostAttempts)
			return false;
		// The refused block is seldom the last: the encoder's rows and
		// zlib's state come after the add-on's buffer. A margin covers them
		// rather than a turn each.
		int64 margin = std::max<int64>(kRetryMargin, refusal.needed / 8);
		needed = std::min(refusal.needed + margin, refusal.limit);
	}
}

}  // namespace

color_space settings_space(const LoadedAddon& addon)
{
	if (addon.get_config_message == nullptr)
		return B_NO_COLOR_SPACE;
	BMessage config;
	int32 space = 0;
	if (addon.get_config_message(&config) == B_OK)
		config.FindInt32(B_TRANSLATOR_EXT_BITMAP_COLOR_SPACE, &space);
	return (color_space)space;
}

bool convert_file(const LoadedAddon& addon, const ConvertRequest& request, std::string* reason,
	std::string* warning, ConvertDetails* details)
{
	std::string ignored;
	if (warning == nullptr)
		warning = &ignored;
	warning->clear();
	// The host's small buffers (messages, names) come from new.
	try {
		return convert(addon, request, reason, warning, details);
	} catch (const std::bad_alloc&) {
		*reason = memory_failure();
		return false;
	}
}
