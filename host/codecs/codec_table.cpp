/*
 * Finds the codec for a file by its first bytes or by a name, searching one constant table from
 * the top, so the first row that matches wins. The lookups return pointers to the table's own
 * rows, or null when none fits. Opening a bitmap stream then works from the row it is given, and
 * no call depends on an earlier one.
 */
#include "codecs/codec_table.h"

#include "codecs/jpeg/jpeg.h"
#include "codecs/png/png.h"
#include "codecs/pnm/pnm.h"
#include "codecs/tiff/tiff.h"

namespace {

// One row per format. The order matters only where two formats could
// claim the same magic, which none do.
const Codec* const kCodecs[] = {
	&kPngCodec,
	&kPnmCodec,
	&kPamCodec,
	&kJpegCodec,
	&kTiffCodec,
};

}  // namespace

std::string format_display_name(const char* name)
{
	std::string upper = name;
	for (char& c : upper)
		c = (char)toupper((unsigned char)c);
	return upper;
}

std::string codec_display_name(const Codec& codec)
{
	return format_display_name(codec.name);
}

const Codec* const* all_codecs(size_t* count)
{
	*count = sizeof kCodecs / sizeof kCodecs[0];
	return kCodecs;
}

const Codec* codec_for_head(const uint8* head, size_t size)
{
	// Rows without a decoder are passed over, so a format that cannot be read is not picked for
	// input.
	for (const Codec* codec : kCodecs)
		if (codec->decode != nullptr && codec->sniff(head, size))
			return codec;
	return nullptr;
}

const Codec* codec_for_stream(BPositionIO* in)
{
	uint8 head[kSniffBytes];
	// A short file fills only part of the buffer, so just the n bytes read are sniffed.
	ssize_t n = in->ReadAt(0, head, sizeof head);
	return n > 0 ? codec_for_head(head, (size_t)n) : nullptr;
}

const Codec* codec_by_name(const std::string& name)
{
	for (const Codec* codec : kCodecs)
		if (same_name(name.c_str(), codec->name))
			return codec;
	return nullptr;
}

bool same_name(const char* a, const char* b)
{
	auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
	// The end of b needs no test: its zero differs from any character left in a.
	for (; *a != '\0' && lower((unsigned char)*a) == lower((unsigned char)*b); a++, b++) {
	}
	return lower((unsigned char)*a) == lower((unsigned char)*b);
}

bool path_has_extension(const std::string& path, const char* const* extensions)
{
	size_t dot = path.rfind('.');
	// A slash after the last dot puts that dot in a folder's name, as in "a.d/file".
	if (dot == std::string::npos || path.find('/', dot) != std::string::npos)
		return false;
	// The comparison starts at the dot, so list entries must include it.
	for (const char* const* e = extensions; *e != nullptr; e++)
		if (same_name(path.c_str() + dot, *e))
			return true;
	return false;
}

status_t open_bitmap_stream(const Codec& codec, BPositionIO* in, const DecodeOptions& options,
	std::unique_ptr<DecodedStream>* out, std::string* reason)
{
	if (codec.open_decoded != nullptr)
		return codec.open_decoded(in, options, out, reason);
	return decode_whole_stream(codec.decode, in, options, out, reason);
}

std::string readable_format_names()
{
	std::string names;
	size_t readable = 0, seen = 0;
	for (const Codec* codec : kCodecs)
		readable += codec->decode != nullptr;
	for (const Codec* codec : kCodecs) {
		if (codec->decode == nullptr)
			continue;
		// Three names give "A, B, or C", two give "A or B".
		if (seen > 0)
			names += seen + 1 == readable ? (readable > 2 ? ", or " : " or ") : ", ";
		names += codec_display_name(*codec);
		seen++;
	}
	return names;
}
