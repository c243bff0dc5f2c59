/*
 * Runs the converter through the shell for the host's tests and builds or decodes the images they
 * feed it. Each run composes one command line, hands it to the shell, then gathers the status and
 * the two capture files, so two runs must not share a folder at once. The image makers put headers
 * in front of rows exactly as given, without checking that they agree, while PNGs go through
 * libspng in memory.
 */
#include "host_test_images.h"

#include <cstdio>
#include <cstring>

#include <spng.h>

std::string tool_path()
{
	return build_dir() + "/quillon-translate";
}

namespace {

// The command line of a run, its output and errors caught in files of dir.
std::string tool_command(const TempDir& dir, const std::string& args,
	const std::string& settings_dir, const std::string& env = std::string())
{
	// Created on first use and kept until the process exits, so runs without their own settings
	// share this folder.
	static TempDir empty_settings;
	std::string settings = settings_dir.empty() ? empty_settings.path() : settings_dir;
	// Under a sanitizer a fault must not pass for the program's own exit
	// status 1.
	std::string sanitizers = "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}exitcode=86\" "
		"UBSAN_OPTIONS=\"${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}exitcode=86\" "
		"TSAN_OPTIONS=\"${TSAN_OPTIONS:+$TSAN_OPTIONS:}exitcode=86\" ";
	// env follows the sanitizer settings, so an ASAN_OPTIONS in it takes effect over the one set
	// here. args stay unquoted for the shell to split.
	return "cd '" + dir.path() + "' && " + sanitizers + env + " XDG_CONFIG_HOME='" + settings + "' '"
		+ tool_path() + "' " + args + " >'" + dir.file(".tool-out") + "' 2>'"
		+ dir.file(".tool-err") + "'";
}

// Needs the command to have finished. Removing both captures keeps them out of later runs and
// folder listings.
ToolRun collect(const TempDir& dir, int status)
{
	ToolRun run;
	run.status = status;
	read_text(dir.file(".tool-out"), &run.out);
	read_text(dir.file(".tool-err"), &run.err);
	std::remove(dir.file(".tool-out").c_str());
	std::remove(dir.file(".tool-err").c_str());
	return run;
}

}  // namespace

ToolRun run_tool(const TempDir& dir, const std::string& args, const std::string& settings_dir)
{
	return collect(dir, run_command(tool_command(dir, args, settings_dir)));
}

ToolRun run_tool_with(const TempDir& dir, const std::string& env, const std::string& args)
{
	return collect(dir, run_command(tool_command(dir, args, std::string(), env)));
}

ToolRun run_tool_limited(const TempDir& dir, int64_t bytes, const std::string& args,
	std::string* how, const std::string& before)
{
	std::string command = tool_command(dir, args, std::string());
	// The leading cd is cut off and put before the whole pipeline, giving "cd DIR && before |
	// settings tool args", so that both sides run in dir. The cut is at the first "&& ", so dir's
	// path must not contain one.
	if (!before.empty())
		command = "cd '" + dir.path() + "' && " + before + " | " + command.substr(command.find("&& ") + 3);
	return collect(dir, run_limited(bytes, "MALLOC_ARENA_MAX=2; export MALLOC_ARENA_MAX; "
		+ command, nullptr, how));
}

// The header is eight big-endian 32-bit fields, 32 bytes; its two lengths come from the vectors,
// not from width, height or depth.
Bytes make_ras(int width, int height, int depth, const Bytes& rows, int type, int maptype,
	const Bytes& map)
{
	Bytes out;
	for (uint32_t field : {0x59a66a95u, (uint32_t)width, (uint32_t)height, (uint32_t)depth,
			 (uint32_t)rows.size(), (uint32_t)type, (uint32_t)maptype, (uint32_t)map.size()})
		put_be32(out, field);
	out.insert(out.end(), map.begin(), map.end());
	out.insert(out.end(), rows.begin(), rows.end());
	return out;
}

Bytes pattern_ras24(int width, int height)
{
	// Rounds up to even: width 7 gives 21, then 22 bytes, and width 4 stays at 12. The pad byte
	// stays zero.
	int row_bytes = (width * 3 + 1) & ~1;
	Bytes rows((size_t)row_bytes * height, 0);
	for (int y = 0; y < height; y++) {
		for (int x = 0; x < width; x++) {
			uint8_t* p = &rows[(size_t)y * row_bytes + 3 * x];
			p[0] = (uint8_t)(x * 7 + y);       // blue
			p[1] = (uint8_t)(y * 13 + 5);      // green
			p[2] = (uint8_t)(x * y + 3 * x);   // red
		}
	}
	return make_ras(width, height, 24, rows);
}

