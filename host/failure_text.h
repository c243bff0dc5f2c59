// What a failed conversion says, in words.
#ifndef QUILLON_HOST_FAILURE_TEXT_H
#define QUILLON_HOST_FAILURE_TEXT_H

#include <string>

#include <SupportDefs.h>

#include "codecs/codec.h"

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

#endif
