// The table of the host's own formats, and lookups in it.
#ifndef QUILLON_HOST_CODECS_CODEC_TABLE_H
#define QUILLON_HOST_CODECS_CODEC_TABLE_H

#include <memory>
#include <string>

#include "codecs/codec.h"

// The format whose magic starts `head` (the first bytes of a file), or
// NULL when none of the host's formats does.
const Codec* codec_for_head(const uint8* head, size_t size);

// Sniffs the stream's first bytes with ReadAt, leaving its position alone.
const Codec* codec_for_stream(BPositionIO* in);

// By --type name (any letter case).
const Codec* codec_by_name(const std::string& name);

// Whether the path's last extension is one of a NULL-terminated list (any
// letter case).
bool path_has_extension(const std::string& path, const char* const* extensions);

// Whether two names of types or extensions are the same but for the case of
// ASCII letters, as strcasecmp in the C locale would tell. Our own: the
// program's start then faults in neither strcasecmp nor its table.
bool same_name(const char* a, const char* b);

// The name a format goes by in messages, "PNG" for "png"; of a codec.
std::string format_display_name(const char* name);
std::string codec_display_name(const Codec& codec);

// "PNG" and so on, for messages: the formats the host reads, joined with
// commas and a final "or".
std::string readable_format_names();

// The bitmap of an input of `codec`'s format as a stream: decoded as it is
// read where the codec can, else decoded whole first. B_OK, or the
// decoder's failure with the reason in words.
status_t open_bitmap_stream(const Codec& codec, BPositionIO* in, const DecodeOptions& options,
	std::unique_ptr<DecodedStream>* out, std::string* reason);

// Every codec, in table order, for loops that must see them all.
const Codec* const* all_codecs(size_t* count);

#endif
