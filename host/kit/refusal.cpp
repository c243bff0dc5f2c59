#include "kit/refusal.h"

#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include <GraphicsDefs.h>

#include "codecs/codec_table.h"
#include "kit/color_space_names.h"
#include "kit/failure_text.h"
#include "kit/stream_header.h"

namespace {

std::string format(const char* pattern, ...)
{
	char text[256];
	va_list args;
	va_start(args, pattern);
	std::vsnprintf(text, sizeof text, pattern, args);
	va_end(args);
	return text;
}

// What the add-on needs for an image: its stored block, and a converted
// block of up to four bytes a pixel. A block (and a row) must also fit in
// an int, as every size the pipeline and the two writers hand on does.
bool explain_size(double width, double height, double block, int64 ceiling, std::string* why)
{
	double need = block + 4.0 * width * height;
	if (need > (double)ceiling) {
		*why = format("declares %.0f x %.0f pixels: more than the memory limit of %s", width,
			height, size_text(ceiling).c_str());
		return true;
	}
	if (block > (double)INT_MAX) {
		*why = format("declares %.0f x %.0f pixels: %s of pixel data, more than the 2 GB "
			"one image may hold", width, height, size_text((int64)block).c_str());
		return true;
	}
	return false;
}

bool file_size(BPositionIO* stream, double* size)
{
	off_t end = 0;
	if (stream->GetSize(&end) != B_OK)
		return false;
	*size = (double)end;
	return true;
}

// #pragma mark - Sun Raster

const char* type_note(uint32 type)
{
	switch (type) {
		case 4: return " (TIFF data)";
		case 5: return " (IFF data)";
		case 0xffff: return " (experimental)";
		default: return "";
	}
}

bool known_depth(uint32 depth)
{
	return depth == 1 || depth == 8 || depth == 24 || depth == 32;
}

// The map bytes a header declares: whole entries of a maptype 1 map, all of
// a raw one.
double map_bytes(const StreamHeader& h)
{
	if (h.maptype == 1)
		return (double)(h.maplength / 3 * 3);
	return h.maptype == 2 ? (double)h.maplength : 0.0;
}

// Rows are padded to 16 bits.
double raster_row_bytes(const StreamHeader& h, double width)
{
	return 2.0 * std::ceil((double)h.depth * width / 16.0);
}

bool explain_raster_header(BPositionIO* stream, const StreamHeader& h, int64 ceiling,
	std::string* why)
{
	if (!h.complete) {
		*why = "the Sun Raster header ends too soon";
		return true;
	}
	if (!known_depth(h.depth)) {
		*why = format("Sun Raster depth %u is not supported", h.depth);
		return true;
	}
	if (h.type > 3) {
		*why = format("Sun Raster type %u%s is not supported", h.type, type_note(h.type));
		return true;
	}
	if (h.maptype > 2) {
		*why = format("Sun Raster map type %u is not supported", h.maptype);
		return true;
	}
	int32 width = (int32)h.width, height = (int32)h.height;
	if (width < 1 || height < 1) {
		*why = format("declares %d x %d pixels: no image", width, height);
		return true;
	}
	double size;
	if (file_size(stream, &size) && 32.0 + map_bytes(h) > size) {
		*why = format("the Sun Raster colour map of %u bytes ends too soon", h.maplength);
		return true;
	}
	return explain_size(width, height, raster_row_bytes(h, width) * height, ceiling, why);
}

// #pragma mark - Translator bitmap

double packed_row(color_space space, double width)
{
	int bits = color_space_bits(space);
	return bits == 1 ? std::floor((width + 7.0) / 8.0) : width * (bits / 8);
}

// Pixels of a bounds extent: at least one, within an int (NaN fails).
bool countable(double extent)
{
	return extent >= 1.0 && extent < 2147483648.0;
}

bool explain_bitmap_header(const StreamHeader& h, int64 ceiling, std::string* why)
{
	if (!h.complete) {
		*why = "the bitmap header ends too soon";
		return true;
	}
	color_space space = (color_space)h.colors;
	if (h.colors >= 0x10000 || color_space_name(space) == nullptr) {
		*why = format("bitmap colour space %#06x is not supported", h.colors);
		return true;
	}
	double width = h.bitmap_width(), height = h.bitmap_height();
	if (!countable(width) || !countable(height)) {
		*why = format("bitmap bounds (%g, %g, %g, %g) hold no whole pixels", h.left, h.top,
			h.right, h.bottom);
		return true;
	}
	width = std::floor(width);
	if ((double)h.row_bytes < packed_row(space, width)) {
		*why = format("bitmap rows of %u bytes are too short for %.0f pixels of %s", h.row_bytes,
			width, color_space_name(space));
		return true;
	}
	if ((double)h.data_size < (double)h.row_bytes * height) {
		*why = format("bitmap data size of %u bytes is less than its rows need", h.data_size);
		return true;
	}
	height = std::floor(height);
	return explain_size(width, height, (double)h.row_bytes * height, ceiling, why);
}

// The size an image declares and its stored block, for a translation
// refused for memory.
bool declared_size(const StreamHeader& h, double* width, double* height, double* block)
{
	if (h.kind == StreamHeader::kRaster) {
		*width = (int32)h.width;
		*height = (int32)h.height;
		*block = raster_row_bytes(h, *width) * *height;
	} else {
		*width = std::floor(h.bitmap_width());
		*height = std::floor(h.bitmap_height());
		*block = (double)h.row_bytes * *height;
	}
	return h.complete && countable(*width) && countable(*height);
}

}  // namespace

std::string neither_kind_reason()
{
	return "not a Sun Raster image or translator bitmap, nor a " + readable_format_names() + " image";
}

bool explain_refusal(BPositionIO* stream, status_t status, int64 memory_ceiling,
	std::string* why)
{
	StreamHeader header = read_stream_header(stream);
	if (header.kind == StreamHeader::kNeither)
		return false;
	if (is_memory_status(status)) {
		// The add-on gives these when a call would pass its ceiling, or its
		// memory cannot be had. Only an image that could never fit is the
		// header's fault; memory that other calls hold is told otherwise.
		double width, height, block;
		return declared_size(header, &width, &height, &block)
			&& explain_size(width, height, block, memory_ceiling, why);
	}
	if (status != B_NO_TRANSLATOR)
		return false;
	bool found = header.kind == StreamHeader::kRaster
		? explain_raster_header(stream, header, memory_ceiling, why)
		: explain_bitmap_header(header, memory_ceiling, why);
	if (!found)
		*why = header.kind == StreamHeader::kRaster
			? "a Sun Raster header this translator does not read"
			: "a bitmap header this translator does not read";
	return true;
}
