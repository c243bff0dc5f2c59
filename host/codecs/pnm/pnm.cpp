// Netpbm's formats, read and written here: they are small and fixed, and
// the one Debian library for them (libnetpbm) exits the process on bad
// input.
//
//   P1 plain PBM   P4 raw PBM   "P4 width height" then rows of bits
//   P2 plain PGM   P5 raw PGM   "P5 width height maxval" then grey samples
//   P3 plain PPM   P6 raw PPM   "P6 width height maxval" then R G B samples
//   P7 PAM         lines "WIDTH w", "HEIGHT h", "DEPTH d", "MAXVAL m",
//                  "TUPLTYPE t" (repeatable), "ENDHDR", then d samples a pixel
//
// Header numbers are decimal and separated by white space; '#' starts a
// comment that runs to the end of its line. A raw header ends with exactly
// one white-space byte, then the samples: one byte each when maxval < 256,
// else two, big-endian. Raw PBM rows are packed eight pixels to a byte, the
// first in bit 7, 1 for black, padded to a byte. Plain samples are decimal
// numbers separated by white space (comments allowed); plain PBM's are the
// digits 0 and 1, which need no white space between them. In a PAM of
// BLACKANDWHITE, 1 is white.
#include "codecs/pnm/pnm.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "codecs/rows.h"

namespace {

constexpr uint32 kMaxMaxval = 65535;
// A PAM header line longer than this is no header.
constexpr size_t kMaxPamLine = 1024;

// #pragma mark - Buffered sequential reading

class Reader {
public:
	explicit Reader(BPositionIO* in) : fIn(in), fBuffer(new (std::nothrow) uint8[kSize]) {}

	bool usable() const { return fBuffer != nullptr; }
	status_t error() const { return fError; }

	int get()
	{
		if (fPos == fEnd && !fill())
			return -1;
		return fBuffer[fPos++];
	}
	int peek()
	{
		if (fPos == fEnd && !fill())
			return -1;
		return fBuffer[fPos];
	}
	// Exactly `size` bytes, or false at the end or on a read error.
	bool read(uint8* dst, size_t size);
	// The bytes still to come, when the stream can tell its size.
	bool remaining(int64* bytes) const;

private:
	static constexpr size_t kSize = 64 * 1024;
	bool fill();

	BPositionIO* fIn;
	std::unique_ptr<uint8[]> fBuffer;
	size_t fPos = 0, fEnd = 0;
	status_t fError = B_OK;
};

bool Reader::fill()
{
	if (fError != B_OK)
		return false;
	ssize_t n = fIn->Read(fBuffer.get(), kSize);
	if (n < 0)
		fError = (status_t)n;
	fPos = 0;
	fEnd = n > 0 ? (size_t)n : 0;
	return fEnd > 0;
}

bool Reader::read(uint8* dst, size_t size)
{
	size_t taken = std::min(size, fEnd - fPos);
	std::memcpy(dst, fBuffer.get() + fPos, taken);
	fPos += taken;
	dst += taken;
	size -= taken;
	// Large pieces go straight to their place; small ones through the buffer.
	while (size >= kSize) {
		ssize_t n = fIn->Read(dst, size);
		if (n <= 0) {
			if (n < 0)
				fError = (status_t)n;
			return false;
		}
		dst += n;
		size -= (size_t)n;
	}
	while (size > 0) {
		if (!fill())
			return false;
		taken = std::min(size, fEnd);
		std::memcpy(dst, fBuffer.get(), taken);
		fPos = taken;
		dst += taken;
		size -= taken;
	}
	return true;
}

bool Reader::remaining(int64* bytes) const
{
	off_t size = 0;
	off_t position = fIn->Position();
	if (position < 0 || fIn->GetSize(&size) != B_OK || size < position)
		return false;
	*bytes = (int64)(size - position) + (int64)(fEnd - fPos);
	return true;
}

// #pragma mark - Headers

enum Tuple {
	kBlackAndWhite,
	kGrey,
	kRgb,
	kBlackAndWhiteAlpha,
	kGreyAlpha,
	kRgbAlpha,
};

struct TupleName {
	const char* name;
	Tuple tuple;
	uint32 depth;
	const char* layout;  // as --identify says it
};

const TupleName kTuples[] = {
	{"BLACKANDWHITE", kBlackAndWhite, 1, "black and white"},
	{"GRAYSCALE", kGrey, 1, "grey"},
	{"RGB", kRgb, 3, "RGB"},
	{"BLACKANDWHITE_ALPHA", kBlackAndWhiteAlpha, 2, "black and white and alpha"},
	{"GRAYSCALE_ALPHA", kGreyAlpha, 2, "grey and alpha"},
	{"RGB_ALPHA", kRgbAlpha, 4, "RGBA"},
};

const TupleName& tuple_name(Tuple tuple)
{
	return kTuples[tuple];
}

struct Header {
	char kind = 0;  // '1' to '7'
	uint32 width = 0, height = 0;
	uint32 maxval = 1;
	Tuple tuple = kGrey;

