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

// Extension-message keys of this add-on's own, beside the Kit's
// B_TRANSLATOR_EXT_BITMAP_COLOR_SPACE (TranslatorFormats.h).
//
// "ras /rle_compression" (bool): byte-encode Sun Raster output or not.
//
// QUILLON_EXT_COLOR_MAP: the colour map of a B_CMAP8 translator bitmap.
// The bitmap stream carries no map, and in it B_CMAP8 means indices into
// the system palette; with this key its indices mean entries of the map
// given here. One B_RAW_TYPE value of 3 x N bytes, N from 1 to 256: entry
// 0's red, green and blue, then entry 1's, and so on. Read only when a
// B_CMAP8 bitmap is translated to Sun Raster: a file written as B_CMAP8
// (the bitmap's own space, or asked for) is depth 8 with this map at its
// own length (maptype 1, maplength 3 x N) and the indices as they are,
// plain or byte-encoded as asked; a file of another space gets the map's
// colours. An index of N or more, or a malformed value (another type,
// more than one value, 0 or more than 256 entries, a length that is not
// a multiple of 3), is B_BAD_VALUE, with nothing written. Bitmap output,
// Sun Raster input (which has its own map) and every other space ignore
// the key. The name follows "ras /rle_compression": a name of the Kit's
// own form (a group, a slash, a word) whose group is this add-on's, so
// that no other translator given the same message takes it for its own.
#define QUILLON_EXT_COLOR_MAP "quillon /color_map"
#define QUILLON_EXT_COLOR_MAP_MAX_ENTRIES 256
//
// QUILLON_EXT_WHOLE_BITMAP (bool): true asks for a translator bitmap's rows
// in one write after its header, for a caller that hands them on where
// they lie (to an encoder that needs the whole image) and would otherwise
// gather the strips that the add-on writes as it reads; the add-on then
// builds the whole block first. Absent or false, a large bitmap's rows
// come a strip at a time. Sun Raster output ignores it.
#define QUILLON_EXT_WHOLE_BITMAP "quillon /whole_bitmap"

#endif
