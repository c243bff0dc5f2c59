// Writes the fuzzers' seed inputs: small valid files of every kind, made
// with the add-on's own Translate from one test image, plus the Sun Raster
// variants it never writes (an image's own short map, a raw map, the RGB
// byte order, the old type, 32-bit files with alpha or padding, 1-bit
// files with maps), and settings files.
//
//   make_corpus DIR    writes DIR/identify, DIR/translate, DIR/rle,
//                      DIR/settings and DIR/host_png (the folders must
//                      exist)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <Autolock.h>
#include <ByteOrder.h>
#include <DataIO.h>
#include <Message.h>

#include <spng.h>

#include "Quillon.h"
#include "checks.h"
#include "colorspace.h"
#include "ras.h"
#include "rle.h"
#include "settings.h"
#include "settings_file.h"

namespace {

typedef std::vector<uint8_t> Bytes;

std::string g_root;

bool save(const std::string& folder, const std::string& name, const Bytes& bytes)
{
	std::string path = g_root + "/" + folder + "/" + name;
	FILE* file = std::fopen(path.c_str(), "wb");
	if (file == nullptr) {
		std::perror(path.c_str());
		return false;
	}
	bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
	return std::fclose(file) == 0 && ok;
}

void put_be32(Bytes& out, uint32 value)
{
	for (int shift = 24; shift >= 0; shift -= 8)
		out.push_back((uint8_t)(value >> shift));
}

void put_be_float(Bytes& out, float value)
{
	uint32 bits;
	std::memcpy(&bits, &value, sizeof bits);
	put_be32(out, bits);
}

// 13 x 6 pixels, odd so that every row size has pad bytes: a colour ramp,
// a flat row (a run longer than a row once encoded), a row of 0x80 bytes
// (the escape byte), alternating pixels, a grey ramp and a row of noise.
const int kWidth = 13, kHeight = 6;

Bytes source_pixels()
{
	Bytes pixels;
	unsigned seed = 12345;
	for (int y = 0; y < kHeight; y++) {
		for (int x = 0; x < kWidth; x++) {
			uint8_t b, g, r;
			switch (y) {
				case 0: b = (uint8_t)(x * 19); g = (uint8_t)(255 - x * 19); r = (uint8_t)(x * 7); break;
				case 1: b = 40; g = 90; r = 200; break;
				case 2: b = g = r = 0x80; break;
				case 3: b = g = r = (x & 1) ? 255 : 0; break;
				case 4: b = g = r = (uint8_t)(x * 20); break;
				default:
					seed = seed * 1103515245 + 12345;
					b = (uint8_t)(seed >> 16); g = (uint8_t)(seed >> 8); r = (uint8_t)(seed >> 24);
			}
			pixels.insert(pixels.end(), {b, g, r, 255});
		}
	}
	return pixels;
}

Bytes source_bitmap()
{
	Bytes out;
	put_be32(out, B_TRANSLATOR_BITMAP);
	put_be_float(out, 0.0f);
	put_be_float(out, 0.0f);
	put_be_float(out, kWidth - 1);
	put_be_float(out, kHeight - 1);
	put_be32(out, 4 * kWidth);
	put_be32(out, B_RGB32);
	put_be32(out, 4 * kWidth * kHeight);
	Bytes pixels = source_pixels();
	out.insert(out.end(), pixels.begin(), pixels.end());
	return out;
}

// The source through Translate, with every choice made explicit so that no
// user setting shapes the seeds.
bool translate(const Bytes& source, uint32 type, color_space space, bool rle, Bytes* result)
{
	BMessage extension;
	extension.AddInt32(B_TRANSLATOR_EXT_BITMAP_COLOR_SPACE, space);
	extension.AddBool(RAS_KEY_RLE, rle);
	BMemoryIO in(static_cast<const void*>(source.data()), source.size());
	BMallocIO out;
	status_t status = Translate(&in, nullptr, &extension, type, &out);
	if (status != B_OK) {
		std::fprintf(stderr, "make_corpus: Translate to %s failed: %d\n",
			find_layout(space)->name, (int)status);
		return false;
	}
	const uint8_t* p = static_cast<const uint8_t*>(out.Buffer());
	result->assign(p, p + out.BufferLength());
	return true;
}

struct seed_file {
	std::string name;
	Bytes bytes;
};

// A hand-made Sun Raster file of 8-bit indices or 24-bit pixels.
Bytes raster_file(uint32 depth, uint32 type, uint32 maptype, const Bytes& map,
	const Bytes& data)
{
	Bytes out;
	put_be32(out, RAS_MAGIC);
	put_be32(out, kWidth);
	put_be32(out, kHeight);
	put_be32(out, depth);
	put_be32(out, (uint32)data.size());
	put_be32(out, type);
	put_be32(out, maptype);
	put_be32(out, (uint32)map.size());
	out.insert(out.end(), map.begin(), map.end());
	out.insert(out.end(), data.begin(), data.end());
	return out;
}

// Indices 0 to 15 over rows of 14 bytes (13 pixels and a pad byte).
Bytes index_rows()
{
	Bytes data;
	for (int y = 0; y < kHeight; y++) {
		for (int x = 0; x < kWidth; x++)
			data.push_back((uint8_t)(y == 1 ? 7 : (x + y) % 16));
		data.push_back(0);
	}
	return data;
}

Bytes encoded(const Bytes& block)
{
	Bytes out(2 * block.size());
	out.resize(rle_encode_block(block.data(), block.size(), out.data()));
	return out;
}

// 32-bit files as other programs write them: alpha first (every value
// from transparent to opaque), then blue, green, red, or red, green, blue
// in type 3; and the older form, whose first bytes are all 0.
Bytes rows_32(bool rgb_order, bool padded)
{
	Bytes pixels = source_pixels(), rows;
	for (size_t i = 0; i < pixels.size(); i += 4) {
		const uint8_t* p = &pixels[i];
		uint8_t alpha = padded ? 0 : (uint8_t)(i % 3 == 0 ? 255 : i * 5);
		if (rgb_order)
			rows.insert(rows.end(), {alpha, p[2], p[1], p[0]});
		else
			rows.insert(rows.end(), {alpha, p[0], p[1], p[2]});
	}
	return rows;
}

void add_32bit(std::vector<seed_file>* files)
{
	files->push_back({"ras_32_plain.ras", raster_file(32, RT_STANDARD, RMT_NONE, {},
		rows_32(false, false))});
	files->push_back({"ras_32_rle.ras", raster_file(32, RT_BYTE_ENCODED, RMT_NONE, {},
		encoded(rows_32(false, false)))});
	files->push_back({"ras_32_rgb_order.ras", raster_file(32, RT_FORMAT_RGB, RMT_NONE, {},
		rows_32(true, false))});
	files->push_back({"ras_32_padded.ras", raster_file(32, RT_STANDARD, RMT_NONE, {},
		rows_32(false, true))});
	files->push_back({"ras_32_padded_rle.ras", raster_file(32, RT_BYTE_ENCODED, RMT_NONE, {},
		encoded(rows_32(true, true)))});
}

// 1-bit rows of 2 bytes (13 pixels and 3 pad bits) with a map of two
// entries: black and white (the inverse of a set bit's black), and colours.
void add_1bit_maps(std::vector<seed_file>* files)
{
	Bytes bits;
	for (int y = 0; y < kHeight; y++)
		bits.insert(bits.end(), {(uint8_t)(0x5A ^ (y * 37)), (uint8_t)((y * 0x48) & 0xF8)});
	const Bytes black_white = {0, 255, 0, 255, 0, 255};
	const Bytes colours = {200, 10, 40, 60, 10, 220};
	files->push_back({"ras_1_map_inverse.ras", raster_file(1, RT_STANDARD, RMT_EQUAL_RGB,
		black_white, bits)});
	files->push_back({"ras_1_map_colours.ras", raster_file(1, RT_STANDARD, RMT_EQUAL_RGB,
		colours, bits)});
	files->push_back({"ras_1_map_colours_rle.ras", raster_file(1, RT_BYTE_ENCODED,
		RMT_EQUAL_RGB, colours, encoded(bits))});
}

void add_hand_made(std::vector<seed_file>* files)
{
	Bytes map16;  // 16 reds, 16 greens, 16 blues
	for (int channel = 0; channel < 3; channel++)
		for (int i = 0; i < 16; i++)
			map16.push_back((uint8_t)(i * 16 + channel * 5));
	Bytes indices = index_rows();
	files->push_back({"ras_8_map16_plain.ras", raster_file(8, RT_STANDARD, RMT_EQUAL_RGB, map16,
		indices)});
	files->push_back({"ras_8_map16_rle.ras", raster_file(8, RT_BYTE_ENCODED, RMT_EQUAL_RGB,
		map16, encoded(indices))});
	// A raw map is read past and not used.
	files->push_back({"ras_8_rawmap.ras", raster_file(8, RT_STANDARD, RMT_RAW, map16, indices)});
	Bytes rgb;  // rows of 13 x 3 bytes and a pad byte, red first (type 3)
	Bytes pixels = source_pixels();
	for (int y = 0; y < kHeight; y++) {
		for (int x = 0; x < kWidth; x++) {
			const uint8_t* p = &pixels[(size_t)(y * kWidth + x) * 4];
			rgb.insert(rgb.end(), {p[2], p[1], p[0]});
		}
		rgb.push_back(0);
	}
	files->push_back({"ras_24_rgb_order.ras", raster_file(24, RT_FORMAT_RGB, RMT_NONE, {}, rgb)});
	files->push_back({"ras_24_old_type.ras", raster_file(24, RT_OLD, RMT_NONE, {}, rgb)});
	add_32bit(files);
	add_1bit_maps(files);
}

bool make_images(std::vector<seed_file>* files)
{
	Bytes source = source_bitmap();
	struct { color_space space; const char* name; } kRasterSpaces[] = {
		{B_GRAY1, "ras_1"}, {B_GRAY8, "ras_8_grey"}, {B_CMAP8, "ras_8_mapped"},
		{B_RGB24, "ras_24"}};
	for (const auto& raster : kRasterSpaces) {
		for (bool rle : {false, true}) {
			Bytes bytes;
			if (!translate(source, RAS_TYPE_CODE, raster.space, rle, &bytes))
				return false;
			files->push_back({std::string(raster.name) + (rle ? "_rle" : "_plain") + ".ras",
				bytes});
		}
	}
	size_t count;
	const color_space* spaces = translate_spaces(&count);
	for (size_t i = 0; i < count; i++) {
		const layout_info* layout = find_layout(spaces[i]);
		if (layout == nullptr)
			continue;
		Bytes bytes;
		if (!translate(source, B_TRANSLATOR_BITMAP, spaces[i], false, &bytes))
			return false;
		files->push_back({std::string("bits_") + layout->name + ".bits", bytes});
	}
	add_hand_made(files);
	return true;
}

// The index of a space in the harness's table.
int space_index(color_space space)
{
	size_t count;
	const color_space* spaces = translate_spaces(&count);
	for (size_t i = 0; i < count; i++)
		if (spaces[i] == space)
			return (int)i;
	return 0;
}

// Each image under a few calls: the defaults to each output type, an
// encoded palette request, and a bitmap request for another layout.
bool write_translate_seeds(const std::vector<seed_file>& files)
{
	struct call { int type; bool ext; int rle; color_space space; color_space setting; bool srle; };
	const call kCalls[] = {
		{1, false, -1, B_NO_COLOR_SPACE, B_NO_COLOR_SPACE, false},
		{2, false, -1, B_NO_COLOR_SPACE, B_NO_COLOR_SPACE, true},
		{2, true, 1, B_CMAP8, B_NO_COLOR_SPACE, false},
		{1, true, -1, B_RGB16_BIG, B_GRAY8, false},
		{0, false, -1, B_NO_COLOR_SPACE, B_CMYK32, false},
		{2, true, 1, B_RGBA32, B_NO_COLOR_SPACE, false},
	};
	// A palette bitmap also with a colour map of its own, to a file that
	// keeps its indices (plain and encoded) and to one of their colours:
	// 251 and 26 entries leave the setting at its first, no space.
	struct mapped_call { int rle; color_space space; int entries; };
	const mapped_call kMappedCalls[] = {
		{0, B_CMAP8, 251},
		{1, B_CMAP8, 26},
		{0, B_RGB24, 251},
	};
	for (const seed_file& file : files) {
		int n = (int)(sizeof kCalls / sizeof kCalls[0]);
		if (file.name.rfind("bits_cmap8", 0) != 0)
			continue;
		for (const mapped_call& c : kMappedCalls) {
			uint8_t prefix[TRANSLATE_PREFIX_SIZE];
			encode_translate_prefix(prefix, 2, true, c.rle, space_index(c.space), 0, false,
				c.entries);
			Bytes bytes(prefix, prefix + TRANSLATE_PREFIX_SIZE);
			bytes.insert(bytes.end(), file.bytes.begin(), file.bytes.end());
			char name[32];
			std::snprintf(name, sizeof name, "-%d", n++);
			std::string base = file.name.substr(0, file.name.rfind('.'));
			if (!save("translate", base + name, bytes))
				return false;
		}
	}
	for (const seed_file& file : files) {
		int n = 0;
		for (const call& c : kCalls) {
			uint8_t prefix[TRANSLATE_PREFIX_SIZE];
			encode_translate_prefix(prefix, c.type, c.ext, c.rle, space_index(c.space),
				space_index(c.setting), c.srle);
			Bytes bytes(prefix, prefix + TRANSLATE_PREFIX_SIZE);
			bytes.insert(bytes.end(), file.bytes.begin(), file.bytes.end());
			char name[32];
			std::snprintf(name, sizeof name, "-%d", n++);
			std::string base = file.name.substr(0, file.name.rfind('.'));
			if (!save("translate", base + name, bytes))
				return false;
		}
	}
	return true;
}

// The encoded data of every encoded Sun Raster seed, wanting its whole
// block, and a few token sequences at the decoder's corners.
bool write_rle_seeds(const std::vector<seed_file>& files)
{
	for (const seed_file& file : files) {
		if (file.name.find("_rle") == std::string::npos)
			continue;
		uint32 maplength = (uint32)file.bytes[28] << 24 | (uint32)file.bytes[29] << 16
			| (uint32)file.bytes[30] << 8 | file.bytes[31];
		uint32 maptype = file.bytes[27];
		size_t offset = 32 + (maptype == RMT_EQUAL_RGB ? maplength : 0);
		Bytes bytes = {0x04, 0x00};  // 1024 wanted: more than any seed's block
		bytes.insert(bytes.end(), file.bytes.begin() + (long)offset, file.bytes.end());
		if (!save("rle", file.name.substr(0, file.name.rfind('.')), bytes))
			return false;
	}
	const struct { const char* name; Bytes bytes; } kTokens[] = {
		{"escape_alone", {0x00, 0x0A, 0x80, 0x00}},
		{"run_of_256", {0x01, 0x2C, 0x80, 0xFF, 0x41}},
		{"run_of_escapes", {0x00, 0x0A, 0x80, 0x02, 0x80}},
		{"run_cut_at_n", {0x00, 0x64, 0x80, 0xFE, 0x41}},
		{"cut_escape", {0x00, 0x0A, 0x41, 0x80}},
		{"cut_run", {0x00, 0x0A, 0x41, 0x80, 0x05}},
		{"literals_past_n", {0x00, 0x02, 0x41, 0x42, 0x43}},
	};
	for (const auto& token : kTokens)
		if (!save("rle", token.name, token.bytes))
			return false;
	return true;
}

// PNG seeds of every colour type and depth the host decodes, from the
// source's pixels, made with libspng itself: the host's encoder writes a
// few of the kinds only.
struct png_seed {
	const char* name;
	int color_type;
	int depth;
	bool interlaced;
	bool trns;
};

// One sample of the source's pixel at (x, y) for channel c of the type,
// widened to the depth.
uint32 sample(const Bytes& pixels, int x, int y, int color_type, int c, int depth)
{
	const uint8_t* p = &pixels[(size_t)(y * kWidth + x) * 4];
	uint32 grey = (p[0] + p[1] + p[2]) / 3;
	uint32 v;
	if (color_type == SPNG_COLOR_TYPE_INDEXED)
		v = (uint32)((x + y * kWidth) % 16);
	else if (color_type == SPNG_COLOR_TYPE_GRAYSCALE || color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA)
		v = c == 0 ? grey : (uint32)(x * 20);
	else
		v = c < 3 ? p[2 - c] : (uint32)(255 - x * 19);
	if (color_type == SPNG_COLOR_TYPE_INDEXED)
		return v;
	if (depth < 8)
		return v >> (8 - depth);
	return depth == 16 ? v * 257 : v;
}

Bytes png_rows(const png_seed& seed, int channels)
{
	Bytes pixels = source_pixels();
	Bytes rows;
	for (int y = 0; y < kHeight; y++) {
		uint32 bits = 0;
		int held = 0;
		for (int x = 0; x < kWidth; x++) {
			for (int c = 0; c < channels; c++) {
				uint32 v = sample(pixels, x, y, seed.color_type, c, seed.depth);
				if (seed.depth == 16) {
					rows.insert(rows.end(), {(uint8_t)(v >> 8), (uint8_t)v});
					continue;
				}
				bits = bits << seed.depth | v;
				held += seed.depth;
				if (held == 8) {
					rows.push_back((uint8_t)bits);
					bits = 0;
					held = 0;
				}
			}
		}
		if (held > 0)
			rows.push_back((uint8_t)(bits << (8 - held)));
	}
	return rows;
}

bool encode_png_seed(const png_seed& seed, Bytes* out)
{
	int channels = seed.color_type == SPNG_COLOR_TYPE_TRUECOLOR ? 3
		: seed.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA ? 4
		: seed.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ? 2 : 1;
	Bytes rows = png_rows(seed, channels);
	spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
	spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
	spng_ihdr ihdr = {(uint32)kWidth, (uint32)kHeight, (uint8_t)seed.depth,
		(uint8_t)seed.color_type, 0, 0, (uint8_t)(seed.interlaced ? 1 : 0)};
	int error = spng_set_ihdr(ctx, &ihdr);
	if (error == 0 && seed.color_type == SPNG_COLOR_TYPE_INDEXED) {
		spng_plte plte = {};
		plte.n_entries = 16;
		for (uint32 i = 0; i < 16; i++)
			plte.entries[i] = {(uint8_t)(i * 16), (uint8_t)(255 - i * 16), (uint8_t)(i * 5), 0};
		error = spng_set_plte(ctx, &plte);
	}
	if (error == 0 && seed.trns) {
		spng_trns trns = {};
		trns.n_type3_entries = 4;
		for (int i = 0; i < 4; i++)
			trns.type3_alpha[i] = (uint8_t)(i * 60);
		trns.gray = 0;
		trns.red = trns.green = trns.blue = 0;
		error = spng_set_trns(ctx, &trns);
	}
	if (error == 0)
		error = spng_encode_image(ctx, rows.data(), rows.size(), SPNG_FMT_PNG,
			SPNG_ENCODE_FINALIZE);
	size_t size = 0;
	void* png = error == 0 ? spng_get_png_buffer(ctx, &size, &error) : nullptr;
	spng_ctx_free(ctx);
	if (png == nullptr) {
		std::fprintf(stderr, "make_corpus: PNG seed %s: %s\n", seed.name, spng_strerror(error));
		return false;
	}
	out->assign(static_cast<uint8_t*>(png), static_cast<uint8_t*>(png) + size);
	std::free(png);
	return true;
}

bool write_host_png_seeds()
{
	const png_seed kSeeds[] = {
		{"grey1", SPNG_COLOR_TYPE_GRAYSCALE, 1, false, false},
		{"grey4", SPNG_COLOR_TYPE_GRAYSCALE, 4, false, false},
		{"grey8", SPNG_COLOR_TYPE_GRAYSCALE, 8, false, false},
		{"grey8_trns", SPNG_COLOR_TYPE_GRAYSCALE, 8, false, true},
		{"grey16", SPNG_COLOR_TYPE_GRAYSCALE, 16, false, false},
		{"grey_alpha8", SPNG_COLOR_TYPE_GRAYSCALE_ALPHA, 8, false, false},
		{"rgb8", SPNG_COLOR_TYPE_TRUECOLOR, 8, false, false},
		{"rgb8_interlaced", SPNG_COLOR_TYPE_TRUECOLOR, 8, true, false},
		{"rgb16", SPNG_COLOR_TYPE_TRUECOLOR, 16, false, false},
		{"rgba8", SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8, false, false},
		{"rgba16_interlaced", SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 16, true, false},
		{"palette4", SPNG_COLOR_TYPE_INDEXED, 4, false, false},
		{"palette8_trns", SPNG_COLOR_TYPE_INDEXED, 8, false, true},
	};
	for (const png_seed& seed : kSeeds) {
		Bytes bytes;
		if (!encode_png_seed(seed, &bytes) || !save("host_png", std::string(seed.name) + ".png",
				bytes))
			return false;
	}
	return true;
}

Bytes text(const char* s)
{
	return Bytes(s, s + std::strlen(s));
}

bool write_settings_seeds()
{
	RASSettings saved = {B_CMAP8, BPoint(12.5f, 300.0f), true, true};
	char lines[256];
	size_t length = format_settings(saved, lines, sizeof lines);
	if (length == 0)
		return false;
	const struct { const char* name; Bytes bytes; } kFiles[] = {
		{"saved", Bytes(lines, lines + length)},
		{"spacing", text("   color_space   =   4\n\t# comment\n\nwindow_pos = 10, 20\n"
			"rle_compression=7\n")},
		{"bad_lines", text("Color_Space = 4\n= 3\n[section]\ncolor_space = four\n"
			"window_pos = 10 ,20\nwindow_pos = 10\nrle_compression = x\ncolor_space 4\n")},
		{"numbers", text("color_space = -7\ncolor_space = 2147483648\nwindow_pos = 1e30,-0\n"
			"window_pos = 1234567.5,0.000001\nrle_compression = -2147483648\n")},
		{"no_newline", text("color_space = 8")},
	};
	for (const auto& file : kFiles)
		if (!save("settings", file.name, file.bytes))
			return false;
	return true;
}

}  // namespace

int main(int argc, char** argv)
{
	if (argc != 2) {
		std::fprintf(stderr, "usage: make_corpus DIR\n");
		return 2;
	}
	g_root = argv[1];
	{
		BAutolock lock(g_settings_lock);
		g_settings.color_space = B_NO_COLOR_SPACE;
		g_settings.rle_compression = false;
	}
	std::vector<seed_file> files;
	if (!make_images(&files))
		return 1;
	for (const seed_file& file : files)
		if (!save("identify", file.name, file.bytes))
			return 1;
	if (!write_translate_seeds(files) || !write_rle_seeds(files) || !write_settings_seeds()
		|| !write_host_png_seeds())
		return 1;
	std::printf("make_corpus: %zu images\n", files.size());
	return 0;
}
