#include "convert.h"

#include <cstdio>
#include <new>
#include <strings.h>

#include <DataIO.h>
#include <Message.h>
#include <TranslatorFormats.h>

#include <image_block.h>

#include "input_stream.h"
#include "output_file.h"
#include "codecs/png.h"
#include "refusal.h"
#include "transparency.h"

namespace {

constexpr uint32 kRasType = 'ras ';
constexpr const char* kRleKey = "ras /rle_compression";

struct KindName {
	const char* name;
	OutputKind kind;
};

constexpr KindName kKindNames[] = {
	{"ras", kOutputRas},
	{"bits", kOutputBits},
	{"png", kOutputPng},
};

struct ExtensionKind {
	const char* extension;
	OutputKind kind;
};

constexpr ExtensionKind kExtensions[] = {
	{".ras", kOutputRas},
	{".rs", kOutputRas},
	{".sun", kOutputRas},
	{".bits", kOutputBits},
	{".png", kOutputPng},
};

struct StatusReason {
	status_t status;
	const char* reason;
};

// What the add-on's statuses mean to a user. Translate reports a failed
// output buffer as B_ERROR, the pipeline's work buffers as B_NO_MEMORY; a
// B_IO_ERROR with no failed read or write behind it is a short input.
constexpr StatusReason kStatusReasons[] = {
	{B_NO_MEMORY, "image too large for memory"},
	{B_ERROR, "image too large for memory"},
	{B_IO_ERROR, "read error: the image data ends too soon"},
};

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

// PNG output: a bitmap from the add-on in a space the host can encode.
// For any other space the add-on makes that space, and then turns its own
// result back into B_RGBA32, so the PNG shows exactly what the space keeps.
status_t translate_for_png(const LoadedAddon& addon, const ConvertRequest& request,
	BPositionIO* in, BMallocIO* bitmap)
{
	color_space wanted = request.space != B_NO_COLOR_SPACE ? request.space : B_RGBA32;
	BMessage extension = extension_for(request, wanted);
	if (png_can_encode(wanted))
		return run_translator(addon, in, &extension, B_TRANSLATOR_BITMAP, bitmap);
	BMallocIO reduced;
	status_t status = run_translator(addon, in, &extension, B_TRANSLATOR_BITMAP, &reduced);
	if (status != B_OK)
		return status;
	BMemoryIO again(reduced.Buffer(), reduced.BufferLength());
	BMessage back = extension_for(request, B_RGBA32);
	return run_translator(addon, &again, &back, B_TRANSLATOR_BITMAP, bitmap);
}

bool fail(std::string* reason, const std::string& why)
{
	*reason = why;
	return false;
}

// The reason for a failed translation: the output's own error if a write
// failed, the input's if a read did, else what the status says.
std::string failure_reason(status_t status, const InputStream& input, const OutputFile& output,
	const std::string& output_name)
{
	if (output.stream()->failed())
		return write_failure(output_name, output.stream()->error());
	if (input.read_error() != 0)
		return "read error: " + error_text(input.read_error());
	std::string why;
	if (explain_refusal(input.stream(), status, memory_ceiling(), &why))
		return why;
	return translate_failure(status);
}

bool convert(const LoadedAddon& addon, const ConvertRequest& given, std::string* reason,
	std::string* warning)
{
	InputStream input;
	if (!input.open(given.input, reason))
		return false;
	OutputFile output;
	if (!output.open(given.output, reason))
		return false;
	// The request as transparency makes it, and the input flattened when
	// asked to be.
	AlphaPlan alpha;
	status_t status = plan_alpha(addon, given, input.stream(), &alpha);
	if (status != B_OK)
		return fail(reason, failure_reason(status, input, output, given.output));
	const ConvertRequest& request = alpha.request;
	BPositionIO* source = alpha.flattened_stream ? alpha.flattened_stream.get() : input.stream();
	if (request.kind == kOutputPng) {
		BMallocIO bitmap;
		status = translate_for_png(addon, request, source, &bitmap);
		if (status == B_OK) {
			std::string why;
			status = encode_png(static_cast<const uint8*>(bitmap.Buffer()),
				bitmap.BufferLength(), output.stream(), &why);
			if (status != B_OK && !output.stream()->failed())
				return fail(reason, why);
		}
	} else {
		uint32 type = request.kind == kOutputRas ? kRasType : (uint32)B_TRANSLATOR_BITMAP;
		BMessage extension = extension_for(request, request.space);
		status = run_translator(addon, source, &extension, type, output.stream());
	}
	if (status != B_OK)
		return fail(reason, failure_reason(status, input, output, request.output));
	if (warning != nullptr)
		*warning = alpha.warning;
	return output.commit(reason);
}

}  // namespace

bool output_kind_from_name(const char* name, OutputKind* kind)
{
	for (const KindName& entry : kKindNames) {
		if (strcasecmp(name, entry.name) == 0) {
			*kind = entry.kind;
			return true;
		}
	}
	return false;
}

std::vector<std::string> output_kind_names()
{
	std::vector<std::string> names;
	for (const KindName& entry : kKindNames)
		names.push_back(entry.name);
	return names;
}

bool output_kind_from_path(const std::string& path, OutputKind* kind)
{
	size_t dot = path.rfind('.');
	if (dot == std::string::npos || path.find('/', dot) != std::string::npos)
		return false;
	std::string extension = path.substr(dot);
	for (const ExtensionKind& entry : kExtensions) {
		if (strcasecmp(extension.c_str(), entry.extension) == 0) {
			*kind = entry.kind;
			return true;
		}
	}
	return false;
}

const char* output_extension(OutputKind kind)
{
	for (const ExtensionKind& entry : kExtensions) {
		if (entry.kind == kind)
			return entry.extension;
	}
	return "";
}

std::string translate_failure(status_t status)
{
	if (status == B_NO_TRANSLATOR)
		return neither_kind_reason();
	for (const StatusReason& entry : kStatusReasons) {
		if (entry.status == status)
			return entry.reason;
	}
	char text[64];
	std::snprintf(text, sizeof text, "translation failed (status 0x%08x)", (unsigned)status);
	return text;
}

bool convert_file(const LoadedAddon& addon, const ConvertRequest& request, std::string* reason,
	std::string* warning)
{
	if (warning != nullptr)
		warning->clear();
	// The host's own buffers (memory streams, PNG rows) come from new.
	try {
		return convert(addon, request, reason, warning);
	} catch (const std::bad_alloc&) {
		*reason = "image too large for memory";
		return false;
	}
}
