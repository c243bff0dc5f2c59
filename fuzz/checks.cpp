/*
 * Runs the add-on's entry points, its run-length coder and its settings file on arbitrary bytes
 * and checks what comes out against rules restated here. The public checks return nullptr when no
 * rule broke, or when the input is too short to use, and otherwise a fixed text for the first
 * broken rule. A translate input is a short prefix, which becomes settings, output type and
 * extension message, followed by the image; the result is parsed field by field, then fed back to
 * Identify and Translate. Those calls see the global g_settings, which scoped_settings changes for
 * the length of one check.
 */
#include "checks.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include <Autolock.h>
#include <ByteOrder.h>
#include <DataIO.h>

#include "Quillon.h"
#include "colorspace.h"
#include "header.h"
#include "ras.h"
#include "rle.h"
#include "settings.h"
#include "settings_file.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// memcmp must not see a null pointer, which an empty vector may hold.
bool same_bytes(const uint8_t* a, const uint8_t* b, size_t size)
{
	return size == 0 || std::memcmp(a, b, size) == 0;
}

// Copies the content, so the result does not depend on the stream's life. A null buffer gives an
// empty vector without any arithmetic on the pointer.
Bytes stream_bytes(const BMallocIO& io)
{
	const uint8_t* p = static_cast<const uint8_t*>(io.Buffer());
	return p != nullptr ? Bytes(p, p + io.BufferLength()) : Bytes();
}

// The caller must have checked that offset + 4 bytes exist; nothing is checked here. memcpy is
// used because an offset into a byte vector need not be aligned for a uint32. The bytes 00 00 03
// 00 give 768.
uint32 be32_at(const Bytes& bytes, size_t offset)
{
	uint32 raw;
	std::memcpy(&raw, bytes.data() + offset, sizeof raw);
	return B_BENDIAN_TO_HOST_INT32(raw);
}

float be_float_at(const Bytes& bytes, size_t offset)
{
	float raw;
	std::memcpy(&raw, bytes.data() + offset, sizeof raw);
	return B_BENDIAN_TO_HOST_FLOAT(raw);
}

// #pragma mark - Identify

const uint32 kOutputTypes[] = {0, B_TRANSLATOR_BITMAP, RAS_TYPE_CODE, 'GIF '};

// The size is tested first, so memcmp never reads past a short input; fewer than four bytes count
// as not Sun Raster.
bool starts_with_ras_magic(const uint8_t* data, size_t size)
{
	static const uint8_t kMagic[4] = {0x59, 0xA6, 0x6A, 0x95};
	return size >= 4 && std::memcmp(data, kMagic, 4) == 0;
}

// The answer must describe the input's own kind, whatever output type was asked for. `before` is
// the pattern-filled copy made ahead of the call, so comparing the translator field with it shows
// whether Identify wrote there.
const char* check_answer(const translator_info& info, const translator_info& before, bool ras)
{
	if (info.group != B_TRANSLATOR_BITMAP)
		return "Identify: group is not 'bits'";
	if (info.type != (ras ? RAS_TYPE_CODE : (uint32)B_TRANSLATOR_BITMAP))
		return "Identify: type is not the stream's own kind";
	if (std::strcmp(info.name, ras ? QUILLON_RAS_NAME : QUILLON_BITS_NAME) != 0
		|| std::strcmp(info.MIME, ras ? QUILLON_RAS_MIME : QUILLON_BITS_MIME) != 0)
		return "Identify: name or MIME type of the wrong kind";
	if (info.translator != before.translator)
		return "Identify: the translator field changed";
	return nullptr;
}

// #pragma mark - Translate

const color_space kSpaces[] = {B_NO_COLOR_SPACE, B_GRAY1, B_GRAY8, B_RGB24, B_CMAP8, B_RGB16,
	B_RGB32, B_RGB15, B_RGB24_BIG, B_RGB16_BIG, B_RGB32_BIG, B_RGB15_BIG, B_RGBA32, B_RGBA15,
	B_RGBA32_BIG, B_RGBA15_BIG, B_CMY24, B_CMY32, B_CMYK32, B_CMYA32, (color_space)7,
	(color_space)0xFFFF, (color_space)0x10000, (color_space)-1, (color_space)0x7fffffff};
