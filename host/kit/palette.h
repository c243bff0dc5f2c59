// Images of few colours on their way to the add-on. A palette image comes
// from its decoder as B_CMAP8 indices with the image's own map beside them
// (ColorMap): the add-on writes a Sun Raster file of that map when it is
// given the map in the extension message, and for every other output the
// host turns the indices back into their colours here. An RGB image of 256
// colours or fewer is mapped the other way, for Sun Raster output, so that
// it too is written with a map of its own colours.
#ifndef QUILLON_HOST_KIT_PALETTE_H
#define QUILLON_HOST_KIT_PALETTE_H

#include <memory>

#include <Message.h>

#include "codecs/codec.h"

// The extension-message key of a B_CMAP8 bitmap's own map (the add-on's
// QUILLON_EXT_COLOR_MAP): one B_RAW_TYPE value, red, green, blue an entry.
extern const char kColorMapKey[];

// Adds `map` to the message under kColorMapKey.
void add_color_map(BMessage* extension, const ColorMap& map);

// A B_CMAP8 stream's colours: B_GRAY8 when every entry of its map is grey,
// else B_RGB32, converted a few rows at a time as they are read. The
// stream must outlive the one returned.
std::unique_ptr<DecodedStream> expanded_stream(DecodedStream* indexed, const ColorMap& map);

// Reads a B_RGB32 stream's rows (from row 0; the stream is left anywhere)
// and counts their colours, stopping at the 257th; a B_RGBA32 stream's
// too, as long as every pixel is opaque. B_OK with *few true,
// the colours in *map (in order of their value, so that an image gives the
// same map however it was counted) and the pixels of each in pixels[i]
// when there are 256 or fewer; B_OK with *few false when there are more; a
// read's failure otherwise. Large images are counted on helper threads too.
status_t count_colours(BPositionIO* rgb32, bool* few, ColorMap* map, uint64* pixels);

// The pixels of each index of a B_CMAP8 stream, pixels[0] to pixels[255].
status_t count_indices(BPositionIO* indexed, uint64* pixels);

// Sun Raster's byte encoding escapes the byte 128, so each pixel of that
// index written apart from a run costs two bytes. Moves the map's least
// used entry (of `pixels` each) to index 128, when the map reaches it and
// another is used less; true then, with order[old] the new index of each.
constexpr int kEscapeIndex = 128;
bool rarest_at_escape(ColorMap* map, const uint64* pixels, uint8* order);

// A B_CMAP8 stream with every index i read as order[i], and `map` its map.
std::unique_ptr<DecodedStream> reordered_stream(DecodedStream* indexed, const uint8* order,
	const ColorMap& map);

// A B_RGB32 (or opaque B_RGBA32) stream as B_CMAP8 indices into `map`,
// which holds every one of its colours (count_colours made it).
std::unique_ptr<DecodedStream> indexed_stream(DecodedStream* rgb32, const ColorMap& map);

#endif
