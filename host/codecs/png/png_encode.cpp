// The host's PNG encoder: the smallest PNG that keeps a bitmap's pixels
// exactly, written by the parallel writer (png_writer.h).
//
// One scan of the pixels finds what the image needs: whether some pixel is
// not grey, whether some is not opaque, which grey depths hold every level
// (1 bit: 0 and 255; 2 bits: multiples of 85; 4 bits: multiples of 17), and
// its colours while there are at most 256 of them. The output is then the
// form of fewest bits a pixel, a tie going to the form without a palette
// (it needs no PLTE chunk, and its rows can be filtered):
//
//   opaque grey          grey of 1, 2, 4 or 8 bits
//   grey with alpha      grey and alpha, 16 bits
//   opaque colour        RGB, 24 bits
//   colour with alpha    RGBA, 32 bits
//   256 colours or fewer palette indices of 1, 2, 4 or 8 bits, with a tRNS
//                        chunk when some colour is not opaque
//
// The palette's entries that are not opaque come first, so the tRNS chunk
// stops after the last of them; within each group entries go by red, green,
// blue and alpha, so that the bytes written depend on the pixels alone.
#include "codecs/png/png.h"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "codecs/png/png_writer.h"
#include "codecs/rows.h"

namespace {

// #pragma mark - Grey levels

// Per 8-bit level, the grey depths that cannot hold it exactly.
constexpr uint8 kNot1Bit = 1, kNot2Bits = 2, kNot4Bits = 4;

struct LevelMisses {
	uint8 of[256];
	LevelMisses() : of()
	{
		for (int v = 0; v < 256; v++)
			of[v] = (uint8)((v == 0 || v == 255 ? 0 : kNot1Bit) | (v % 85 == 0 ? 0 : kNot2Bits)
				| (v % 17 == 0 ? 0 : kNot4Bits));
	}
};

const LevelMisses kLevelMisses;

// The least grey depth that holds every level whose misses are OR-ed here.
// 1-bit levels are 2-bit levels, and those 4-bit levels, so the first depth
// that misses none holds them all.
int grey_depth(uint8 misses)
{
	return !(misses & kNot1Bit) ? 1 : !(misses & kNot2Bits) ? 2 : !(misses & kNot4Bits) ? 4 : 8;
}

// Indices of `count` palette entries fit in this many bits.
int index_depth(size_t count)
{
	return count <= 2 ? 1 : count <= 4 ? 2 : count <= 16 ? 4 : 8;
}

// #pragma mark - Colours

// A pixel of a 32-bit bitmap as one number: blue, green, red and alpha from
// the low byte up, the order the bytes lie in. B_RGB32's fourth byte is no
// alpha; it is read as opaque.
inline uint32 pixel_key(const uint8* p, uint32 opaque_mask)
{
	return ((uint32)p[0] | (uint32)p[1] << 8 | (uint32)p[2] << 16 | (uint32)p[3] << 24)
		| opaque_mask;
}

inline uint8 key_blue(uint32 key) { return (uint8)key; }
inline uint8 key_green(uint32 key) { return (uint8)(key >> 8); }
inline uint8 key_red(uint32 key) { return (uint8)(key >> 16); }
inline uint8 key_alpha(uint32 key) { return (uint8)(key >> 24); }

// The distinct colours of an image while there are at most 256, in an
// open-addressed table four times that size. Filled by the scan on one
// thread; after numbering it is only read, by the packers on any thread.
class ColourSet {
public:
	static constexpr size_t kMostColours = 256;

	ColourSet() { std::fill(std::begin(fSlot), std::end(fSlot), kEmpty); }

	// False when the colour would be the 257th.
	bool add(uint32 key)
	{
		size_t at = home(key);
		while (fSlot[at] != kEmpty) {
			if (fKeys[at] == key)
				return true;
			at = (at + 1) & (kSlots - 1);
		}
		if (fCount == kMostColours)
			return false;
		fKeys[at] = key;
		fSlot[at] = (uint16)fCount;
		fColours[fCount++] = key;
		return true;
	}

	size_t count() const { return fCount; }
	const uint32* colours() const { return fColours; }

	// Gives each colour its place in `order`, a permutation of colours().
	void number(const std::vector<uint32>& order)
	{
		for (size_t i = 0; i < order.size(); i++)
			fSlot[find(order[i])] = (uint16)i;
	}

