#include "kit/failure_text.h"

#include <cstdio>

#include <Errors.h>

#include <image_block.h>

#include "codecs/codec.h"
#include "io/input_stream.h"
#include "io/output_file.h"
#include "kit/refusal.h"

namespace {

struct StatusReason {
	status_t status;
	const char* reason;
};

// What the add-on's statuses mean to a user. A failed allocation (B_ERROR
// from Translate's output buffer, B_NO_MEMORY from work buffers) is told by
// memory_failure; a B_IO_ERROR with no failed read or write behind it is a
// short input.
constexpr StatusReason kStatusReasons[] = {
	{B_IO_ERROR, "read error: the image data ends too soon"},
};

}  // namespace

std::string memory_failure()
{
	std::string reason = kTooLargeForMemory;
	memory_refusal refusal;
	if (!last_memory_refusal(&refusal))
		return reason;
	if (refusal.needed > refusal.limit)
		return reason + ": needs " + size_text(refusal.needed) + " of " + size_text(refusal.limit);
	return "not enough memory free: needs " + size_text(refusal.needed) + " of "
		+ size_text(refusal.limit) + ", and other conversions hold the rest";
}

std::string translate_failure(status_t status)
{
	if (is_memory_status(status))
		return memory_failure();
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

std::string conversion_failure(status_t status, const InputStream& input, const OutputFile& output,
	const std::string& output_name, const std::string& why)
{
	if (output.stream()->failed())
		return write_failure(output_name, output.stream()->error());
	if (input.read_error() != 0)
		return "read error: " + error_text(input.read_error());
	if (input.out_of_memory())
		return memory_failure();
	std::string header_reason;
	if (explain_refusal(input.stream(), status, memory_ceiling(), &header_reason))
		return header_reason;
	// A codec's plain "too large" becomes the figures of the refusal.
	if (!why.empty() && !(is_memory_status(status) && why == kTooLargeForMemory))
		return why;
	return translate_failure(status);
}