// Prefix bytes pick a space modulo this count: with 25 entries, byte 26 picks entry 1, B_GRAY1.
// Adding, removing or reordering entries therefore changes what existing inputs mean.
const size_t kSpaceCount = sizeof kSpaces / sizeof kSpaces[0];

// The settings a call is to see, put in place under the lock and put back
// afterwards.
class scoped_settings {
public:
	// The lock covers only the exchange of values, not the object's life. Two of these alive at
	// once on different threads would see and restore each other's values; nested ones work, as
	// they are undone in reverse order.
	scoped_settings(int32 space, bool rle)
	{
		BAutolock lock(g_settings_lock);
		fSpace = g_settings.color_space;
		fRle = g_settings.rle_compression;
		g_settings.color_space = space;
		g_settings.rle_compression = rle;
	}
	// Runs on every return path of the check that owns the object, so a broken rule does not leave
	// its settings behind for the next input.
	~scoped_settings()
	{
		BAutolock lock(g_settings_lock);
		g_settings.color_space = fSpace;
		g_settings.rle_compression = fRle;
	}

private:
	int32 fSpace;
	bool fRle;
};

// The statuses of the failure table: the headers' refusal, the output
// buffer, the work blocks and short input. A memory stream's writes never
// fail, so no stream status can arise.
bool is_translate_status(status_t status)
{
	// B_BAD_VALUE is left out on purpose: check_translate_call admits it only when a colour map
	// was sent.
	return status == B_OK || status == B_NO_TRANSLATOR || status == B_ERROR
		|| status == B_NO_MEMORY || status == B_IO_ERROR;
}

// Pad bytes belong to no pixel and are always 0.
bool pads_are_zero(const uint8_t* block, int rows, int rowbytes, int packed)
{
	// The block must hold rows x rowbytes bytes, which the callers establish first. With packed 9
	// and rowbytes 12, bytes 9 to 11 of each row are looked at; with the two equal, nothing is.
	// The index is computed in size_t because the product may exceed an int.
	for (int r = 0; r < rows; r++)
		for (int i = packed; i < rowbytes; i++)
			if (block[(size_t)r * (size_t)rowbytes + (size_t)i] != 0)
				return false;
	return true;
}

const char* check_bits_output(const Bytes& out, const image_header& in)
{
	if (out.size() < 32 || be32_at(out, 0) != B_TRANSLATOR_BITMAP)
		return "bits output: no bitmap header";
	// The bounds are inclusive, so right and bottom are one less than the size: a width of 10 is
	// stored as 9.0.
	if (be_float_at(out, 4) != 0.0f || be_float_at(out, 8) != 0.0f
		|| be_float_at(out, 12) != (float)(in.width - 1)
		|| be_float_at(out, 16) != (float)(in.height - 1))
		return "bits output: bounds do not match the input";
	color_space space = (color_space)be32_at(out, 24);
	// The space comes from the output itself, so it must be known to have a layout before the row
	// size is computed from it.
	if (!has_layout(space))
		return "bits output: a colour space without a layout";
	uint32 rowbytes = be32_at(out, 20);
	if (rowbytes != (uint32)calc_rowbytes(space, in.width))
		return "bits output: rowBytes is not the padded row size";
	// Multiplied in 64 bits, so that a product too large for the 32-bit dataSize field cannot wrap
	// and seem to match: 65536 x 65536 would become 0.
	uint64 block = (uint64)rowbytes * (uint64)in.height;
	if (be32_at(out, 28) != block || out.size() != 32 + block)
		return "bits output: dataSize or length wrong";
	if (!pads_are_zero(out.data() + 32, in.height, (int)rowbytes,
			packed_rowbytes(space, in.width)))
		return "bits output: pad bytes not 0";
	return nullptr;
}

// B_NO_COLOR_SPACE stands for a depth that is not accepted. At depth 8 only the map type tells
// mapped from grey; any other map type counts as grey here, and check_ras_output then insists that
// it is RMT_NONE.
color_space raster_output_space(uint32 depth, uint32 maptype)
{
	if (depth == 1)
		return B_GRAY1;
	if (depth == 8)
		return maptype == RMT_EQUAL_RGB ? B_CMAP8 : B_GRAY8;
	if (depth == 32)
		return B_RGBA32_BIG;
	return depth == 24 ? B_RGB24 : B_NO_COLOR_SPACE;
}

