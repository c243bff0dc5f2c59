/*
 * Makes reproducible packed PNG rows from a seed and works out separately which RGBA pixels a
 * decoder should return for them. make_image fills a TestImage, whose source() feeds the rows to
 * write_png through write_to_memory, while rgba() unpacks the same rows with the header's palette
 * and tRNS. The resulting PNG can go to libspng in memory, or to Pillow and ImageMagick through
 * shell commands over a folder, and each result is comparable byte for byte with rgba().
 */
#include "png_test_images.h"

#include <cstring>
#include <random>

#include <spng.h>

namespace {

// Sample s of a packed row at `depth` bits.
unsigned sample_at(const uint8_t* row, size_t s, int depth)
{
	if (depth == 8)
		return row[s];
	// Samples fill a byte from its high bits down: at depth 2, sample 5 starts at bit 10, so byte
	// 1 is shifted right by 8 - 2 - 2 = 4 and masked with 3.
	size_t bit = s * (size_t)depth;
	return (unsigned)(row[bit / 8] >> (8 - depth - bit % 8)) & ((1u << depth) - 1);
}

void put_sample(uint8_t* row, size_t s, int depth, unsigned value)
{
	if (depth == 8) {
		row[s] = (uint8_t)value;
		return;
	}
	size_t bit = s * (size_t)depth;
	// ORs into the byte to keep its neighbours, so the row must start zeroed, each sample be
	// stored once, and value fit in depth bits.
	row[bit / 8] |= (uint8_t)(value << (8 - depth - bit % 8));
}

uint8_t widen(unsigned value, int depth)
{
	// The division is exact because 1, 3, 15 and 255 all divide 255: 4-bit 10 becomes 170, or
	// 0xAA, the same as repeating its bits.
	return (uint8_t)(value * 255 / ((1u << depth) - 1));
}

}  // namespace

png_row_source TestImage::source() const
{
	// The lambda holds a pointer to this image and copies nothing, so the image must outlive the
	// returned source.
	return [this](uint32 y, uint8* row) {
		std::memcpy(row, rows.data() + (size_t)y * row_bytes, row_bytes);
	};
}

Bytes TestImage::rgba() const
{
	const png_header& h = header;
	int n = png_channels(h.colour);
	const Bytes& t = h.transparency;
	Bytes out;
	out.reserve((size_t)h.width * h.height * 4);
	for (uint32_t y = 0; y < h.height; y++) {
		const uint8_t* row = rows.data() + (size_t)y * row_bytes;
		for (uint32_t x = 0; x < h.width; x++) {
			unsigned s[4];
			for (int c = 0; c < n; c++)
				s[c] = sample_at(row, (size_t)x * n + c, h.bit_depth);
			switch (h.colour) {
			case png_colour::palette: {
				const png_palette_entry& e = h.palette[s[0]];
				// A tRNS shorter than the palette leaves the remaining entries opaque.
				out.insert(out.end(),
					{e.red, e.green, e.blue, s[0] < t.size() ? t[s[0]] : (uint8_t)255});
				break;
			}
			case png_colour::grey: {
				uint8_t v = widen(s[0], h.bit_depth);
				// The big-endian key is compared with the stored sample, before widening; at 2
				// bits a key of 1 matches sample 1, not 85.
				bool clear = t.size() == 2 && (t[0] << 8 | t[1]) == (int)s[0];
				out.insert(out.end(), {v, v, v, clear ? (uint8_t)0 : (uint8_t)255});
				break;
			}
			case png_colour::rgb: {
				bool clear = t.size() == 6 && t[1] == s[0] && t[3] == s[1] && t[5] == s[2];
				out.insert(out.end(), {(uint8_t)s[0], (uint8_t)s[1], (uint8_t)s[2],
					clear ? (uint8_t)0 : (uint8_t)255});
				break;
			}
			case png_colour::grey_alpha:
				out.insert(out.end(), {(uint8_t)s[0], (uint8_t)s[0], (uint8_t)s[0], (uint8_t)s[1]});
				break;
			case png_colour::rgba:
				out.insert(out.end(), {(uint8_t)s[0], (uint8_t)s[1], (uint8_t)s[2], (uint8_t)s[3]});
				break;
			}
		}
	}
	return out;
}

std::vector<ImageKind> every_kind()
{
	std::vector<ImageKind> kinds;
	for (png_colour colour : {png_colour::grey, png_colour::palette})
		for (int depth : {1, 2, 4, 8})
			for (bool transparency : {false, true})
				kinds.push_back({colour, depth, transparency});
	kinds.push_back({png_colour::rgb, 8, false});
	kinds.push_back({png_colour::rgb, 8, true});
	kinds.push_back({png_colour::grey_alpha, 8, false});
	kinds.push_back({png_colour::rgba, 8, false});
	return kinds;
}

std::string kind_name(const ImageKind& kind)
{
	// Indexed by the numeric PNG colour type; 1 and 5 are not colour types, hence the
	// placeholders.
	static const char* const names[] = {"grey", "?", "rgb", "palette", "grey+alpha", "?", "rgba"};
	return std::string(names[(int)kind.colour]) + " " + std::to_string(kind.depth) + "-bit"
		+ (kind.transparency ? " with tRNS" : "");
}

