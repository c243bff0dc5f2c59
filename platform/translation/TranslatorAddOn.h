// The names a translator add-on exports, and their C signatures, as the
// Kit resolves them with dlsym.
#ifndef QUILLON_PLATFORM_TRANSLATOR_ADD_ON_H
#define QUILLON_PLATFORM_TRANSLATOR_ADD_ON_H

#include "DataIO.h"
#include "Message.h"
#include "Rect.h"
#include "TranslationDefs.h"

class BView;

#define B_TRANSLATOR_EXPORT extern "C" __attribute__((visibility("default")))

typedef status_t (*translator_identify_func)(BPositionIO* inSource,
	const translation_format* inFormat, BMessage* ioExtension, translator_info* outInfo,
	uint32 outType);
typedef status_t (*translator_translate_func)(BPositionIO* inSource,
	const translator_info* inInfo, BMessage* ioExtension, uint32 outType,
	BPositionIO* outDestination);
typedef status_t (*translator_make_config_func)(BMessage* ioExtension, BView** outView,
	BRect* outExtent);
typedef status_t (*translator_get_config_message_func)(BMessage* ioExtension);

#endif