// 32-bit output is always plain type 3; every other depth type 1, or 2
// when encoded.
bool raster_output_type(color_space space, uint32 type)
{
	if (space == B_RGBA32_BIG)
		return type == RT_FORMAT_RGB;
	return type == RT_STANDARD || type == RT_BYTE_ENCODED;
}

const char* check_raster_data(const uint8_t* data, size_t size, bool encoded,
	color_space space, const image_header& in)
{
	// Raster rows take their size from calc_rowbytes2, not from the calc_rowbytes that bitmap
	// output is checked with.
	int rowbytes = calc_rowbytes2(space, in.width);
	size_t block = (size_t)rowbytes * (size_t)in.height;
	Bytes decoded;
	if (encoded) {
		decoded.resize(block);
		if (rle_decode_block(data, size, decoded.data(), block) != block)
			return "ras output: the encoded data does not fill the image";
		// From here on encoded and plain data are checked alike. `decoded` is declared outside the
		// branch because `data` now points into it.
		data = decoded.data();
	} else if (size != block) {
		return "ras output: plain data is not rows x height";
	}
	if (!pads_are_zero(data, in.height, rowbytes, packed_rowbytes(space, in.width)))
		return "ras output: pad bytes not 0";
	return nullptr;
}

// A B_CMAP8 bitmap sent with a colour map may write that map at its own
// length; every other mapped file carries 256 entries.
const char* check_ras_output(const Bytes& out, const image_header& in, uint32 key_maplength)
{
	// Every header read below relies on these 32 bytes being there.
	if (out.size() < 32 || be32_at(out, 0) != RAS_MAGIC)
		return "ras output: no Sun Raster header";
	if ((int32)be32_at(out, 4) != in.width || (int32)be32_at(out, 8) != in.height)
		return "ras output: size does not match the input";
	uint32 depth = be32_at(out, 12), type = be32_at(out, 20);
	uint32 maptype = be32_at(out, 24), maplength = be32_at(out, 28);
	color_space space = raster_output_space(depth, maptype);
	if (space == B_NO_COLOR_SPACE)
		return "ras output: depth not 1, 8, 24 or 32";
	if (!raster_output_type(space, type))
		return "ras output: type not 1 or 2, or not 3 at depth 32";
	bool mapped = space == B_CMAP8;
	// A key_maplength of 0 means that no map was sent with the call. With a map of 16 entries it
	// is 48, and then both 48 and the full 768 pass.
	bool own_length = mapped && key_maplength != 0 && maplength == key_maplength;
	if (maptype != (mapped ? RMT_EQUAL_RGB : RMT_NONE)
		|| (maplength != (mapped ? 768u : 0u) && !own_length))
		return "ras output: map fields wrong";
	size_t offset = 32 + maplength;
	// The first test must come first: with fewer than `offset` bytes the unsigned subtraction
	// would wrap, and the pointer passed on below would lie past the end.
	if (out.size() < offset || be32_at(out, 16) != out.size() - offset)
		return "ras output: length is not the data's size";
	return check_raster_data(out.data() + offset, out.size() - offset, type == RT_BYTE_ENCODED,
		space, in);
}

// A success must be a stream that this add-on recognises and reads whole;
// reading it back may only run into the memory ceiling.
const char* check_reads_back(const Bytes& out, uint32 type)
{
	BMemoryIO identify(static_cast<const void*>(out.data()), out.size());
	translator_info info;
	if (Identify(&identify, nullptr, nullptr, &info, B_TRANSLATOR_BITMAP) != B_OK)
		return "output: Identify refuses it";
	if (info.type != type)
		return "output: Identify calls it the other kind";
	// An explicit request, so that the call's own colour-space setting
	// (which may name a space without a layout) plays no part.
	BMessage request;
	request.AddInt32(B_TRANSLATOR_EXT_BITMAP_COLOR_SPACE, B_RGB32);
	// A new stream starts at position 0, wherever Identify left the other one. Only the status of
	// this second translation is checked, not what it writes to the sink.
	BMemoryIO again(static_cast<const void*>(out.data()), out.size());
	BMallocIO sink;
	status_t status = Translate(&again, nullptr, &request, B_TRANSLATOR_BITMAP, &sink);
	if (status != B_OK && status != B_NO_MEMORY && status != B_ERROR)
		return "output: Translate cannot read it back";
	return nullptr;
}