TestImage make_image(const ImageKind& kind, uint32_t width, uint32_t height, uint32_t seed)
{
	TestImage image;
	png_header& h = image.header;
	h.width = width;
	h.height = height;
	h.bit_depth = kind.depth;
	h.colour = kind.colour;
	unsigned most = (1u << kind.depth) - 1;
	if (kind.colour == png_colour::palette) {
		for (unsigned i = 0; i <= most; i++)
			h.palette.push_back({(uint8_t)(i * 37), (uint8_t)(255 - i), (uint8_t)(i * 5 + 1)});
	}
	image.row_bytes = png_row_bytes(h);
	image.rows.assign(image.row_bytes * height, 0);
	std::mt19937 rng(seed);
	int n = png_channels(kind.colour);
	for (uint32_t y = 0; y < height; y++) {
		uint8_t* row = image.rows.data() + (size_t)y * image.row_bytes;
		for (uint32_t x = 0; x < width; x++) {
			for (int c = 0; c < n; c++) {
				unsigned v;
				// Picks a pattern by thirds of the width and moves it along every five rows: at
				// width 13, x = 5 gives 15 / 13 = 1, a ramp in rows 0 to 4 and flat in rows 5 to
				// 9.
				switch ((x * 3 / width + y / 5) % 3) {
				case 0:
					v = rng();
					break;
				case 1:
					v = x * (c + 1) + y * 3;
					break;
				default:
					// At 8-bit RGB this is 127, 128, 129, the very key that the transparency below
					// names.
					v = most / 2 + (unsigned)c;
				}
				put_sample(row, (size_t)x * n + c, kind.depth, v & most);
			}
		}
	}
	if (kind.transparency) {
		// The flat areas' colour, and for palettes a few entries.
		if (kind.colour == png_colour::palette)
			h.transparency = {0, 90, 255, 17};
		else if (kind.colour == png_colour::grey)
			h.transparency = {0, (uint8_t)(most / 2)};
		else
			h.transparency = {0, (uint8_t)(most / 2), 0, (uint8_t)(most / 2 + 1), 0,
				(uint8_t)(most / 2 + 2)};
		// A 1-bit palette has two entries, so the four alpha values are cut to two; the writer
		// refuses more alpha values than entries.
		if (h.transparency.size() > h.palette.size() && kind.colour == png_colour::palette)
			h.transparency.resize(h.palette.size());
	}
	return image;
}

status_t write_to_memory(const TestImage& image, const png_write_options& options, Bytes* png,
	std::string* reason)
{
	BMallocIO out;
	std::string why;
	// The stream's contents are handed over even when writing fails, so the status decides whether
	// they are a whole PNG.
	status_t status = write_png(&out, image.header, image.source(), options, &why);
	*png = contents_of(out);
	if (reason != nullptr)
		*reason = why;
	return status;
}

bool spng_rgba(const Bytes& png, Bytes* rgba, std::string* error)
{
	spng_ctx* ctx = spng_ctx_new(0);
	int result = spng_set_png_buffer(ctx, png.data(), png.size());
	size_t size = 0;
	if (result == 0)
		result = spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size);
	if (result == 0) {
		rgba->assign(size, 0);
		// Without SPNG_DECODE_TRNS libspng would leave tRNS out of the alpha.
		result = spng_decode_image(ctx, rgba->data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
	}
	spng_ctx_free(ctx);
	if (result != 0)
		*error = spng_strerror(result);
	return result == 0;
}

PeerDecoder pillow_decoder(const TempDir& folder)
{
	PeerDecoder peer = {"Pillow", ".pil", ""};
	if (run_command("/usr/bin/python3 -c 'from PIL import Image' 2>/dev/null") != 0)
		return peer;
	std::string script = folder.file("decode.py");
	std::string text =
		"import glob, sys\n"
		"from PIL import Image\n"
		"for name in glob.glob(sys.argv[1] + '/*.png'):\n"
		"    with Image.open(name) as im:\n"
		"        open(name[:-4] + '.pil', 'wb').write(im.convert('RGBA').tobytes())\n";
	// If the script can't be written the command stays empty, which callers take as Pillow not
	// being installed.
	if (write_text(script, text))
		peer.command = "/usr/bin/python3 '" + script + "' '" + folder.path() + "' 2>&1";
	return peer;
}

PeerDecoder imagemagick_decoder(const TempDir& folder)
{
	PeerDecoder peer = {"ImageMagick", ".im", ""};
	// The exit makes the first failed conversion fail the whole command; otherwise the loop would
	// return only the last file's status.
	if (have_program("convert-im6.q16"))
		peer.command = "cd '" + folder.path() + "' && for f in *.png; do convert-im6.q16 \"$f\" "
			"-depth 8 \"rgba:${f%.png}.im\" || exit 1; done 2>&1";
	return peer;
}