Bytes make_bits(int width, int height, color_space space, uint32_t row_bytes, const Bytes& rows)
{
	Bytes out;
	put_be32(out, 0x62697473);
	put_be_float(out, 0.0f);
	put_be_float(out, 0.0f);
	// Bounds are inclusive, so a width of 7 is stored as a right edge of 6.
	put_be_float(out, (float)(width - 1));
	put_be_float(out, (float)(height - 1));
	put_be32(out, row_bytes);
	put_be32(out, (uint32_t)space);
	// Computed from row_bytes and height, whatever the size of rows.
	put_be32(out, row_bytes * (uint32_t)height);
	out.insert(out.end(), rows.begin(), rows.end());
	return out;
}

Bytes pattern_pixels(uint32_t width, uint32_t height, int channels, unsigned seed)
{
	Bytes raw((size_t)width * height * channels);
	uint32_t state = seed * 2654435761u + 1;
	for (size_t i = 0; i < raw.size(); i++) {
		state = state * 1664525u + 1013904223u;
		// The top byte is taken because the low bits of such a generator repeat after short
		// periods.
		raw[i] = (uint8_t)(state >> 24);
	}
	return raw;
}

bool write_png(const std::string& path, uint32_t width, uint32_t height, int color_type,
	int bit_depth, const Bytes& raw, const Bytes& plte, const Bytes& trns, bool interlaced)
{
	spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
	spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
	spng_ihdr ihdr = {width, height, (uint8_t)bit_depth, (uint8_t)color_type, 0, 0,
		(uint8_t)(interlaced ? 1 : 0)};
	int error = spng_set_ihdr(ctx, &ihdr);
	if (error == 0 && !plte.empty()) {
		spng_plte palette = {};
		// The palette has room for 256 entries, so plte may hold at most 768 bytes.
		palette.n_entries = (uint32_t)(plte.size() / 3);
		for (uint32_t i = 0; i < palette.n_entries; i++) {
			palette.entries[i].red = plte[3 * i];
			palette.entries[i].green = plte[3 * i + 1];
			palette.entries[i].blue = plte[3 * i + 2];
		}
		error = spng_set_plte(ctx, &palette);
	}
	if (error == 0 && !trns.empty()) {
		spng_trns t = {};
		if (color_type == SPNG_COLOR_TYPE_INDEXED) {
			t.n_type3_entries = (uint32_t)trns.size();
			std::memcpy(t.type3_alpha, trns.data(), trns.size());
		} else if (color_type == SPNG_COLOR_TYPE_GRAYSCALE) {
			// A key takes one byte per sample here: {10} for grey, {10, 20, 30} for RGB.
			t.gray = trns[0];
		} else {
			t.red = trns[0];
			t.green = trns[1];
			t.blue = trns[2];
		}
		error = spng_set_trns(ctx, &t);
	}
	if (error == 0)
		error = spng_encode_image(ctx, raw.data(), raw.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
	size_t size = 0;
	// The buffer now belongs to the caller: it outlives the context and is released with free().
	void* png = error == 0 ? spng_get_png_buffer(ctx, &size, &error) : nullptr;
	spng_ctx_free(ctx);
	if (png == nullptr)
		return false;
	Bytes bytes((uint8_t*)png, (uint8_t*)png + size);
	free(png);
	return write_file(path, bytes);
}

bool read_png(const std::string& path, PngImage* image)
{
	Bytes bytes;
	if (!read_file(path, &bytes))
		return false;
	spng_ctx* ctx = spng_ctx_new(0);
	// The context reads from bytes in place, so bytes must live until the context is freed.
	spng_set_png_buffer(ctx, bytes.data(), bytes.size());
	spng_ihdr ihdr;
	size_t size = 0;
	int error = spng_get_ihdr(ctx, &ihdr);
	if (error == 0)
		error = spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size);
	if (error == 0) {
		image->rgba.resize(size);
		error = spng_decode_image(ctx, image->rgba.data(), size, SPNG_FMT_RGBA8,
			SPNG_DECODE_TRNS);
	}
	spng_ctx_free(ctx);
	if (error != 0)
		return false;
	// Set only on success, and describing the file as stored, not the RGBA8 pixels; rgba may
	// already have been resized when decoding fails.
	image->width = ihdr.width;
	image->height = ihdr.height;
	image->color_type = ihdr.color_type;
	image->bit_depth = ihdr.bit_depth;
	return true;
}
