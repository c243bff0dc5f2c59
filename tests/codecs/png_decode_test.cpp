// Decoding PNG: the decoder's own path through the usual kinds (8-bit grey,
// grey and alpha, RGB, RGBA) against libspng's decoding of the same files,
// pixel for pixel and failure for failure; the rows handed out as they are
// read, in any pieces and order; and the filters' fast forms against the
// byte loop.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <spng.h>
#include <zlib.h>

#include "codec_test_support.h"
#include "codecs/png/png.h"
#include "codecs/png/png_decoder.h"
#include "helper_threads.h"
#include "image_block.h"
#include "png_test_images.h"
#include "codecs/png/png_unfilter.h"
#include "codecs/png/png_writer.h"

using png_decoding::PngDecoder;

namespace {

// #pragma mark - Filters

TEST(PngUnfilter, FastFormsGiveWhatTheByteLoopGives)
{
	for (uint32 bpp = 1; bpp <= 4; bpp++) {
		for (int filter = 0; filter <= 4; filter++) {
			for (uint32 width : {1u, 2u, 3u, 5u, 16u, 17u, 63u}) {
				size_t size = (size_t)width * bpp;
				Bytes above = random_bytes(size + kUnfilterSlack, 7 * width + bpp);
				Bytes row = random_bytes(size + kUnfilterSlack, 11 * width + filter);
				Bytes expected = row;
				ASSERT_TRUE(unfilter_row_portable(filter, bpp, above.data(), expected.data(), size));
				ASSERT_TRUE(unfilter_row(filter, bpp, above.data(), row.data(), size));
				EXPECT_EQ(Bytes(row.begin(), row.begin() + (long)size),
					Bytes(expected.begin(), expected.begin() + (long)size))
					<< "bpp " << bpp << " filter " << filter << " width " << width;
			}
		}
	}
	Bytes row(4 + kUnfilterSlack), above(4 + kUnfilterSlack);
	EXPECT_FALSE(unfilter_row(5, 4, above.data(), row.data(), 4));
	EXPECT_FALSE(unfilter_row_portable(5, 4, above.data(), row.data(), 4));
}

// #pragma mark - PNG files made here

// The encoder's side of a filter, one byte at a time.
uint8 predict(int filter, int a, int b, int c)
{
	switch (filter) {
		case 1: return (uint8)a;
		case 2: return (uint8)b;
		case 3: return (uint8)((a + b) / 2);
		case 4: {
			int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
			return (uint8)(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
		}
		default: return 0;
	}
}

struct PngFile {
	uint32 width, height;
	int colour;
	int channels;
	Bytes pixels;  // packed rows in the PNG's order
	Bytes file;
};

// The filtered rows, filter `filter` on every row, or (for -1) each of the
// five in turn.
Bytes filtered_rows(const PngFile& png, int filter)
{
	size_t row_size = (size_t)png.width * png.channels;
	Bytes out;
	for (uint32 y = 0; y < png.height; y++) {
		int f = filter >= 0 ? filter : (int)(y % 5);
		out.push_back((uint8)f);
		const uint8* row = png.pixels.data() + y * row_size;
		const uint8* above = y > 0 ? row - row_size : nullptr;
		for (size_t i = 0; i < row_size; i++) {
			int a = i >= (size_t)png.channels ? row[i - png.channels] : 0;
			int b = above ? above[i] : 0;
			int c = above && i >= (size_t)png.channels ? above[i - png.channels] : 0;
			out.push_back((uint8)(row[i] - predict(f, a, b, c)));
		}
	}
	return out;
}

// The signature, IHDR, the zlib stream cut into IDAT chunks of `piece`
// bytes (0: one chunk), IEND.
Bytes assemble(uint32 width, uint32 height, int colour, const Bytes& zdata, size_t piece)
{
	static const uint8 kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
	Bytes file(kSignature, kSignature + 8);
	Bytes ihdr;
	put_be32(ihdr, width);
	put_be32(ihdr, height);
	ihdr.insert(ihdr.end(), {8, (uint8)colour, 0, 0, 0});
	Bytes c = png_chunk("IHDR", ihdr);
	file.insert(file.end(), c.begin(), c.end());
	if (piece == 0)
		piece = zdata.size();
	for (size_t at = 0; at < zdata.size(); at += piece) {
		size_t n = std::min(piece, zdata.size() - at);
		c = png_chunk("IDAT", Bytes(zdata.begin() + (long)at, zdata.begin() + (long)(at + n)));
		file.insert(file.end(), c.begin(), c.end());
	}
	c = png_chunk("IEND", Bytes());
	file.insert(file.end(), c.begin(), c.end());
	return file;
}

Bytes compress(const Bytes& raw)
{
	uLongf size = compressBound((uLong)raw.size());
	Bytes out(size);
	EXPECT_EQ(compress2(out.data(), &size, raw.data(), (uLong)raw.size(), 6), Z_OK);
	out.resize(size);
	return out;
}

PngFile make_png(uint32 width, uint32 height, int colour, int filter, size_t piece,
	uint32 seed)
{
	PngFile png = {width, height, colour, png_channels((png_colour)colour), Bytes(), Bytes()};
	// Noise over ramps: each filter wins somewhere, and wraps modulo 256.
	png.pixels = random_bytes((size_t)width * height * png.channels, seed);
	for (size_t i = 0; i < png.pixels.size(); i += 3)
		png.pixels[i] = (uint8)(i / 5);
	png.file = assemble(width, height, colour, compress(filtered_rows(png, filter)), piece);
	return png;
}

// #pragma mark - libspng's own decoding, for reference

struct Reference {
	int error = 0;  // libspng's, 0 for none
	Bytes rgba;
};

// The rows through libspng's progressive decoding, as RGBA8: the image
// libspng gives, and the error it stops at.
Reference spng_reference(const Bytes& file)
{
	Reference ref;
	spng_ctx* ctx = spng_ctx_new(0);
	spng_set_png_buffer(ctx, file.data(), file.size());
	spng_ihdr ihdr;
	size_t size = 0;
	int error = spng_get_ihdr(ctx, &ihdr);
	if (error == 0)
		error = spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size);
	if (error == 0)
		error = spng_decode_image(ctx, nullptr, 0, SPNG_FMT_RGBA8,
			SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE);
	if (error == 0) {
		ref.rgba.assign(size, 0);
		size_t row = size / ihdr.height;
		for (uint32 y = 0; error == 0 && y < ihdr.height; y++) {
			error = spng_decode_row(ctx, ref.rgba.data() + y * row, row);
			if (error == SPNG_EOI && y + 1 == ihdr.height)
				error = 0;
		}
	}
	spng_ctx_free(ctx);
	ref.error = error;
	return ref;
}

// What the decoder says of libspng's error.
std::string reason_for(int error)
{
	if (error == SPNG_EOF || error == SPNG_IO_EOF)
		return "damaged PNG image: the file ends too soon";
	return std::string("damaged PNG image: ") + spng_strerror(error);
}

void expect_as_libspng(const Bytes& file, const std::string& what)
{
	Reference ref = spng_reference(file);
	Decoded ours = decode_with(kPngCodec, file);
	if (ref.error != 0) {
		EXPECT_NE(ours.status, B_OK) << what;
		EXPECT_EQ(ours.reason, reason_for(ref.error)) << what;
		return;
	}
	ASSERT_EQ(ours.status, B_OK) << what << ": " << ours.reason;
	EXPECT_EQ(ours.rgba, ref.rgba) << what;
}

// #pragma mark - Exact pixels

TEST(PngDecode, TheUsualKindsDecodeAsLibspngDecodesThem)
{
	const int kColours[] = {SPNG_COLOR_TYPE_GRAYSCALE, SPNG_COLOR_TYPE_GRAYSCALE_ALPHA,
		SPNG_COLOR_TYPE_TRUECOLOR, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA};
	uint32 seed = 1;
	for (int colour : kColours) {
		for (int filter = -1; filter <= 4; filter++) {
			for (uint32 width : {1u, 3u, 17u}) {
				for (size_t piece : {(size_t)0, (size_t)7}) {
					PngFile png = make_png(width, 5, colour, filter, piece, seed++);
					expect_as_libspng(png.file, "colour " + std::to_string(colour) + " filter "
						+ std::to_string(filter) + " width " + std::to_string(width)
						+ " piece " + std::to_string(piece));
				}
			}
		}
	}
}

// The image data as libspng takes it, faults and all: where it stops, and
// what it lets pass (a CRC it never reaches, what follows the last row).
TEST(PngDecode, DamagedImageDataFailsWhereLibspngFails)
{
	PngFile png = make_png(5, 3, SPNG_COLOR_TYPE_TRUECOLOR, -1, 0, 99);
	Bytes raw = filtered_rows(png, -1);
	Bytes z = compress(raw);
	auto file_of = [&](const Bytes& zdata, size_t piece = 0) {
		return assemble(5, 3, SPNG_COLOR_TYPE_TRUECOLOR, zdata, piece);
	};
	const size_t kIend = 12;
	ASSERT_GT(z.size(), 8u);
	Bytes bad_adler = z;
	bad_adler[z.size() - 1] ^= 1;
	Bytes junk = z;
	junk[3] ^= 0x55;
	Bytes bad_filter_rows = raw;
	bad_filter_rows[16] = 7;
	Bytes extra = raw;
	extra.insert(extra.end(), 20, 0);
	Bytes split = file_of(z, 5);
	Bytes bad_first_crc = split;
	bad_first_crc[33 + 8 + 5 + 3] ^= 1;  // the CRC of the first IDAT, of five bytes
	Bytes bad_last_crc = split;
	bad_last_crc[bad_last_crc.size() - kIend - 1] ^= 1;
	Bytes whole = file_of(z);
	Bytes text_between = split;
	Bytes text = png_chunk("tEXt", Bytes{'a', 0, 'b'});
	text_between.insert(text_between.begin() + 33 + 17, text.begin(), text.end());
	Bytes empty_first = whole;
	Bytes empty = png_chunk("IDAT", Bytes());
	empty_first.insert(empty_first.begin() + 33, empty.begin(), empty.end());
	const struct {
		const char* name;
		Bytes file;
	} cases[] = {
		{"the rows cut short", file_of(compress(Bytes(raw.begin(), raw.end() - 3)))},
		{"a wrong Adler-32", file_of(bad_adler)},
		{"no Adler-32", file_of(Bytes(z.begin(), z.end() - 4))},
		{"junk in the stream", file_of(junk)},
		{"a filter of 7", file_of(compress(bad_filter_rows))},
		{"more data than rows", file_of(compress(extra))},
		{"a second IDAT of junk", [&] {
			 Bytes f = whole;
			 Bytes more = png_chunk("IDAT", Bytes{'j', 'u', 'n', 'k'});
			 f.insert(f.end() - (long)kIend, more.begin(), more.end());
			 return f;
		 }()},
		{"no IEND", Bytes(whole.begin(), whole.end() - (long)kIend)},
		{"cut inside the data", Bytes(whole.begin(), whole.end() - (long)kIend - 10)},
		{"cut inside the second chunk's header", Bytes(split.begin(), split.begin() + 33 + 17 + 6)},
		{"the first chunk's CRC wrong", bad_first_crc},
		{"the last chunk's CRC wrong", bad_last_crc},
		{"a chunk between the IDATs", text_between},
		{"an empty IDAT first", empty_first},
		{"in chunks of five bytes", split},
	};
	int failing = 0;
	for (const auto& c : cases) {
		expect_as_libspng(c.file, c.name);
		failing += spng_reference(c.file).error != 0;
	}
	// Both sides of the line are there.
	EXPECT_GE(failing, 6);
	EXPECT_LE(failing, (int)(sizeof cases / sizeof cases[0]) - 5);
}

// The bitmap rows of a PNG through the decoder itself, and whether they
// came from the image data inflated whole.
struct DecoderRows {
	status_t status = B_ERROR;
	std::string reason;
	Bytes rows;
	bool whole = false;
};

DecoderRows rows_through_decoder(const Bytes& file)
{
	DecoderRows out;
	BMemoryIO in(file.data(), file.size());
	PngDecoder decoder(&in);
	out.status = decoder.start(&out.reason);
	if (out.status != B_OK)
		return out;
	size_t row_bytes = decoder.size().row_bytes;
	out.rows.assign(row_bytes * decoder.ihdr().height, 0);
	for (uint32 y = 0; y < decoder.ihdr().height && out.status == B_OK; y++)
		out.status = decoder.next_row(out.rows.data() + y * row_bytes, &out.reason);
	out.whole = decoder.inflated_whole();
	return out;
}

// Every kind the writer makes (png_test_images), in one IDAT chunk and in
// many, decodes to libspng's pixels; the usual kinds through the image
// data inflated whole, and to the same rows again when the memory for that
// cannot be had and zlib inflates it a row at a time.
TEST(PngDecode, TheWholeDataPathGivesLibspngsPixels)
{
	uint32_t seed = 40;
	for (const ImageKind& kind : every_kind()) {
		for (size_t chunk : {(size_t)0, (size_t)3000}) {
			TestImage image = make_image(kind, 150, 1500, seed++);
			png_write_options options;
			options.chunk_bytes = chunk;
			Bytes file;
			ASSERT_EQ(write_to_memory(image, options, &file), B_OK);
			std::string name = kind_name(kind) + (chunk ? ", many IDATs" : ", one IDAT");
			// 8-bit palette images too: their indices cross as they are.
			bool usual = kind.depth == 8 && !kind.transparency;

			Decoded ours = decode_with(kPngCodec, file);
			Reference ref = spng_reference(file);
			ASSERT_EQ(ref.error, 0) << name;
			ASSERT_EQ(ours.status, B_OK) << name << ": " << ours.reason;
			EXPECT_EQ(ours.rgba, ref.rgba) << name;
			// From a stream that can only be read, as a pipe: the data
			// gathered in a block that grows.
			Decoded piped = decode_sequentially(kPngCodec, file);
			ASSERT_EQ(piped.status, B_OK) << name << ": " << piped.reason;
			EXPECT_EQ(piped.rgba, ref.rgba) << name << ", piped";

			DecoderRows fed = rows_through_decoder(file);
			ASSERT_EQ(fed.status, B_OK) << name << ": " << fed.reason;
			EXPECT_EQ(fed.whole, usual) << name;
			// Room left for the row path, not for the rows inflated whole.
			const int64_t kBudget = 8 << 20;
			set_memory_budget_for_testing(kBudget);
			DecoderRows starved;
			{
				ImageBlock taken;
				ASSERT_TRUE(taken.allocate(kBudget - 250000 - memory_in_use()));
				starved = rows_through_decoder(file);
			}
			set_memory_budget_for_testing(0);
			ASSERT_EQ(starved.status, B_OK) << name << ": " << starved.reason;
			EXPECT_FALSE(starved.whole) << name;
			EXPECT_EQ(starved.rows, fed.rows) << name;
		}
	}
}

// The image data inflated in pieces on helpers (pieces made small here, so
// that a small image has many): libspng's pixels, and libspng's failures
// where the damage lies past rows already read; a reader that begins
// again after the first rows gets the same rows without a second inflate.
TEST(PngDecode, TheDataInPiecesGivesLibspngsPixelsAndFaults)
{
	set_helper_allowance_for_testing(4);
	png_decoding::set_inflate_piece_bytes_for_testing(4096);
	const uint32 kWidth = 300, kHeight = 400;
	PngFile png = make_png(kWidth, kHeight, SPNG_COLOR_TYPE_TRUECOLOR, -1, 0, 123);
	Bytes raw = filtered_rows(png, -1);
	Bytes z = compress(raw);
	ASSERT_GT(z.size(), 20u * 4096);
	auto file_of = [&](const Bytes& zdata, size_t piece = 0) {
		return assemble(kWidth, kHeight, SPNG_COLOR_TYPE_TRUECOLOR, zdata, piece);
	};
	Bytes junk = z;
	junk[z.size() * 2 / 3] ^= 0x55;
	Bytes bad_adler = z;
	bad_adler[z.size() - 2] ^= 4;
	Bytes bad_filter_rows = raw;
	bad_filter_rows[(raw.size() / (3 * kWidth + 1) - 9) * (3 * kWidth + 1)] = 7;
	Bytes extra = raw;
	extra.insert(extra.end(), 20, 0);
	const struct {
		const char* name;
		Bytes file;
	} cases[] = {
		{"whole", file_of(z)},
		{"in chunks of 1000 bytes", file_of(z, 1000)},
		{"junk two thirds in", file_of(junk)},
		{"a wrong Adler-32", file_of(bad_adler)},
		{"a filter of 7 near the end", file_of(compress(bad_filter_rows))},
		{"more data than rows", file_of(compress(extra))},
		{"the rows cut short", file_of(compress(Bytes(raw.begin(), raw.end() - 3)))},
		{"cut inside the data", [&] {
			 Bytes f = file_of(z, 1000);
			 f.resize(f.size() / 2);
			 return f;
		 }()},
	};
	for (const auto& c : cases)
		expect_as_libspng(c.file, c.name);

	Bytes file = file_of(z);
	DecoderRows all = rows_through_decoder(file);
	ASSERT_EQ(all.status, B_OK) << all.reason;
	EXPECT_TRUE(all.whole);
	BMemoryIO in(file.data(), file.size());
	PngDecoder decoder(&in);
	std::string reason;
	ASSERT_EQ(decoder.start(&reason), B_OK) << reason;
	size_t row_bytes = decoder.size().row_bytes;
	Bytes rows(row_bytes * kHeight);
	for (uint32 y = 0; y < 2; y++)
		ASSERT_EQ(decoder.next_row(rows.data() + y * row_bytes, &reason), B_OK) << reason;
	ASSERT_TRUE(decoder.rewind());
	for (uint32 y = 0; y < kHeight; y++)
		ASSERT_EQ(decoder.next_row(rows.data() + y * row_bytes, &reason), B_OK) << reason;
	EXPECT_EQ(rows, all.rows);
	// Past the first piece, the rows read are gone.
	EXPECT_FALSE(decoder.rewind());

	png_decoding::set_inflate_piece_bytes_for_testing(0);
	set_helper_allowance_for_testing(-1);
}

// Data far past what the rows can need (here 3 MiB of junk in IDAT chunks
// after the stream) is not gathered: zlib reads as far as the rows go, as
// libspng does, and the image is the same.
TEST(PngDecode, DataFarPastTheRowsIsNotGathered)
{
	TestImage image = make_image({png_colour::rgb, 8, false}, 40, 30, 7);
	Bytes file;
	ASSERT_EQ(write_to_memory(image, png_write_options(), &file), B_OK);
	const size_t kIend = 12;
	Bytes junk;
	for (int i = 0; i < 48; i++) {
		Bytes chunk = png_chunk("IDAT", random_bytes(64 << 10, 100 + i));
		junk.insert(junk.end(), chunk.begin(), chunk.end());
	}
	file.insert(file.end() - (long)kIend, junk.begin(), junk.end());
	DecoderRows rows = rows_through_decoder(file);
	ASSERT_EQ(rows.status, B_OK) << rows.reason;
	EXPECT_FALSE(rows.whole);
	expect_as_libspng(file, "3 MiB of junk after the stream");
}

// #pragma mark - Rows as they are read

struct Streamed {
	status_t status = B_ERROR;
	std::string reason;
	std::unique_ptr<DecodedStream> stream;
};

Streamed open_stream(BPositionIO* in)
{
	Streamed s;
	s.status = open_png_decoded(in, DecodeOptions(), &s.stream, &s.reason);
	return s;
}

// The whole stream, read in pieces of `piece` bytes.
Bytes read_in_pieces(BPositionIO* stream, size_t piece)
{
	Bytes out;
	Bytes buffer(piece);
	stream->Seek(0, SEEK_SET);
	for (;;) {
		ssize_t got = stream->Read(buffer.data(), piece);
		EXPECT_GE(got, 0);
		if (got <= 0)
			return out;
		out.insert(out.end(), buffer.begin(), buffer.begin() + got);
	}
}

TEST(PngDecode, TheStreamGivesTheBitmapInAnyPiecesAndOrder)
{
	const int kColours[] = {SPNG_COLOR_TYPE_GRAYSCALE, SPNG_COLOR_TYPE_TRUECOLOR,
		SPNG_COLOR_TYPE_TRUECOLOR_ALPHA};
	for (int colour : kColours) {
		SCOPED_TRACE(colour);
		PngFile png = make_png(13, 9, colour, -1, 0, 5);
		Decoded whole = decode_with(kPngCodec, png.file);
		ASSERT_EQ(whole.status, B_OK) << whole.reason;
		Bytes expected(whole.bitmap.block.data(), whole.bitmap.block.data() + whole.bitmap.size);

		BMemoryIO in(png.file.data(), png.file.size());
		Streamed s = open_stream(&in);
		ASSERT_EQ(s.status, B_OK) << s.reason;
		off_t size = 0;
		ASSERT_EQ(s.stream->GetSize(&size), B_OK);
		EXPECT_EQ((size_t)size, expected.size());
		for (size_t piece : {expected.size(), (size_t)7, (size_t)1, (size_t)4096})
			EXPECT_EQ(read_in_pieces(s.stream.get(), piece), expected) << "pieces of " << piece;

		// Rows from the last to the first: each goes back, and starts again.
		uint32 row_bytes = whole.view.row_bytes;
		for (int y = 8; y >= 0; y--) {
			Bytes row(row_bytes);
			off_t at = (off_t)kBitsHeaderSize + (off_t)y * row_bytes;
			ASSERT_EQ(s.stream->ReadAt(at, row.data(), row_bytes), (ssize_t)row_bytes) << y;
			EXPECT_EQ(row, Bytes(expected.begin() + at, expected.begin() + at + row_bytes)) << y;
		}
		EXPECT_TRUE(s.stream->failure().empty());
		// Past the end there is nothing.
		uint8 byte;
		EXPECT_EQ(s.stream->ReadAt(size, &byte, 1), 0);
	}
}

// An interlaced PNG, as libspng writes it.
Bytes interlaced_png(uint32 width, uint32 height, const Bytes& rgb)
{
	spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
	spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
	spng_ihdr ihdr = {width, height, 8, SPNG_COLOR_TYPE_TRUECOLOR, 0, 0, 1};
	int error = spng_set_ihdr(ctx, &ihdr);
	if (error == 0)
		error = spng_encode_image(ctx, rgb.data(), rgb.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
	size_t size = 0;
	void* png = error == 0 ? spng_get_png_buffer(ctx, &size, &error) : nullptr;
	spng_ctx_free(ctx);
	Bytes bytes(static_cast<uint8*>(png), static_cast<uint8*>(png) + size);
	free(png);
	return bytes;
}

// Interlaced files come pass by pass; the stream holds them decoded whole
// and gives the same bitmap.
TEST(PngDecode, AnInterlacedFileStreamsAsItDecodes)
{
	Bytes file = interlaced_png(11, 7, random_bytes(11 * 7 * 3, 3));
	ASSERT_FALSE(file.empty());
	EXPECT_EQ(file[28], 1) << "IHDR's interlace method";
	Decoded whole = decode_with(kPngCodec, file);
	ASSERT_EQ(whole.status, B_OK) << whole.reason;
	BMemoryIO in(file.data(), file.size());
	Streamed s = open_stream(&in);
	ASSERT_EQ(s.status, B_OK) << s.reason;
	EXPECT_EQ(read_in_pieces(s.stream.get(), 5),
		Bytes(whole.bitmap.block.data(), whole.bitmap.block.data() + whole.bitmap.size));
}

// A fault in the rows shows at the read that reaches it, and at every read
// after, with libspng's reason; the headers still read.
TEST(PngDecode, TheStreamFailsAtTheRowThatIsDamaged)
{
	PngFile png = make_png(6, 4, SPNG_COLOR_TYPE_TRUECOLOR, 1, 0, 8);
	Bytes raw = filtered_rows(png, 1);
	raw[(6 * 3 + 1) * 2] = 9;  // row 2's filter
	Bytes file = assemble(6, 4, SPNG_COLOR_TYPE_TRUECOLOR, compress(raw), 0);
	BMemoryIO in(file.data(), file.size());
	Streamed s = open_stream(&in);
	ASSERT_EQ(s.status, B_OK) << s.reason;
	Bytes buffer(kBitsHeaderSize + 2 * 24);
	EXPECT_EQ(s.stream->ReadAt(0, buffer.data(), buffer.size()), (ssize_t)buffer.size());
	EXPECT_EQ(s.stream->ReadAt((off_t)buffer.size(), buffer.data(), 24), B_ILLEGAL_DATA);
	EXPECT_EQ(s.stream->failure(), reason_for(SPNG_EFILTER));
	EXPECT_EQ(s.stream->ReadAt(0, buffer.data(), 1), B_ILLEGAL_DATA);
}

}  // namespace