	bool plain() const { return kind <= '3'; }
	bool bits() const { return kind == '1' || kind == '4'; }
	uint32 depth() const { return tuple_name(tuple).depth; }
	uint32 sample_bytes() const { return maxval < 256 ? 1 : 2; }
	const char* name() const
	{
		switch (kind) {
			case '1': case '4': return "PBM";
			case '2': case '5': return "PGM";
			case '3': case '6': return "PPM";
			default: return "PAM";
		}
	}
};

// B_IO_ERROR after a read error, else B_ILLEGAL_DATA with "damaged PGM
// image: why" and so on.
status_t fail_read(const Reader& reader, const Header& header, const std::string& why,
	std::string* reason)
{
	if (reader.error() != B_OK) {
		*reason = "read error";
		return B_IO_ERROR;
	}
	*reason = std::string("damaged ") + header.name() + " image: " + why;
	return B_ILLEGAL_DATA;
}

const char kEndsTooSoon[] = "the file ends too soon";

inline bool is_space(int c)
{
	return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

inline bool is_digit(int c)
{
	return c >= '0' && c <= '9';
}

// Skips white space and comments; returns the next byte, not taken, or -1.
int skip_space(Reader& reader)
{
	for (;;) {
		int c = reader.peek();
		if (c == '#') {
			do
				c = reader.get();
			while (c != -1 && c != '\n' && c != '\r');
			continue;
		}
		if (c == -1 || !is_space(c))
			return c;
		reader.get();
	}
}

enum NumberResult { kNumber, kNoNumber, kTooLarge, kBadEnd };

// A decimal number after white space and comments, ending at white space,
// a comment or the end of the file. Values above `limit` are kTooLarge.
NumberResult read_number(Reader& reader, uint32 limit, uint32* value)
{
	int c = skip_space(reader);
	if (!is_digit(c))
		return kNoNumber;
	uint64 v = 0;
	while (is_digit(c = reader.peek())) {
		reader.get();
		v = std::min<uint64>(v * 10 + (uint64)(c - '0'), (uint64)limit + 1);
	}
	if (c != -1 && !is_space(c) && c != '#')
		return kBadEnd;
	if (v > limit)
		return kTooLarge;
	*value = (uint32)v;
	return kNumber;
}

status_t read_header_number(Reader& reader, const Header& header, const char* what,
	uint32 limit, uint32* value, std::string* reason)
{
	switch (read_number(reader, limit, value)) {
		case kNumber: return B_OK;
		case kTooLarge:
			return fail_read(reader, header, std::string(what) + " too large", reason);
		case kBadEnd:
			return fail_read(reader, header, std::string("bad ") + what, reason);
		default: {
			bool ended = reader.peek() == -1;
			return fail_read(reader, header,
				ended ? std::string(kEndsTooSoon) : std::string("no ") + what, reason);
		}
	}
}

status_t check_maxval(Reader& reader, const Header& header, std::string* reason)
{
	if (header.maxval == 0 || header.maxval > kMaxMaxval)
		return fail_read(reader, header,
			"bad maxval " + std::to_string(header.maxval) + " (1 to 65535)", reason);
	return B_OK;
}

// P1 to P6: width, height, and maxval but for PBM. A raw header ends with
// one byte of white space.
status_t read_pnm_header(Reader& reader, Header* header, std::string* reason)
{
	status_t status = read_header_number(reader, *header, "width", UINT32_MAX, &header->width,
		reason);
	if (status == B_OK)
		status = read_header_number(reader, *header, "height", UINT32_MAX, &header->height,
			reason);
	if (status == B_OK && !header->bits()) {
		status = read_header_number(reader, *header, "maxval", UINT32_MAX, &header->maxval,
			reason);
		if (status == B_OK)
			status = check_maxval(reader, *header, reason);
	}
	if (status != B_OK)
		return status;
	if (header->kind == '2' || header->kind == '5')
		header->tuple = kGrey;
	else if (header->kind == '3' || header->kind == '6')
		header->tuple = kRgb;
	else
		header->tuple = kBlackAndWhite;
	if (!header->plain()) {
		int c = reader.get();
		if (c == -1)
			return fail_read(reader, *header, kEndsTooSoon, reason);
		if (!is_space(c))
			return fail_read(reader, *header, "no white space after the header", reason);
	}
	return B_OK;
}

// Printable and short, for a message: a header's text is the file's.
std::string quoted(const std::string& text)
{
	std::string out = "'";
	for (size_t i = 0; i < text.size() && i < 40; i++)
		out += text[i] >= 0x20 && text[i] < 0x7f ? text[i] : '?';
	return out + (text.size() > 40 ? "...'" : "'");
}

// One line of a PAM header, without its newline.
bool read_line(Reader& reader, std::string* line, bool* too_long)
{
	line->clear();
	for (;;) {
		int c = reader.get();
		if (c == -1)
			return false;
		if (c == '\n')
			return true;
		if (line->size() >= kMaxPamLine) {
			*too_long = true;
			return false;
		}
		*line += (char)c;
	}
}

bool parse_field(const std::string& value, uint32* out)
{
	size_t i = 0;
	uint64 v = 0;
	while (i < value.size() && is_digit(value[i]) && v <= UINT32_MAX)
		v = v * 10 + (uint64)(value[i++] - '0');
	if (i == 0 || v > UINT32_MAX)
		return false;
	while (i < value.size() && is_space(value[i]))
		i++;
	*out = (uint32)v;
	return i == value.size();
}

// The tuple type, or the depth alone when a file names none.
status_t resolve_tuple(Reader& reader, const std::string& type, uint32 depth, Header* header,
	std::string* reason)
{
	if (type.empty()) {
		const Tuple by_depth[] = {kGrey, kGreyAlpha, kRgb, kRgbAlpha};
		if (depth < 1 || depth > 4) {
			*reason = "PAM images of depth " + std::to_string(depth)
				+ " without a tuple type are not supported";
			return B_NOT_SUPPORTED;
		}
		header->tuple = by_depth[depth - 1];
		return B_OK;
	}
	for (const TupleName& t : kTuples) {
		if (type != t.name)
			continue;
		if (depth != t.depth)
			return fail_read(reader, *header, "tuple type " + type + " with depth "
				+ std::to_string(depth), reason);
		header->tuple = t.tuple;
		return B_OK;
	}
	*reason = "PAM images of tuple type " + quoted(type) + " are not supported";
	return B_NOT_SUPPORTED;
}

status_t read_pam_header(Reader& reader, Header* header, std::string* reason)
{
	std::string line, type;
	bool too_long = false;
	// The rest of the magic's line: "P7 332" starts XV's thumbnails, which
	// are no PAM.
	if (!read_line(reader, &line, &too_long))
		return fail_read(reader, *header, too_long ? "header line too long" : kEndsTooSoon,
			reason);
	if (line.find_first_not_of(" \t\r") != std::string::npos
		&& line.substr(line.find_first_not_of(" \t\r"), 3) == "332") {
		*reason = "an XV thumbnail, not a PAM image";
		return B_NOT_SUPPORTED;
	}
	uint32 depth = 0;
	bool have[4] = {false, false, false, false};
	uint32* fields[4] = {&header->width, &header->height, &depth, &header->maxval};
	const char* names[4] = {"WIDTH", "HEIGHT", "DEPTH", "MAXVAL"};
	for (;;) {
		if (!read_line(reader, &line, &too_long))
			return fail_read(reader, *header,
				too_long ? "header line too long" : kEndsTooSoon, reason);
		size_t start = 0;
		while (start < line.size() && is_space(line[start]))
			start++;
		if (start == line.size() || line[start] == '#')
			continue;
		size_t end = start;
		while (end < line.size() && !is_space(line[end]))
			end++;
		std::string key = line.substr(start, end - start);
		while (end < line.size() && is_space(line[end]))
			end++;
		std::string value = line.substr(end);
		while (!value.empty() && is_space(value.back()))
			value.pop_back();
		if (key == "ENDHDR")
			break;
		if (key == "TUPLTYPE") {
			type += (type.empty() || value.empty() ? "" : " ") + value;
			continue;
		}
		int field = 0;
		while (field < 4 && key != names[field])
			field++;
		if (field == 4)
			return fail_read(reader, *header, "unknown header line " + quoted(key), reason);
		if (!parse_field(value, fields[field]))
			return fail_read(reader, *header, std::string("bad ") + names[field], reason);
		have[field] = true;
	}
	for (int field = 0; field < 4; field++)
		if (!have[field])
			return fail_read(reader, *header, std::string("no ") + names[field], reason);
	status_t status = check_maxval(reader, *header, reason);
	if (status != B_OK)
		return status;
	return resolve_tuple(reader, type, depth, header, reason);
}

// The magic, then the header of its kind.
status_t read_header(Reader& reader, Header* header, std::string* reason)
{
	uint8 magic[2];
	if (!reader.read(magic, 2) || magic[0] != 'P' || magic[1] < '1' || magic[1] > '7') {
		if (reader.error() != B_OK) {
			*reason = "read error";
			return B_IO_ERROR;
		}
		*reason = "not a PNM image";
		return B_ILLEGAL_DATA;
	}
	header->kind = (char)magic[1];
	if (header->kind == '7')
		return read_pam_header(reader, header, reason);
	return read_pnm_header(reader, header, reason);
}

// #pragma mark - Decoding

// The bitmap layout a header decodes to.
color_space decoded_space(const Header& header)
{
	switch (header.tuple) {
		case kBlackAndWhite: return header.maxval == 1 ? B_GRAY1 : B_GRAY8;
		case kGrey: return B_GRAY8;
		case kRgb: return B_RGB32;
		default: return B_RGBA32;
	}
}

// Turns 8-bit samples in the file's order into a bitmap row; NULL when the
// samples are the row (grey to B_GRAY8, bits to B_GRAY1).
RowKernel placer_for(const Header& header, color_space space)
{
	if (header.bits())
		return nullptr;
	switch (header.tuple) {
		case kBlackAndWhite: return space == B_GRAY1 ? bits_from_grey : nullptr;
		case kGrey: return nullptr;
		case kRgb: return bgrx_from_rgb;
		case kRgbAlpha: return bgra_from_rgba;
		default: return bgra_from_grey_alpha;
	}
}

// Rows are read and converted in pieces of this many pixels (a multiple of
// eight, so that a piece of bits starts on a byte): a very wide image needs
// no row-sized buffer besides the bitmap.
constexpr uint32 kPiecePixels = 8192;

// Where the samples come from, and what was wrong with them.
struct RowSource {
	Reader* reader;
	const Header* header;
	std::vector<uint8> scale;   // sample value to 8 bits, maxval + 1 entries
	std::vector<uint8> raw;     // a piece of 16-bit samples as read
	std::string why;
};

// Reads `count` samples (pixels for PBM) into 8-bit values at dst; false
// at the end of the file, on a read error, or with source.why.
typedef bool (*RowLoader)(RowSource& source, uint8* dst, uint32 count);

bool too_large_sample(RowSource& source, uint32 value)
{
	source.why = "sample " + std::to_string(value) + " exceeds maxval "
		+ std::to_string(source.header->maxval);
	return false;
}

// Raw bits, and raw bytes of maxval 255: the file's row is the row.
bool load_raw_bits(RowSource& source, uint8* dst, uint32 count)
{
	if (!source.reader->read(dst, (count + 7) / 8))
		return false;
	clear_tail_bits(dst, count);
	return true;
}

bool load_raw_bytes(RowSource& source, uint8* dst, uint32 count)
{
	return source.reader->read(dst, count);
}

bool load_scaled_bytes(RowSource& source, uint8* dst, uint32 count)
{
	if (!source.reader->read(dst, count))
		return false;
	uint8 top = 0;
	for (uint32 i = 0; i < count; i++)
		top = std::max(top, dst[i]);
	if (top > source.header->maxval)
		return too_large_sample(source, top);
	const uint8* scale = source.scale.data();
	for (uint32 i = 0; i < count; i++)
		dst[i] = scale[dst[i]];
	return true;
}

bool load_wide_samples(RowSource& source, uint8* dst, uint32 count)
{
	uint8* raw = source.raw.data();
	if (!source.reader->read(raw, (size_t)count * 2))
		return false;
	uint32 top = 0;
	for (uint32 i = 0; i < count; i++)
		top = std::max(top, (uint32)raw[2 * i] << 8 | raw[2 * i + 1]);
	if (top > source.header->maxval)
		return too_large_sample(source, top);
	const uint8* scale = source.scale.data();
	for (uint32 i = 0; i < count; i++)
		dst[i] = scale[(uint32)raw[2 * i] << 8 | raw[2 * i + 1]];
	return true;
}

bool load_plain_samples(RowSource& source, uint8* dst, uint32 count)
{
	const uint8* scale = source.scale.data();
	uint32 maxval = source.header->maxval;
	for (uint32 i = 0; i < count; i++) {
		uint32 value = 0;
		switch (read_number(*source.reader, maxval, &value)) {
			case kNumber:
				dst[i] = scale[value];
				break;
			case kTooLarge:
				source.why = "sample exceeds maxval " + std::to_string(maxval);
				return false;
			case kBadEnd:
				source.why = "bad sample";
				return false;
			default:
				if (source.reader->peek() != -1)
					source.why = "bad sample";
				return false;
		}
	}
	return true;
}

// Plain PBM: the digits 0 and 1, white space and comments between them
// optional.
bool load_plain_bits(RowSource& source, uint8* dst, uint32 count)
{
	std::memset(dst, 0, (count + 7) / 8);
	for (uint32 x = 0; x < count; x++) {
		int c = skip_space(*source.reader);
		if (c != '0' && c != '1') {
			if (c != -1)
				source.why = "bad pixel";
			return false;
		}
		source.reader->get();
		dst[x / 8] |= (uint8)((c - '0') << (7 - x % 8));
	}
	return true;
}

RowLoader loader_for(const Header& header)
{
	if (header.bits())
		return header.plain() ? load_plain_bits : load_raw_bits;
	if (header.plain())
		return load_plain_samples;
	if (header.sample_bytes() == 2)
		return load_wide_samples;
	return header.maxval == 255 ? load_raw_bytes : load_scaled_bytes;
}

// Every value up to maxval to 8 bits: 65535 keeps the high byte, any other
// maxval scales with rounding.
std::vector<uint8> scale_table(uint32 maxval)
{
	std::vector<uint8> scale(maxval + 1);
	for (uint32 v = 0; v <= maxval; v++)
		scale[v] = maxval == kMaxMaxval ? (uint8)(v >> 8)
			: (uint8)((v * 255 + maxval / 2) / maxval);
	return scale;
}

// The fewest bytes the samples can take: raw ones exactly, plain ones a
// digit each, and for numbers a separator between them.
int64 least_data_bytes(const Header& header)
{
	int64 samples = 0, row = 0, total = 0;
	if (!checked_mul(header.width, header.depth(), &samples))
		return INT64_MAX;
	if (header.plain())
		row = header.bits() ? samples : 2 * samples;
	else
		row = header.bits() ? (samples + 7) / 8 : samples * header.sample_bytes();
	if (!checked_mul(row, header.height, &total))
		return INT64_MAX;
	return header.plain() && !header.bits() ? total - 1 : total;
}

status_t decode_rows(Reader& reader, const Header& header, uint8* rows, uint32 row_bytes,
	color_space space, std::string* reason)
{
	RowSource source;
	source.reader = &reader;
	source.header = &header;
	RowLoader load = loader_for(header);
	RowKernel place = placer_for(header, space);
	uint32 depth = header.depth();
	uint32 pixel_bytes = bitmap_pixel_bytes(space);
	std::vector<uint8> samples;
	try {
		if (!header.bits())
			source.scale = scale_table(header.maxval);
		if (load == load_wide_samples)
			source.raw.resize((size_t)kPiecePixels * depth * 2);
		if (place != nullptr)
			samples.resize((size_t)kPiecePixels * depth);
	} catch (const std::bad_alloc&) {
		*reason = kTooLargeForMemory;
		return B_NO_MEMORY;
	}
	for (uint32 y = 0; y < header.height; y++) {
		uint8* row = rows + (size_t)y * row_bytes;
		for (uint32 x = 0; x < header.width; x += kPiecePixels) {
			uint32 count = std::min(kPiecePixels, header.width - x);
			uint8* at = pixel_bytes ? row + (size_t)x * pixel_bytes : row + x / 8;
			uint8* dst = place != nullptr ? samples.data() : at;
			if (!load(source, dst, header.bits() ? count : count * depth))
				return fail_read(reader, header,
					source.why.empty() ? kEndsTooSoon : source.why, reason);
			if (place != nullptr)
				place(dst, at, count);
		}
	}
	return B_OK;
}

// What decoding and identifying start with: the reader's buffer and the
// header.
status_t start_reading(Reader& reader, Header* header, std::string* reason)
{
	if (!reader.usable()) {
		*reason = kTooLargeForMemory;
		return B_NO_MEMORY;
	}
	return read_header(reader, header, reason);
}

status_t pnm_decode(BPositionIO* in, const DecodeOptions& options, Bitmap* out,
	std::string* reason)
{
	Reader reader(in);
	Header header;
	status_t status = start_reading(reader, &header, reason);
	if (status != B_OK)
		return status;
	if (header.width == 0 || header.height == 0)
		return fail_read(reader, header, "an image without pixels", reason);
	color_space space = decoded_space(header);
	uint8* rows = nullptr;
	uint32 row_bytes = 0;
	status = allocate_bitmap(header.width, header.height, space, out, &rows, &row_bytes,
		reason, conversion_bytes(options, header.width, header.height, space));
	// A large declared size in a short file is refused before a row is
	// read, where the stream knows its size; the bitmap is not touched.
	int64 available = 0;
	if (status == B_OK && reader.remaining(&available) && available < least_data_bytes(header))
		status = fail_read(reader, header, kEndsTooSoon, reason);
	if (status == B_OK)
		status = decode_rows(reader, header, rows, row_bytes, space, reason);
	if (status != B_OK)
		out->block.release();
	return status;
}

status_t pnm_identify(BPositionIO* in, ImageFacts* facts, std::string* reason)
{
	Reader reader(in);
	Header header;
	status_t status = start_reading(reader, &header, reason);
	if (status != B_OK)
		return status;
	facts->format = header.name();
	facts->width = header.width;
	facts->height = header.height;
	facts->depth = header.bits() ? 1 : (int)(header.depth() * header.sample_bytes() * 8);
	facts->layout = tuple_name(header.tuple).layout;
	facts->encoding = header.plain() ? "plain text" : "raw";
	if (!header.bits() && header.maxval != 255)
		facts->encoding += ", maxval " + std::to_string(header.maxval);
	facts->map_entries = 0;
	facts->alpha = header.tuple >= kBlackAndWhiteAlpha;
	return B_OK;
}

// A raw file of one of `kinds` whose samples are all there, as its header
// counts them. A plain one is never taken for whole: only reading every
// number would tell.
bool is_whole_of(BPositionIO* in, const char* kinds)
{
	if (in->Seek(0, SEEK_SET) != 0)
		return false;
	Reader reader(in);
	Header header;
	std::string reason;
	int64 available = 0;
	return start_reading(reader, &header, &reason) == B_OK && !header.plain()
		&& std::strchr(kinds, header.kind) != nullptr && header.width > 0 && header.height > 0
		&& reader.remaining(&available) && available >= least_data_bytes(header);
}

bool pnm_is_whole(BPositionIO* in)
{
	return is_whole_of(in, "456");
}

bool pam_is_whole(BPositionIO* in)
{
	return is_whole_of(in, "7");
}

// #pragma mark - Encoding

// A file kind and the kernel that packs a bitmap row into its row.
struct Target {
	char kind;       // '4', '5', '6' or '7'
	Tuple tuple;
	uint32 maxval;
	RowKernel pack;
	uint32 file_bits;  // a pixel's bits in the file
};

// Black and white: PBM's bits, or PAM's samples of maxval 1.
Target black_and_white(const BitmapView& image, bool pam)
{
	static const RowKernel kBits[3] = {bits_from_bits, bits_from_grey, bits_from_bgra};
	static const RowKernel kUnits[3] = {units_from_bits, units_from_grey, units_from_bgra};
	int from = image.space == B_GRAY1 ? 0 : image.space == B_GRAY8 ? 1 : 2;
	if (pam)
		return {'7', kBlackAndWhite, 1, kUnits[from], 8};
	return {'4', kBlackAndWhite, 1, kBits[from], 1};
}

Target grey(const BitmapView& image, bool pam)
{
	RowKernel pack = image.space == B_GRAY8 ? copy_bytes : grey_from_bgra;
	return {pam ? '7' : '5', kGrey, 255, pack, 8};
}

Target choose_pnm_target(const BitmapView& image)
{
	PixelNeeds needs = scan_pixel_needs(image);
	if (!needs.colour && !needs.grey_levels)
		return black_and_white(image, false);
	if (!needs.colour)
		return grey(image, false);
	return {'6', kRgb, 255, rgb_from_bgra, 24};
}

Target choose_pam_target(const BitmapView& image)
{
	PixelNeeds needs = scan_pixel_needs(image);
	if (!needs.alpha) {
		if (!needs.colour && !needs.grey_levels)
			return black_and_white(image, true);
		if (!needs.colour)
			return grey(image, true);
		return {'7', kRgb, 255, rgb_from_bgra, 24};
	}
	if (needs.colour)
		return {'7', kRgbAlpha, 255, rgba_from_bgra, 32};
	if (!needs.grey_levels && !needs.alpha_levels)
		return {'7', kBlackAndWhiteAlpha, 1, unit_pairs_from_bgra, 16};
	return {'7', kGreyAlpha, 255, grey_alpha_from_bgra, 16};
}

std::string header_text(const Target& target, const BitmapView& image)
{
	char text[160];
	if (target.kind == '7')
		std::snprintf(text, sizeof text,
			"P7\nWIDTH %u\nHEIGHT %u\nDEPTH %u\nMAXVAL %u\nTUPLTYPE %s\nENDHDR\n",
			(unsigned)image.width, (unsigned)image.height,
			(unsigned)tuple_name(target.tuple).depth, (unsigned)target.maxval,
			tuple_name(target.tuple).name);
	else if (target.kind == '4')
		std::snprintf(text, sizeof text, "P4\n%u %u\n", (unsigned)image.width,
			(unsigned)image.height);
	else
		std::snprintf(text, sizeof text, "P%c\n%u %u\n255\n", target.kind,
			(unsigned)image.width, (unsigned)image.height);
	return text;
}

status_t write_image(const Target& target, const BitmapView& image, BPositionIO* out,
	std::string* reason)
{
	std::string head = header_text(target, image);
	status_t status = write_bytes(out, head.data(), head.size(), reason);
	if (status != B_OK)
		return status;
	return write_packed_rows(image, target.pack, target.file_bits, out, reason);
}

status_t pnm_encode(const BitmapView& image, const EncodeOptions&, BPositionIO* out,
	std::string* reason)
{
	return write_image(choose_pnm_target(image), image, out, reason);
}

status_t pam_encode(const BitmapView& image, const EncodeOptions&, BPositionIO* out,
	std::string* reason)
{
	return write_image(choose_pam_target(image), image, out, reason);
}

// The magic, then white space or (for the three-field kinds) a comment.
bool sniff_magic(const uint8* head, size_t size, char first, char last)
{
	if (size < 3 || head[0] != 'P' || head[1] < first || head[1] > last)
		return false;
	return is_space(head[2]) || (head[1] != '7' && head[2] == '#');
}

bool pnm_sniff(const uint8* head, size_t size)
{
	return sniff_magic(head, size, '1', '6');
}

bool pam_sniff(const uint8* head, size_t size)
{
	return sniff_magic(head, size, '7', '7');
}

const char* const kPnmExtensions[] = {".pnm", ".pbm", ".pgm", ".ppm", nullptr};
const char* const kPamExtensions[] = {".pam", nullptr};

}  // namespace

const Codec kPnmCodec = {
	"pnm", kPnmExtensions, pnm_sniff, pnm_decode, pnm_identify, pnm_encode,
	takes_every_decoded_space, B_RGB32, nullptr, pnm_is_whole,
};

const Codec kPamCodec = {
	"pam", kPamExtensions, pam_sniff, pnm_decode, pnm_identify, pam_encode,
	takes_every_decoded_space, B_RGBA32, nullptr, pam_is_whole,
};
