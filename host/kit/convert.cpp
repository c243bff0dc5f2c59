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
#include "kit/stream_header.h"
#include "kit/transparency.h"

namespace {

constexpr const char* kRleKey = "ras /rle_compression";
// The add-on's bitmap in one write, which the sink hands to the encoder
// where it lies, rather than in strips that it would have to gather.
constexpr const char* kWholeBitmapKey = "quillon /whole_bitmap";
// A conversion refused for memory while it held some starts again with
// more reserved each time; the steps of one conversion are few.
constexpr int kMostAttempts = 6;
constexpr int64 kRetryMargin = 4 << 20;

BMessage extension_for(const ConvertRequest& request, color_space space)
{
	BMessage extension;
	if (space != B_NO_COLOR_SPACE)
		extension.AddInt32(B_TRANSLATOR_EXT_BITMAP_COLOR_SPACE, space);
	if (request.rle >= 0)
		extension.AddBool(kRleKey, request.rle != 0);
	return extension;
}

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
	BPositionIO* in, const Codec& codec, BPositionIO* out, std::string* why)
{
	const EncodeOptions& options = request.encode;
	BitmapSink sink(&codec, options, out);
	// The command line's space, else the settings', else the codec's own.
	color_space wanted = request.space;
	if (wanted == B_NO_COLOR_SPACE)
		wanted = settings_space(addon);
	if (wanted == B_NO_COLOR_SPACE)
		wanted = codec.preferred_space;
	BMessage extension = extension_for(request, wanted);
	status_t status;
	if (codec.can_encode(wanted)) {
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

// One attempt: the input decoded by its codec when it is none of the
// add-on's formats, the add-on's translation, and the output encoded by
// its codec when it is none of the add-on's.
Outcome convert_once(const LoadedAddon& addon, const ConvertRequest& given,
	InputStream* input, std::string* reason, std::string* warning, ConvertDetails* details)
{
	Outcome outcome;
	OutputFile output;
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
	if (const Codec* codec = input_codec) {
		status = open_bitmap_stream(*codec, source, &decoded, &why);
		if (status == B_OK)
			source = decoded.get();
	}
	// The request as transparency makes it, and the input flattened when
	// asked to be.
	AlphaPlan alpha;
	if (status == B_OK)
		status = plan_alpha(addon, given, source, &alpha);
	const ConvertRequest& request = alpha.request;
	if (alpha.flattened_stream)
		source = alpha.flattened_stream.get();
	if (status == B_OK && request.format->codec != nullptr) {
		status = translate_to_codec(addon, request, source, *request.format->codec,
			output.stream(), &why);
	} else if (status == B_OK) {
		BMessage extension = extension_for(request, request.space);
		status = run_translator(addon, source, &extension, request.format->addon_type,
			output.stream());
	}
	// A decoder that failed while the add-on read its rows says why.
	if (status != B_OK && decoded && !decoded->failure().empty())
		why = decoded->failure();
	if (status != B_OK) {
		outcome.for_memory = is_memory_status(status) || input->out_of_memory();
		outcome.wrote = output.wrote_in_place();
		*reason = conversion_failure(status, *input, output, given.output, why);
		return outcome;
	}
	outcome.converted = output.commit(reason);
	if (outcome.converted)
		*warning = alpha.warning;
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
