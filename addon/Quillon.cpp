// The add-on's identity and format tables, and Identify.
#include "Quillon.h"
#include "quillon_version.h"

#include <cstring>

#include <header.h>
#include <ras.h>

const char translatorName[] = "Quillon";
const char translatorInfo[] = "Sun Raster file format handler version 1.05"
	"  Copyright 2026 the Quillon developers; free to use and share.";
const int32 translatorVersion = QUILLON_VERSION;

// Both tables hold the same rows; the Kit stops at the first whose type
// is 0.
#define QUILLON_FORMAT_ROWS                                                            \
	{B_TRANSLATOR_BITMAP, B_TRANSLATOR_BITMAP, QUILLON_QUALITY, QUILLON_CAPABILITY,    \
		QUILLON_BITS_MIME, QUILLON_BITS_NAME},                                         \
	{RAS_TYPE_CODE, B_TRANSLATOR_BITMAP, QUILLON_QUALITY, QUILLON_CAPABILITY,          \
		QUILLON_RAS_MIME, QUILLON_RAS_NAME},                                           \
	{0, 0, 0.0f, 0.0f, "", ""}

const translation_format inputFormats[] = {QUILLON_FORMAT_ROWS};
const translation_format outputFormats[] = {QUILLON_FORMAT_ROWS};

// What Identify says of each stream kind, indexed by the Sun Raster flag.
struct stream_identity {
	uint32 type;
	const char* name;
	const char* mime;
};

static const stream_identity kStreamIdentities[2] = {
	{B_TRANSLATOR_BITMAP, QUILLON_BITS_NAME, QUILLON_BITS_MIME},
	{RAS_TYPE_CODE, QUILLON_RAS_NAME, QUILLON_RAS_MIME},
};

// Copies a name with its NUL; the bytes after it are left as they were.
static void copy_name(char (&field)[B_MIME_TYPE_LENGTH], const char* text)
{
	std::memcpy(field, text, std::strlen(text) + 1);
}

// Fills every field but `translator`, which belongs to the Kit.
static void describe_stream(translator_info* info, bool is_ras)
{
	const stream_identity& identity = kStreamIdentities[is_ras ? 1 : 0];
	info->type = identity.type;
	info->group = B_TRANSLATOR_BITMAP;
	info->quality = QUILLON_QUALITY;
	info->capability = QUILLON_CAPABILITY;
	copy_name(info->name, identity.name);
	copy_name(info->MIME, identity.mime);
}

// Both kinds can be written; 0 stands for the bitmap stream.
static bool handled_output_type(uint32 type)
{
	return type == 0 || type == B_TRANSLATOR_BITMAP || type == RAS_TYPE_CODE;
}

status_t Identify(BPositionIO* inSource, const translation_format*, BMessage*,
	translator_info* outInfo, uint32 outType)
{
	if (!handled_output_type(outType))
		return B_NO_TRANSLATOR;
	if (inSource == nullptr || outInfo == nullptr)
		return B_BAD_VALUE;

	// As in Translate: a caller's stream may throw, and its exception must
	// not cross into the Kit.
	try {
		image_header header;
		status_t status = read_image_header(inSource, &header, nullptr);
		if (status != B_OK)
			return status;
		describe_stream(outInfo, header.is_ras);
		return B_OK;
	} catch (...) {
		return B_ERROR;
	}
}