// Reads the input's header again to learn which size and space the output must match. `type` must
// already have passed through effective_type, since a 0 would match neither kind.
const char* check_output(const Bytes& out, uint32 type, const translate_call& call)
{
	image_header in;
	color_map map;
	BMemoryIO source(static_cast<const void*>(call.image), call.image_size);
	if (read_image_header(&source, &in, &map) != B_OK)
		return "Translate: B_OK on a header that cannot be read";
	// Three bytes per entry. It stays 0 unless the map was really passed and the input is a
	// B_CMAP8 bitmap, the one case in which a file may carry a map of another length.
	uint32 key_maplength = call.use_extension && !in.is_ras && in.space == B_CMAP8
		? 3 * (uint32)call.map_entries : 0;
	const char* broken = type == RAS_TYPE_CODE ? check_ras_output(out, in, key_maplength)
		: check_bits_output(out, in);
	return broken != nullptr ? broken : check_reads_back(out, type);
}

uint32 effective_type(uint32 type)
{
	return type == 0 ? (uint32)B_TRANSLATOR_BITMAP : type;
}

}  // namespace

// #pragma mark - Identify

const char* check_identify(const uint8_t* data, size_t size)
{
	bool ras = starts_with_ras_magic(data, size);
	for (uint32 type : kOutputTypes) {
		BMemoryIO in(static_cast<const void*>(data), size);
		translator_info info;
		// A recognisable fill, so that a refusal which still writes to the answer shows up in the
		// comparison with `before`.
		std::memset(&info, 0xA5, sizeof info);
		translator_info before = info;
		status_t status = Identify(&in, nullptr, nullptr, &info, type);
		bool handled = type != 'GIF ';
		if (!handled) {
			// An unknown output type must be refused without the stream having moved, so before
			// any of it was read.
			if (status != B_NO_TRANSLATOR || in.Position() != 0)
				return "Identify: an unknown output type was not refused at once";
			continue;
		}
		if (status != B_OK && status != B_NO_TRANSLATOR)
			return "Identify: a status other than B_OK or B_NO_TRANSLATOR";
		if (status != B_OK) {
			if (std::memcmp(&info, &before, sizeof info) != 0)
				return "Identify: a refusal changed the answer";
			continue;
		}
		if (const char* broken = check_answer(info, before, ras))
			return broken;
	}
	return nullptr;
}

// #pragma mark - Translate

const color_space* translate_spaces(size_t* count)
{
	*count = kSpaceCount;
	// An entry's index in this list is what encode_translate_prefix takes for a space, not the
	// space's value.
	return kSpaces;
}

