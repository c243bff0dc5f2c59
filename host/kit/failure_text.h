// What a failed conversion says, in words.
#ifndef QUILLON_HOST_KIT_FAILURE_TEXT_H
#define QUILLON_HOST_KIT_FAILURE_TEXT_H

#include <string>

#include <SupportDefs.h>

#include "codecs/codec.h"

class InputStream;
class OutputFile;

// The reason in words for a status that Identify or Translate returned;
// for a failed allocation, what memory_failure says.
std::string translate_failure(status_t status);

// A status that a failed allocation gives (Translate's output buffer is
// B_ERROR, work blocks B_NO_MEMORY).
inline bool is_memory_status(status_t status)
{
	return status == B_NO_MEMORY || status == B_ERROR;
}

// "image too large for memory", with what the refused request would have
// needed of what limit when this thread has a refusal on record: "needs X
// of Y" when it can never fit, or that other conversions held the rest.
std::string memory_failure();

// The reason for a failed conversion: the output's own error if a write
// failed, the input's if a read did, the header's fault when the add-on
// refused its kind of file, then what the failing step said (`why`), then
// what `status` means.
std::string conversion_failure(status_t status, const InputStream& input,
	const OutputFile& output, const std::string& output_name, const std::string& why);

#endif
