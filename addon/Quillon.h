// The add-on's exported names, as the Translation Kit resolves them.
#ifndef QUILLON_ADDON_H
#define QUILLON_ADDON_H

#include <DataIO.h>
#include <Message.h>
#include <Rect.h>
#include <TranslationDefs.h>
#include <TranslatorAddOn.h>
#include <TranslatorFormats.h>

B_TRANSLATOR_EXPORT const char translatorName[];
B_TRANSLATOR_EXPORT const char translatorInfo[];
B_TRANSLATOR_EXPORT const int32 translatorVersion;
B_TRANSLATOR_EXPORT const translation_format inputFormats[];
B_TRANSLATOR_EXPORT const translation_format outputFormats[];

B_TRANSLATOR_EXPORT status_t Identify(BPositionIO* inSource, const translation_format* inFormat,
	BMessage* ioExtension, translator_info* outInfo, uint32 outType);
B_TRANSLATOR_EXPORT status_t Translate(BPositionIO* inSource, const translator_info* inInfo,
	BMessage* ioExtension, uint32 outType, BPositionIO* outDestination);
B_TRANSLATOR_EXPORT status_t MakeConfig(BMessage* ioExtension, BView** outView,
	BRect* outExtent);
B_TRANSLATOR_EXPORT status_t GetConfigMessage(BMessage* ioExtension);

// Names and MIME types of the two formats, shared by the tables and by
// Identify.
#define QUILLON_BITS_NAME "Be Bitmap Format (RADIreruzi)"
#define QUILLON_BITS_MIME "image/x-be-bitmap"
#define QUILLON_RAS_NAME "Sun Raster format"
#define QUILLON_RAS_MIME "image/x-cmu-raster"
#define QUILLON_QUALITY 0.3f
#define QUILLON_CAPABILITY 0.8f

#endif