	// The number of a colour the set holds.
	uint8 index_of(uint32 key) const { return (uint8)fSlot[find(key)]; }
	bool holds(uint32 key) const
	{
		size_t at = find(key);
		return fSlot[at] != kEmpty && fKeys[at] == key;
	}

private:
	static constexpr size_t kSlots = 4 * kMostColours;
	static constexpr uint16 kEmpty = 0xffff;

	static size_t home(uint32 key) { return (size_t)((key * 0x9e3779b1u) >> 22); }

	// The slot of a colour the set holds. Every pixel's colour went in
	// before any is looked up; should one not be there, the probe still
	// ends, at a slot inside the table (the first colour's home).
	size_t find(uint32 key) const
	{
		size_t at = home(key);
		for (size_t probes = 0; probes < kSlots; probes++, at = (at + 1) & (kSlots - 1))
			if (fSlot[at] != kEmpty && fKeys[at] == key)
				return at;
		return home(fColours[0]);
	}

	uint32 fKeys[kSlots] = {};
	uint16 fSlot[kSlots];
	uint32 fColours[kMostColours] = {};
	size_t fCount = 0;
};

// #pragma mark - The scan

struct Survey {
	bool colour = false;      // some pixel is not grey
	bool alpha = false;       // some pixel is not opaque
	uint8 misses = 0;         // grey depths some level does not fit (LevelMisses)
	bool few_colours = true;  // at most 256 colours, all in `colours`
};

// B_GRAY8: every level is a colour of its own, and there are at most 256,
// so the palette can only win while the levels are few. Once some level
// needs 8 bits and there are more than 16 levels, 8-bit grey is sure and the
// scan stops.
void survey_grey(const BitmapView& image, Survey* survey, ColourSet* colours)
{
	bool seen[256] = {};
	uint32 distinct = 0;
	uint8 misses = 0;
	for (uint32 y = 0; y < image.height; y++) {
		const uint8* p = image.pixels + (size_t)y * image.row_bytes;
		for (uint32 x = 0; x < image.width; x++) {
			misses |= kLevelMisses.of[p[x]];
			if (!seen[p[x]]) {
				seen[p[x]] = true;
				distinct++;
			}
		}
		if (misses == (kNot1Bit | kNot2Bits | kNot4Bits) && distinct > 16) {
			survey->few_colours = false;
			break;
		}
	}
	survey->misses = misses;
	for (uint32 v = 0; survey->few_colours && v < 256; v++)
		if (seen[v])
			colours->add(v * 0x010101u | 0xff000000u);
}

// 32-bit pixels, in one pass: while the colours still fit the set, each
// pixel that differs from the one before is counted in; once they do not,
// only the colour and alpha flags are left to find, and the scan stops as
// soon as both are known (the image is then RGB or RGBA, whatever follows).
void survey_bgra(const BitmapView& image, bool has_alpha, Survey* survey, ColourSet* colours)
{
	const uint32 opaque_mask = has_alpha ? 0 : 0xff000000u;
	uint32 colour = 0, alpha = 0, misses = 0;
	uint32 last = 0;
	bool first = true, fits = true;
	uint32 y = 0, x = 0;
	for (; fits && y < image.height; y++) {
		const uint8* row = image.pixels + (size_t)y * image.row_bytes;
		for (x = 0; x < image.width; x++) {
			uint32 key = pixel_key(row + 4 * x, opaque_mask);
			if (key == last && !first)
				continue;
			first = false;
			last = key;
			uint8 b = key_blue(key), g = key_green(key), r = key_red(key);
			colour |= (uint32)(b ^ g) | (uint32)(g ^ r);
			alpha |= key_alpha(key) ^ 0xffu;
			misses |= kLevelMisses.of[b] | kLevelMisses.of[g] | kLevelMisses.of[r];
			if (!colours->add(key)) {
				fits = false;
				break;
			}
		}
		if (!fits)
			break;
	}
	// More than 256 colours: grey levels no longer matter (an opaque grey
	// image has at most 256), and only the two flags are looked for.
	for (; !fits && y < image.height; y++) {
		const uint8* row = image.pixels + (size_t)y * image.row_bytes;
		for (; x < image.width; x++) {
			const uint8* p = row + 4 * x;
			colour |= (uint32)(p[0] ^ p[1]) | (uint32)(p[1] ^ p[2]);
			alpha |= (uint32)(p[3] ^ 0xffu) & ~(opaque_mask >> 24);
		}
		x = 0;
		if (colour != 0 && (alpha != 0 || !has_alpha))
			break;
	}
	survey->colour = colour != 0;
	survey->alpha = alpha != 0;
	survey->misses = (uint8)misses;
	survey->few_colours = fits;
}

// B_CMAP8: the colours are the map's entries that some pixel uses (two
// entries of one colour are one colour), surveyed as those colours' pixels
// would be. False when an index passes the map.
bool survey_cmap8(const BitmapView& image, Survey* survey, ColourSet* colours)
{
	bool used[256] = {};
	for (uint32 y = 0; y < image.height; y++) {
		const uint8* p = image.pixels + (size_t)y * image.row_bytes;
		for (uint32 x = 0; x < image.width; x++)
			used[p[x]] = true;
	}
	uint32 colour = 0, misses = 0;
	for (int i = 0; i < 256; i++) {
		if (!used[i])
			continue;
		if (i >= image.map->entries)
			return false;
		const uint8* c = image.map->rgb + 3 * i;
		colour |= (uint32)(c[0] ^ c[1]) | (uint32)(c[1] ^ c[2]);
		misses |= kLevelMisses.of[c[0]] | kLevelMisses.of[c[1]] | kLevelMisses.of[c[2]];
		colours->add((uint32)c[2] | (uint32)c[1] << 8 | (uint32)c[0] << 16 | 0xff000000u);
	}
	survey->colour = colour != 0;
	survey->misses = (uint8)misses;
	return true;
}

// #pragma mark - Packing rows

// Everything the packers read, built before the first row and not changed
// after, so that the writer's threads may pack any rows at once.
struct Packing {
	const BitmapView* image = nullptr;
	const ColourSet* colours = nullptr;
	uint8 grey_index[256] = {};  // palette index of each level (B_GRAY8 sources)
	uint8 map_index[256] = {};   // palette index of each map entry (B_CMAP8)
	uint8 map_level[256] = {};   // grey level of each map entry (B_CMAP8, grey)
	int depth = 8;
	void (*pack)(const Packing& packing, const uint8* src, uint8* dst) = nullptr;
};

// Values of `Depth` bits, `count` of them, packed from the high bit, the
// last byte padded with zero bits.
template <int Depth, typename Value>
void pack_values(uint32 count, uint8* dst, Value value)
{
	constexpr int kPerByte = 8 / Depth;
	uint32 x = 0;
	for (; x + kPerByte <= count; x += kPerByte) {
		uint32 byte = 0;
		for (int i = 0; i < kPerByte; i++)
			byte = byte << Depth | value(x + i);
		*dst++ = (uint8)byte;
	}
	if (x < count) {
		uint32 byte = 0;
		int used = 0;
		for (; x < count; x++, used++)
			byte = byte << Depth | value(x);
		*dst = (uint8)(byte << (Depth * (kPerByte - used)));
	}
}

// A level held exactly at `Depth` bits is the level's top bits.
template <int Depth>
void grey_from_grey8(const Packing& k, const uint8* src, uint8* dst)
{
	pack_values<Depth>(k.image->width, dst, [src](uint32 x) { return src[x] >> (8 - Depth); });
}

template <int Depth>
void grey_from_bgra32(const Packing& k, const uint8* src, uint8* dst)
{
	pack_values<Depth>(k.image->width, dst,
		[src](uint32 x) { return src[4 * x] >> (8 - Depth); });
}

// B_GRAY1 sets a bit for black; PNG's 1-bit grey sets it for white.
void grey1_from_gray1(const Packing& k, const uint8* src, uint8* dst)
{
	bits_from_inverted_bits(src, dst, k.image->width);
}

template <int Depth>
void palette_from_grey8(const Packing& k, const uint8* src, uint8* dst)
{
	const uint8* index = k.grey_index;
	pack_values<Depth>(k.image->width, dst, [src, index](uint32 x) { return index[src[x]]; });
}

template <int Depth>
void grey_from_cmap8(const Packing& k, const uint8* src, uint8* dst)
{
	const uint8* level = k.map_level;
	pack_values<Depth>(k.image->width, dst,
		[src, level](uint32 x) { return level[src[x]] >> (8 - Depth); });
}

template <int Depth>
void palette_from_cmap8(const Packing& k, const uint8* src, uint8* dst)
{
	const uint8* index = k.map_index;
	pack_values<Depth>(k.image->width, dst, [src, index](uint32 x) { return index[src[x]]; });
}

// The index of each pixel; a run of one colour is looked up once.
template <int Depth, bool HasAlpha>
void palette_from_bgra32(const Packing& k, const uint8* src, uint8* dst)
{
	const ColourSet& colours = *k.colours;
	const uint32 opaque_mask = HasAlpha ? 0 : 0xff000000u;
	uint32 last = pixel_key(src, opaque_mask);
	uint8 last_index = colours.index_of(last);
	pack_values<Depth>(k.image->width, dst, [&](uint32 x) {
		uint32 key = pixel_key(src + 4 * x, opaque_mask);
		if (key != last) {
			last = key;
			last_index = colours.index_of(key);
		}
		return last_index;
	});
}

// The 8-bit forms, by the shared row kernels.
template <RowKernel Kernel>
void by_kernel(const Packing& k, const uint8* src, uint8* dst)
{
	Kernel(src, dst, k.image->width);
}

typedef void (*PackFunc)(const Packing&, const uint8*, uint8*);

// Indexed by depth: 1, 2, 4, 8 at 0 to 3.
int depth_slot(int depth)
{
	return depth == 1 ? 0 : depth == 2 ? 1 : depth == 4 ? 2 : 3;
}

PackFunc grey_packer(color_space source, int depth)
{
	static const PackFunc kFromGrey8[4] = {grey_from_grey8<1>, grey_from_grey8<2>,
		grey_from_grey8<4>, by_kernel<copy_bytes>};
	static const PackFunc kFromBgra[4] = {grey_from_bgra32<1>, grey_from_bgra32<2>,
		grey_from_bgra32<4>, by_kernel<grey_from_bgra>};
	static const PackFunc kFromCmap8[4] = {grey_from_cmap8<1>, grey_from_cmap8<2>,
		grey_from_cmap8<4>, grey_from_cmap8<8>};
	if (source == B_GRAY1)
		return grey1_from_gray1;
	if (source == B_CMAP8)
		return kFromCmap8[depth_slot(depth)];
	return (source == B_GRAY8 ? kFromGrey8 : kFromBgra)[depth_slot(depth)];
}

PackFunc palette_packer(color_space source, int depth)
{
	static const PackFunc kFromGrey8[4] = {palette_from_grey8<1>, palette_from_grey8<2>,
		palette_from_grey8<4>, palette_from_grey8<8>};
	static const PackFunc kFromRgb[4] = {palette_from_bgra32<1, false>,
		palette_from_bgra32<2, false>, palette_from_bgra32<4, false>,
		palette_from_bgra32<8, false>};
	static const PackFunc kFromRgba[4] = {palette_from_bgra32<1, true>,
		palette_from_bgra32<2, true>, palette_from_bgra32<4, true>,
		palette_from_bgra32<8, true>};
	static const PackFunc kFromCmap8[4] = {palette_from_cmap8<1>, palette_from_cmap8<2>,
		palette_from_cmap8<4>, palette_from_cmap8<8>};
	const PackFunc* table = source == B_GRAY8 ? kFromGrey8 : source == B_CMAP8 ? kFromCmap8
		: source == B_RGBA32 ? kFromRgba : kFromRgb;
	return table[depth_slot(depth)];
}

// #pragma mark - Choosing the form

// The palette's order: entries that are not opaque first, then by red,
// green, blue and alpha.
bool palette_before(uint32 a, uint32 b)
{
	auto rank = [](uint32 key) {
		return (uint64)(key_alpha(key) == 255) << 32 | (uint64)key_red(key) << 24
			| (uint64)key_green(key) << 16 | (uint64)key_blue(key) << 8 | key_alpha(key);
	};
	return rank(a) < rank(b);
}

void make_palette(ColourSet* colours, png_header* header)
{
	std::vector<uint32> order(colours->colours(), colours->colours() + colours->count());
	std::sort(order.begin(), order.end(), palette_before);
	colours->number(order);
	for (uint32 key : order) {
		header->palette.push_back({key_red(key), key_green(key), key_blue(key)});
		if (key_alpha(key) != 255)
			header->transparency.push_back(key_alpha(key));
	}
}

// Fills the header and the packing for the image as surveyed.
void choose_form(const BitmapView& image, const Survey& survey, ColourSet* colours,
	png_header* header, Packing* packing)
{
	header->width = image.width;
	header->height = image.height;
	packing->image = &image;
	packing->colours = colours;
	int plain_bits;
	if (image.space == B_GRAY1) {
		header->colour = png_colour::grey;
		plain_bits = 1;
	} else if (!survey.colour && !survey.alpha) {
		header->colour = png_colour::grey;
		plain_bits = grey_depth(survey.misses);
	} else {
		header->colour = !survey.colour ? png_colour::grey_alpha
			: survey.alpha ? png_colour::rgba : png_colour::rgb;
		plain_bits = 8 * png_channels(header->colour);
	}
	int palette_bits = survey.few_colours ? index_depth(colours->count()) : 32;
	if (image.space != B_GRAY1 && palette_bits < plain_bits) {
		header->colour = png_colour::palette;
		header->bit_depth = palette_bits;
		make_palette(colours, header);
		if (image.space == B_GRAY8)
			for (size_t i = 0; i < header->palette.size(); i++)
				packing->grey_index[header->palette[i].red] = (uint8)i;
		if (image.space == B_CMAP8)
			for (int i = 0; i < image.map->entries; i++) {
				const uint8* c = image.map->rgb + 3 * i;
				uint32 key = (uint32)c[2] | (uint32)c[1] << 8 | (uint32)c[0] << 16 | 0xff000000u;
				packing->map_index[i] = colours->holds(key) ? colours->index_of(key) : 0;
			}
		packing->pack = palette_packer(image.space, palette_bits);
		return;
	}
	if (image.space == B_CMAP8)
		for (int i = 0; i < image.map->entries; i++)
			packing->map_level[i] = image.map->rgb[3 * i];
	switch (header->colour) {
		case png_colour::grey:
			header->bit_depth = plain_bits;
			packing->pack = grey_packer(image.space, plain_bits);
			break;
		case png_colour::grey_alpha:
			packing->pack = by_kernel<grey_alpha_from_bgra>;
			break;
		case png_colour::rgb:
			packing->pack = by_kernel<rgb_from_bgra>;
			break;
		default:
			packing->pack = by_kernel<rgba_from_bgra>;
			break;
	}
}

}  // namespace

