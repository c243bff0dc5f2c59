// The Translation Kit's format records, as the Kit reads them from an
// add-on's exported tables and from the answer of Identify.
#ifndef QUILLON_PLATFORM_TRANSLATION_DEFS_H
#define QUILLON_PLATFORM_TRANSLATION_DEFS_H

#include <cstddef>

#include "SupportDefs.h"

#define B_MIME_TYPE_LENGTH 251

typedef int32 translator_id;

struct translation_format {
	uint32 type;        // type code of the format
	uint32 group;       // type code of the format's group
	float quality;      // 0.0 to 1.0
	float capability;   // 0.0 to 1.0
	char MIME[B_MIME_TYPE_LENGTH];
	char name[B_MIME_TYPE_LENGTH];
};

struct translator_info {
	uint32 type;
	translator_id translator;  // set by the Kit
	uint32 group;
	float quality;
	float capability;
	char name[B_MIME_TYPE_LENGTH];
	char MIME[B_MIME_TYPE_LENGTH];
};

// The Kit walks the exported arrays with this stride and reads these
// offsets; they must not move.
static_assert(sizeof(translation_format) == 520, "translation_format stride");
static_assert(offsetof(translation_format, quality) == 8, "quality offset");
static_assert(offsetof(translation_format, capability) == 12, "capability offset");
static_assert(offsetof(translation_format, MIME) == 16, "MIME offset");
static_assert(offsetof(translation_format, name) == 267, "name offset");
static_assert(offsetof(translator_info, translator) == 4, "translator offset");
static_assert(offsetof(translator_info, group) == 8, "group offset");
static_assert(offsetof(translator_info, quality) == 12, "quality offset");
static_assert(offsetof(translator_info, capability) == 16, "capability offset");
static_assert(offsetof(translator_info, name) == 20, "name offset");
static_assert(offsetof(translator_info, MIME) == 271, "MIME offset");

#endif
