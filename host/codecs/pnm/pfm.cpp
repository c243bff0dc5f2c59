// PFM, netpbm's floating-point format:
//
//   "PF" (RGB) or "Pf" (grey), white space, width, white space, height,
//   white space, the scale as a decimal number, one white-space byte, then
//   rows of 32-bit floats, bottom row first; a negative scale says the
//   floats are little-endian, a positive one big-endian.
//
// Read as ImageMagick reads it: each sample times the scale's magnitude,
// clipped to 0..1 and made one byte (level_from_unit). netpbm's pfmtopam
// agrees for the usual scale of 1 up to rounding, but divides by the
// scale's magnitude and does not clip. Written from 8-bit pixels as
// value / 255, little-endian, scale -1.0: grey as "Pf" when every pixel is
// grey, else "PF"; alpha is not kept.
#include "codecs/pnm/pnm.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "codecs/buffered_io.h"
#include "codecs/rows.h"

namespace {

// The longest header field: a width, a height or a scale.
constexpr size_t kMaxField = 64;
// Rows are written in pieces of about this many bytes.
constexpr size_t kWritePiece = 256 * 1024;

struct PfmHeader {
	uint32 channels = 3;  // 3 for PF, 1 for Pf
	uint32 width = 0, height = 0;
	double scale = -1;
	bool little() const { return scale < 0; }
};

inline bool is_space(int c)
{
	return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

status_t fail(BufferedReader&, const std::string& why, std::string* reason)
{
	*reason = "damaged PFM image: " + why;
	return B_ILLEGAL_DATA;
}

// One field after white space, and the one white-space byte that ends it
// (taken). *ended is set when the file ends first.
bool read_field(BufferedReader& in, std::string* field, bool* ended, ssize_t* error)
{
	field->clear();
	uint8 c = ' ';
	ssize_t n;
	while ((n = in.read(&c, 1)) == 1 && is_space(c)) {
	}
	while (n == 1 && !is_space(c)) {
		if (field->size() >= kMaxField)
			return false;
		*field += (char)c;
		n = in.read(&c, 1);
	}
	if (n < 0)
		*error = n;
	*ended = n == 0 && field->empty();
	return !field->empty() && n >= 0;
}

bool parse_size(const std::string& text, uint32* out)
{
	if (text.empty() || text.size() > 10)
		return false;
	uint64 v = 0;
	for (char c : text) {
		if (c < '0' || c > '9')
			return false;
		v = v * 10 + (uint64)(c - '0');
	}
	if (v == 0 || v > UINT32_MAX)
		return false;
	*out = (uint32)v;
	return true;
}

status_t read_pfm_header(BufferedReader& in, PfmHeader* header, std::string* reason)
{
	uint8 magic[2];
	ssize_t n = in.read(magic, 2);
	if (n < 0) {
		*reason = "read error";
		return B_IO_ERROR;
	}
	if (n != 2 || magic[0] != 'P' || (magic[1] != 'F' && magic[1] != 'f')) {
		*reason = "not a PFM image";
		return B_ILLEGAL_DATA;
	}
	header->channels = magic[1] == 'F' ? 3 : 1;
	const char* names[3] = {"width", "height", "scale"};
	std::string fields[3];
	for (int i = 0; i < 3; i++) {
		bool ended = false;
		ssize_t error = 0;
		if (!read_field(in, &fields[i], &ended, &error)) {
			if (error < 0) {
				*reason = "read error";
				return B_IO_ERROR;
			}
			return fail(in, ended ? std::string("the file ends too soon")
				: std::string("bad ") + names[i], reason);
		}
	}
	if (!parse_size(fields[0], &header->width))
		return fail(in, "bad width", reason);
	if (!parse_size(fields[1], &header->height))
		return fail(in, "bad height", reason);
	char* end = nullptr;
	header->scale = std::strtod(fields[2].c_str(), &end);
	if (end == fields[2].c_str() || *end != '\0' || !std::isfinite(header->scale)
		|| header->scale == 0)
		return fail(in, "bad scale", reason);
	return B_OK;
}

// #pragma mark - Decoding

// One file row of `count` samples to one byte each, times `gain`; `Swap`
// when the file's byte order is not the machine's.
typedef void (*FloatRow)(const uint8* raw, uint8* out, size_t count, float gain);

template <bool Swap>
void bytes_from_floats(const uint8* raw, uint8* out, size_t count, float gain)
{
	for (size_t i = 0; i < count; i++) {
		uint32 bits;
		std::memcpy(&bits, raw + 4 * i, 4);
		if (Swap)
			bits = __builtin_bswap32(bits);
		float v;
		std::memcpy(&v, &bits, 4);
		out[i] = level_from_unit(v * gain);
	}
}

bool machine_little()
{
	uint16 one = 1;
	uint8 first;
	std::memcpy(&first, &one, 1);
	return first == 1;
}

status_t pfm_decode(BPositionIO* in, const DecodeOptions&, Bitmap* out, std::string* reason)
{
	BufferedReader reader(in);
	PfmHeader header;
	status_t status = read_pfm_header(reader, &header, reason);
	if (status != B_OK)
		return status;
	color_space space = header.channels == 3 ? B_RGB32 : B_GRAY8;
	size_t samples = (size_t)header.width * header.channels;
	uint8* rows = nullptr;
	uint32 row_bytes = 0;
	status = allocate_bitmap(header.width, header.height, space, out, &rows, &row_bytes,
		reason, (int64)samples * 5);
	if (status != B_OK)
		return status;
	std::vector<uint8> raw, levels;
	try {
		raw.resize(samples * 4);
		levels.resize(samples);
	} catch (const std::bad_alloc&) {
		out->block.release();
		*reason = kTooLargeForMemory;
		return B_NO_MEMORY;
	}
	FloatRow convert = header.little() == machine_little() ? bytes_from_floats<false>
		: bytes_from_floats<true>;
	RowKernel place = header.channels == 3 ? bgrx_from_rgb : copy_bytes;
	float gain = (float)std::fabs(header.scale);
	for (uint32 y = 0; y < header.height; y++) {
		ssize_t n = reader.read(raw.data(), raw.size());
		if (n != (ssize_t)raw.size()) {
			out->block.release();
			if (n < 0) {
				*reason = "read error";
				return B_IO_ERROR;
			}
			return fail(reader, "the file ends too soon", reason);
		}
		convert(raw.data(), levels.data(), samples, gain);
		place(levels.data(), rows + (size_t)(header.height - 1 - y) * row_bytes, header.width);
	}
	return B_OK;
}

status_t pfm_identify(BPositionIO* in, ImageFacts* facts, std::string* reason)
{
	BufferedReader reader(in);
	PfmHeader header;
	status_t status = read_pfm_header(reader, &header, reason);
	if (status != B_OK)
		return status;
	facts->format = "PFM";
	facts->width = header.width;
	facts->height = header.height;
	facts->depth = (int)(32 * header.channels);
	facts->layout = header.channels == 3 ? "RGB" : "grey";
	facts->encoding = header.little() ? "little-endian floats" : "big-endian floats";
	if (std::fabs(header.scale) != 1) {
		char scale[32];
		std::snprintf(scale, sizeof scale, ", scale %g", std::fabs(header.scale));
		facts->encoding += scale;
	}
	facts->map_entries = 0;
	facts->alpha = false;
	return B_OK;
}

// #pragma mark - Encoding

// Black and white bits to 0 and 255, as the other spaces' grey bytes.
void grey_from_bits(const uint8* src, uint8* dst, uint32 count)
{
	for (uint32 x = 0; x < count; x++)
		dst[x] = (src[x / 8] >> (7 - x % 8) & 1) ? 0 : 255;
}

status_t pfm_encode(const BitmapView& image, const EncodeOptions&, BPositionIO* out,
	std::string* reason)
{
	bool grey = image.space == B_GRAY1 || image.space == B_GRAY8
		|| !scan_pixel_needs(image).colour;
	uint32 channels = grey ? 1 : 3;
	RowKernel pack = !grey ? rgb_from_bgra
		: image.space == B_GRAY1 ? grey_from_bits
		: image.space == B_GRAY8 ? copy_bytes : grey_from_bgra;
	size_t samples = (size_t)image.width * channels;
	size_t row_size = samples * 4;
	size_t rows_a_piece = std::max<size_t>(1, kWritePiece / std::max<size_t>(row_size, 1));
	rows_a_piece = std::min<size_t>(rows_a_piece, image.height);
	std::vector<uint8> levels, piece;
	try {
		levels.resize(samples);
		piece.resize(row_size * rows_a_piece);
	} catch (const std::bad_alloc&) {
		*reason = kTooLargeForMemory;
		return B_NO_MEMORY;
	}
	float unit[256];
	for (int v = 0; v < 256; v++)
		unit[v] = (float)v / 255.0f;
	bool swap = !machine_little();

	char head[64];
	int length = std::snprintf(head, sizeof head, "P%c\n%u %u\n-1.0\n", grey ? 'f' : 'F',
		(unsigned)image.width, (unsigned)image.height);
	status_t status = write_bytes(out, head, (size_t)length, reason);
	size_t filled = 0;
	// Bottom row first.
	for (uint32 y = image.height; status == B_OK && y-- > 0;) {
		pack(image.pixels + (size_t)y * image.row_bytes, levels.data(), image.width);
		uint8* dst = piece.data() + filled * row_size;
		for (size_t i = 0; i < samples; i++) {
			uint32 bits;
			std::memcpy(&bits, &unit[levels[i]], 4);
			if (swap)
				bits = __builtin_bswap32(bits);
			std::memcpy(dst + 4 * i, &bits, 4);
		}
		if (++filled == rows_a_piece || y == 0) {
			status = write_bytes(out, piece.data(), filled * row_size, reason);
			filled = 0;
		}
	}
	return status;
}

bool pfm_sniff(const uint8* head, size_t size)
{
	return size >= 3 && head[0] == 'P' && (head[1] == 'F' || head[1] == 'f')
		&& is_space(head[2]);
}

const char* const kPfmExtensions[] = {".pfm", nullptr};

}  // namespace

const Codec kPfmCodec = {
	"pfm", kPfmExtensions, pfm_sniff, pfm_decode, pfm_identify, pfm_encode,
	takes_every_decoded_space, B_RGB32, nullptr,
};