status_t encode_png_image(const BitmapView& image, const EncodeOptions& options,
	BPositionIO* out, std::string* reason)
{
	if (!png_can_encode(image.space)) {
		*reason = "PNG encoding failed: a bitmap in a colour space it does not take";
		return B_ERROR;
	}
	std::unique_ptr<ColourSet> colours(new (std::nothrow) ColourSet);
	std::unique_ptr<Packing> packing(new (std::nothrow) Packing);
	if (!colours || !packing) {
		*reason = kTooLargeForMemory;
		return B_NO_MEMORY;
	}
	Survey survey;
	if (image.space == B_CMAP8) {
		if (image.map == nullptr || image.map->entries < 1 || image.map->entries > 256
			|| !survey_cmap8(image, &survey, colours.get())) {
			*reason = "PNG encoding failed: a colour-mapped bitmap without a map for its indices";
			return B_ERROR;
		}
	} else if (image.space == B_GRAY8)
		survey_grey(image, &survey, colours.get());
	else if (image.space != B_GRAY1)
		survey_bgra(image, image.space == B_RGBA32, &survey, colours.get());
	png_header header;
	choose_form(image, survey, colours.get(), &header, packing.get());

	png_write_options write_options;
	if (options.png_level >= 0)
		write_options.level = options.png_level;
	const Packing& k = *packing;
	png_row_source rows = [&k](uint32 y, uint8* row) {
		k.pack(k, k.image->pixels + (size_t)y * k.image->row_bytes, row);
	};
	return write_png(out, header, rows, write_options, reason);
}