// Byte 0 holds the flags: the low two bits index the four output types, 4 passes the extension, 8
// adds the RLE key with 16 as its value, 32 adds entries of the wrong type, 64 is the RLE setting
// and 128 adds a colour map. Byte 1 picks the requested space, byte 2 the space in the settings;
// both also shape the map. False means that the input is shorter than the prefix, and the call is
// then untouched.
bool decode_translate_call(const uint8_t* data, size_t size, translate_call* call)
{
	if (size < TRANSLATE_PREFIX_SIZE)
		return false;
	uint8 flags = data[0];
	call->type = kOutputTypes[flags & 3];
	call->use_extension = (flags & 4) != 0;
	call->extension.MakeEmpty();
	call->extension.AddInt32(B_TRANSLATOR_EXT_BITMAP_COLOR_SPACE, kSpaces[data[1] % kSpaceCount]);
	if (flags & 8)
		call->extension.AddBool(RAS_KEY_RLE, (flags & 16) != 0);
	if (flags & 32) {
		// A find of the wrong type finds nothing.
		call->extension.AddBool(B_TRANSLATOR_EXT_BITMAP_COLOR_SPACE, true);
		call->extension.AddInt32(RAS_KEY_RLE, 1);
	}
	// A colour map of 1 to 256 entries for a B_CMAP8 bitmap, now and then
	// one byte too long.
	call->map_entries = 0;
	if (flags & 128) {
		// Byte 2 is the entry count less one, so 0 gives 1 entry and 255 gives 256. The top bit of
		// byte 1 adds the extra byte, which makes the length no multiple of three.
		call->map_entries = 1 + data[2];
		Bytes map(3 * (size_t)call->map_entries + (data[1] & 0x80 ? 1 : 0));
		// The content follows from the input alone, so a failing input fails again in the same
		// way. With byte 1 at 5 the map starts 5, 42, 79.
		for (size_t i = 0; i < map.size(); i++)
			map[i] = (uint8)(i * 37 + data[1]);
		call->extension.AddData(QUILLON_EXT_COLOR_MAP, B_RAW_TYPE, map.data(), map.size());
	}
	call->setting_space = kSpaces[data[2] % kSpaceCount];
	call->setting_rle = (flags & 64) != 0;
	// The image is not copied: the input bytes must outlive the call.
	call->image = data + TRANSLATE_PREFIX_SIZE;
	call->image_size = size - TRANSLATE_PREFIX_SIZE;
	return true;
}

// The reverse of decode_translate_call, except that flag 32 is never set. A negative rle_request
// leaves the key out, 0 asks for false, more for true. Type index 2 with the extension,
// rle_request 0 and setting_rle gives 2 + 4 + 8 + 64 = 0x4E. Byte 2 is shared: with map_entries
// above 0 (256 at most) setting_space is ignored, and the entry count decides the settings' space
// as well.
void encode_translate_prefix(uint8_t prefix[TRANSLATE_PREFIX_SIZE], int type_index,
	bool use_extension, int rle_request, int requested_space, int setting_space,
	bool setting_rle, int map_entries)
{
	uint8_t flags = (uint8_t)(type_index & 3);
	if (use_extension)
		flags |= 4;
	if (rle_request >= 0)
		flags |= (uint8_t)(8 | (rle_request > 0 ? 16 : 0));
	if (setting_rle)
		flags |= 64;
	if (map_entries > 0)
		flags |= 128;
	prefix[0] = flags;
	prefix[1] = (uint8_t)requested_space;
	prefix[2] = (uint8_t)(map_entries > 0 ? map_entries - 1 : setting_space);
}

const char* check_translate_call(const translate_call& call, status_t* result)
{
	// Lives until the return, so reading the output back in check_output still happens under these
	// settings.
	scoped_settings settings(call.setting_space, call.setting_rle);
	BMessage* extension = call.use_extension ? const_cast<BMessage*>(&call.extension) : nullptr;

	// Identify gets a stream of its own, so that Translate starts at position 0 whatever the probe
	// has read.
	BMemoryIO probe(static_cast<const void*>(call.image), call.image_size);
	translator_info info;
	status_t identified = Identify(&probe, nullptr, nullptr, &info, call.type);

	BMemoryIO in(static_cast<const void*>(call.image), call.image_size);
	BMallocIO out;
	status_t status = Translate(&in, nullptr, extension, call.type, &out);
	Bytes written = stream_bytes(out);
	if (result != nullptr)
		*result = status;

	// A colour map sent with the image may be refused: too short for an
	// index, or malformed.
	bool map_refused = status == B_BAD_VALUE && call.use_extension && call.map_entries > 0;
	if (!is_translate_status(status) && !map_refused)
		return "Translate: a status outside the failure table";
	// This binds one way only: what Identify refuses, Translate must refuse with the same status,
	// but an input that Identify accepts may still fail in Translate, on short data for one.
	if (identified != B_OK && status != identified)
		return "Translate: a header Identify refuses gave another status";
	// A failure must leave the output stream empty, so a caller never has part of an image to
	// clear away.
	if (status != B_OK)
		return written.empty() ? nullptr : "Translate: output written on failure";
	return check_output(written, effective_type(call.type), call);
}

const char* check_translate(const uint8_t* data, size_t size)
{
	translate_call call;
	if (!decode_translate_call(data, size, &call))
		return nullptr;
	return check_translate_call(call);
}

