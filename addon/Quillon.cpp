// The add-on's identity and format tables, and Identify.
#include "Quillon.h"

#include <ras.h>

const char translatorName[] = "Quillon";
const char translatorInfo[] = "Sun Raster file format handler version 1.05"
	"  Copyright 2026 the Quillon developers; free to use and share.";
const int32 translatorVersion = 105;  // 1.05 x 100

// The Kit stops at the first row whose type is 0.
const translation_format inputFormats[] = {
	{B_TRANSLATOR_BITMAP, B_TRANSLATOR_BITMAP, QUILLON_QUALITY, QUILLON_CAPABILITY,
		QUILLON_BITS_MIME, QUILLON_BITS_NAME},
	{RAS_TYPE_CODE, B_TRANSLATOR_BITMAP, QUILLON_QUALITY, QUILLON_CAPABILITY, QUILLON_RAS_MIME,
		QUILLON_RAS_NAME},
	{0, 0, 0.0f, 0.0f, "", ""},
};

const translation_format outputFormats[] = {
	{B_TRANSLATOR_BITMAP, B_TRANSLATOR_BITMAP, QUILLON_QUALITY, QUILLON_CAPABILITY,
		QUILLON_BITS_MIME, QUILLON_BITS_NAME},
	{RAS_TYPE_CODE, B_TRANSLATOR_BITMAP, QUILLON_QUALITY, QUILLON_CAPABILITY, QUILLON_RAS_MIME,
		QUILLON_RAS_NAME},
	{0, 0, 0.0f, 0.0f, "", ""},
};

// Placeholder until Identify lands.
status_t Identify(BPositionIO*, const translation_format*, BMessage*, translator_info*, uint32)
{
	return B_NO_TRANSLATOR;
}