// #pragma mark - Run-length coder

namespace {

// The encoder writes a subset of the tokens the decoder takes: never
// 80 FF v, never a run of 0x80, never a token cut off, and never two equal
// literals in a row (that is a run of two, written 80 01 v).
const char* check_encoder_tokens(const uint8_t* encoded, size_t size)
{
	// An int, so that -1 equals no byte value and the first literal always passes.
	int last_literal = -1;
	for (size_t i = 0; i < size;) {
		if (encoded[i] != 0x80) {
			if (encoded[i] == last_literal)
				return "rle: two equal literals where a run belongs";
			last_literal = encoded[i++];
			continue;
		}
		// Any escape token parts two literals: 41 80 00 41 is accepted, while 41 41 is not, as it
		// should have been 80 01 41.
		last_literal = -1;
		if (i + 1 >= size)
			return "rle: the encoding ends inside a token";
		if (encoded[i + 1] == 0) {
			i += 2;
			continue;
		}
		if (i + 2 >= size)
			return "rle: the encoding ends inside a run";
		// A count byte of FF would mean 256 copies, one more than the encoder's longest run, which
		// is written 80 FE v.
		if (encoded[i + 1] == 0xFF || encoded[i + 2] == 0x80)
			return "rle: a run the encoder never writes";
		i += 3;
	}
	return nullptr;
}

// ras_rle_decode reads all the encoded data from the stream's position.
const char* check_stream_decode(const uint8_t* data, size_t size, const Bytes& block,
	size_t produced)
{
	// The stream holds the whole input, its two size bytes included, and is moved past them. This
	// also shows that decoding starts at the stream's position rather than at 0.
	BMemoryIO stream(static_cast<const void*>(data), size);
	stream.Seek(2, SEEK_SET);
	Bytes out(block.size());
	unsigned int got = ras_rle_decode(&stream, out.data(), (unsigned int)out.size());
	if (got != produced || !same_bytes(out.data(), block.data(), produced))
		return "rle: the stream decoder and the block decoder disagree";
	if (stream.Position() != (off_t)size)
		return "rle: the stream decoder did not leave the stream at its end";
	return nullptr;
}

// The pipeline builds a block right behind room for its encoding and
// encodes it to the buffer's start.
const char* check_encode_in_front(const Bytes& block, const Bytes& encoded)
{
	size_t n = block.size();
	// The input lies in the middle third. After p input bytes at most 2p are written, while the
	// next input byte is at n + p, so the output cannot overtake the input: with n = 4, three
	// bytes read give 6 written at most, and the next read is at 7.
	Bytes buffer(3 * n);
	if (n > 0)
		std::memcpy(buffer.data() + n, block.data(), n);
	size_t size = rle_encode_block(buffer.data() + n, n, buffer.data());
	if (size != encoded.size() || !same_bytes(buffer.data(), encoded.data(), size))
		return "rle: encoding in front of the input differs";
	return nullptr;
}

const char* check_round_trip(const Bytes& block)
{
	// The worst case is a block of nothing but 0x80, each written as 80 00: three of them take 6
	// bytes.
	Bytes encoded(2 * block.size());
	size_t size = rle_encode_block(block.data(), block.size(), encoded.data());
	if (size > 2 * block.size())
		return "rle: the encoding is more than twice its input";
	// Cut to the real length, as check_encode_in_front takes the vector's size for the length of
	// the encoding.
	encoded.resize(size);
	if (const char* broken = check_encoder_tokens(encoded.data(), size))
		return broken;
	Bytes again(block.size());
	if (rle_decode_block(encoded.data(), size, again.data(), again.size()) != block.size()
		|| again != block)
		return "rle: the encoding does not decode to its input";
	return check_encode_in_front(block, encoded);
}

}  // namespace

const char* check_rle(const uint8_t* data, size_t size)
{
	if (size < 2)
		return nullptr;
	// The first two bytes are the size to ask for, high byte first: 01 02 asks for 258. It is at
	// most 65535, which keeps blocks small and fits the stream decoder's unsigned int.
	size_t wanted = (size_t)data[0] << 8 | data[1];
	// Exactly the room asked for, so that a write past it is caught.
	Bytes block(wanted);
	size_t produced = rle_decode_block(data + 2, size - 2, block.data(), wanted);
	if (produced > wanted)
		return "rle: the decoder produced more than asked";
	if (const char* broken = check_stream_decode(data, size, block, produced))
		return broken;
	// Only after the stream check, which needs the block at its full size as room for its own
	// decoding. The round trip then covers just the bytes that were decoded.
	block.resize(produced);
	return check_round_trip(block);
}

// #pragma mark - Settings file

namespace {

// Both loads in check_settings start from these values, so a field that reading leaves alone
// cannot make them differ.
const RASSettings kDefaults = {B_NO_COLOR_SPACE, B_ORIGIN, false, false};

// The reports go nowhere; which lines are reported is not checked here.
FILE* report_sink()
{
	// Opened at the first call and kept for the life of the process, so that repeated loads share
	// one handle.
	static FILE* sink = std::fopen("/dev/null", "w");
	return sink;
}

// False means only that the file could not be opened, and the settings are then untouched; lines
// that are rejected do not count as a failure.
bool load_from(const SettingsDir& dir, RASSettings* settings)
{
	FILE* file = open_settings_for_read(dir);
	if (file == nullptr)
		return false;
	read_settings(file, settings, report_sink());
	std::fclose(file);
	return true;
}

bool same_settings(const RASSettings& a, const RASSettings& b)
{
	// The position is compared as bytes because a NaN is unequal even to itself: two equal loads
	// would seem to differ. check_settings tests for such values separately.
	return a.color_space == b.color_space && a.rle_compression == b.rle_compression
		&& std::memcmp(&a.window_pos, &b.window_pos, sizeof a.window_pos) == 0;
}

bool write_whole(const std::string& path, const uint8_t* data, size_t size)
{
	FILE* file = std::fopen(path.c_str(), "wb");
	if (file == nullptr)
		return false;
	// An empty input skips fwrite, as its pointer may be null, and leaves an empty file. The file
	// is closed even after a short write, and the close counts too, since buffered bytes may fail
	// only then.
	bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
	return std::fclose(file) == 0 && written;
}

// What a save writes must read back as the same settings, window
// coordinates to the six digits that the file keeps.
const char* check_save_reads_back(const SettingsDir& dir, const RASSettings& loaded)
{
	if (!write_settings_file(dir, loaded))
		return "settings: the settings read cannot be saved";
	// Starts from values unlike the saved ones, the RLE flag inverted above all, so that a setting
	// missing from the saved file is not hidden by a matching start value.
	RASSettings again = {12345, BPoint(7, 7), !loaded.rle_compression, false};
	if (!load_from(dir, &again))
		return "settings: the saved file cannot be opened";
	char first[256], second[256];
	if (format_settings(loaded, first, sizeof first) == 0
		|| format_settings(again, second, sizeof second) == 0)
		return "settings: a loaded value cannot be formatted";
	// The positions are compared through their formatted text, since a coordinate with more digits
	// than the file keeps would not come back as the same float.
	if (again.color_space != loaded.color_space
		|| again.rle_compression != loaded.rle_compression || std::strcmp(first, second) != 0)
		return "settings: a saved file reads back differently";
	return nullptr;
}

}  // namespace

const char* check_settings(const uint8_t* data, size_t size, const std::string& dir)
{
	// The same folder seen in both roles, as the user's own and as the shared one.
	SettingsDir own{dir, false}, shared{dir, true};
	if (!write_whole(dir + "/" RAS_SETTINGS_FILE_NAME, data, size))
		return nullptr;  // the test's own folder failed, not the add-on
	RASSettings loaded = kDefaults, loaded_shared = kDefaults;
	if (!load_from(own, &loaded) || !load_from(shared, &loaded_shared))
		return "settings: the user's own regular file was not opened";
	if (!same_settings(loaded, loaded_shared))
		return "settings: the shared folder's load read differently";
	if (!std::isfinite(loaded.window_pos.x) || !std::isfinite(loaded.window_pos.y))
		return "settings: a window position off any screen";
	// Has to come last: the save goes to the same folder, and both loads above need the input's
	// bytes there.
	return check_save_reads_back(own, loaded);
}
