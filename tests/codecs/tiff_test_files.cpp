/*
 * Builds TIFF files through libtiff and returns their bytes. tiff_with takes each page's own
 * samples, or those of tiff_pattern, sets the tags, writes the rows and closes the directory, all
 * in a temporary file that is read back at the end. The pattern starts from a fixed seed, so a
 * test can call tiff_pattern with the same page to learn what was written.
 */
#include "tiff_test_files.h"

#include <cmath>
#include <cstring>

#define TIFF_DISABLE_DEPRECATED
#include <tiffio.h>

#include <vector>

namespace {

bool is_log(const TiffPage& p)
{
	return p.photometric == PHOTOMETRIC_LOGLUV || p.photometric == PHOTOMETRIC_LOGL;
}

}  // namespace

Bytes tiff_pattern(const TiffPage& p)
{
	size_t count = (size_t)p.width * p.height * p.samples;
	Bytes out;
	uint32_t state = 12345;
	auto next = [&] {
		// The unsigned product wraps at 32 bits by design; callers use the upper bits, as the low
		// ones of such a generator repeat quickly.
		state = state * 1103515245u + 12345u;
		return state;
	};
	if (p.format == SAMPLEFORMAT_IEEEFP || is_log(p)) {
		// -0.25 to 1.25 for floats, so that clipping shows; light levels
		// of 0 to 2 for LogLuv's XYZ.
		for (size_t i = 0; i < count; i++) {
			// Steps of 0.001 over a span of 1.5, shifted down by 0.25 except for LogLuv and LogL.
			double v = (next() >> 8) % 1501 / 1000.0 - (is_log(p) ? 0.0 : 0.25);
			if (p.bits == 16) {
				// Half precision of v, to the nearest 1/1024 of its power of two.
				uint16_t h = 0;
				if (v < 0)
					h = 0x8000, v = -v;
				// Zero has no logarithm; -15 lies below the smallest normal exponent, so h keeps
				// only its sign.
				int exponent = v > 0 ? (int)std::floor(std::log2(v)) : -15;
				if (exponent >= -14) {
					uint32_t fraction = (uint32_t)std::lround((v / std::ldexp(1.0, exponent) - 1)
						* 1024);
					// For 0.75 the exponent is -1 and the fraction 512, giving (14 << 10) + 512 =
					// 0x3A00. Adding lets a fraction rounded up to 1024 carry into the exponent.
					h |= (uint16_t)(((exponent + 15) << 10) + fraction);
				}
				out.push_back((uint8_t)h);
				out.push_back((uint8_t)(h >> 8));
			} else if (p.bits == 64) {
				out.resize(out.size() + 8);
				std::memcpy(out.data() + out.size() - 8, &v, 8);
			} else {
				float f = (float)v;
				out.resize(out.size() + 4);
				std::memcpy(out.data() + out.size() - 4, &f, 4);
			}
		}
		return out;
	}
	if (p.bits % 8 == 0) {
		size_t bytes = p.bits / 8;
		out.resize(count * bytes);
		for (size_t i = 0; i < count; i++) {
			uint64_t v = ((uint64_t)next() << 32 | next()) >> (64 - p.bits);
			std::memcpy(out.data() + i * bytes, &v, bytes);  // little-endian machine
		}
		return out;
	}
	// Packed rows, each starting on a byte.
	size_t row_bytes = ((size_t)p.width * p.samples * p.bits + 7) / 8;
	// Seven 12-bit samples take 84 bits, so 11 bytes, with the last 4 bits left 0.
	out.assign(row_bytes * p.height, 0);
	for (uint32_t y = 0; y < p.height; y++)
		for (size_t s = 0; s < (size_t)p.width * p.samples; s++) {
			uint32_t v = next() >> (32 - p.bits);
			for (int b = 0; b < p.bits; b++)
				if (v >> (p.bits - 1 - b) & 1) {
					size_t bit = s * p.bits + b;
					out[y * row_bytes + bit / 8] |= (uint8_t)(0x80 >> bit % 8);
				}
		}
	return out;
}

Bytes tiff_with(const std::vector<TiffPage>& pages)
{
	TempDir dir;
	std::string path = dir.file("a.tif");
	TIFFSetErrorHandler(nullptr);
	TIFFSetWarningHandler(nullptr);
	TIFF* tif = TIFFOpen(path.c_str(), "w");
	if (tif == nullptr)
		return Bytes();
	bool ok = true;
	for (const TiffPage& p : pages) {
		Bytes data = p.data.empty() ? tiff_pattern(p) : p.data;
		TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, p.width);
		TIFFSetField(tif, TIFFTAG_IMAGELENGTH, p.height);
		TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, p.bits);
		TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, p.samples);
		if (p.photometric >= 0)
			TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, p.photometric);
		// Set before the predictor and the LogLuv data format, tags libtiff knows only once their
		// codec is chosen.
		TIFFSetField(tif, TIFFTAG_COMPRESSION, p.compression);
		if (is_log(p))
			TIFFSetField(tif, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_FLOAT);
		else
			TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, p.format);
		if (p.predictor != 0)
			TIFFSetField(tif, TIFFTAG_PREDICTOR, p.predictor);
		TIFFSetField(tif, TIFFTAG_PLANARCONFIG, p.planar);
		TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, p.height);
		if (p.orientation != 0)
			TIFFSetField(tif, TIFFTAG_ORIENTATION, p.orientation);
		if (p.photometric == PHOTOMETRIC_SEPARATED)
			TIFFSetField(tif, TIFFTAG_INKSET, INKSET_CMYK);
		if (p.photometric == PHOTOMETRIC_PALETTE) {
			// A map of distinct colours: entry i is red i, green 255 - i,
			// blue i * 7.
			std::vector<uint16_t> map(3 * (1u << p.bits));
			uint32_t entries = 1u << p.bits;
			for (uint32_t i = 0; i < entries; i++) {
				map[i] = (uint16_t)(i * 257);
				map[entries + i] = (uint16_t)((255 - i % 256) * 257);
				map[2 * entries + i] = (uint16_t)((i * 7 % 256) * 257);
			}
			TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data() + entries,
				map.data() + 2 * entries);
		}
		if (p.extra != 0)
			TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &p.extra);
		// Depends on the tags above, so it is asked for last; with separate planes it is the row
		// of one plane.
		tmsize_t row = TIFFScanlineSize(tif);
		uint16_t planes = p.planar == PLANARCONFIG_SEPARATE ? p.samples : 1;
		// Keeps the loop from reading past the end of data that is too short.
		ok &= row > 0 && (size_t)row * p.height * planes <= data.size();
		for (uint16_t plane = 0; ok && plane < planes; plane++)
			for (uint32_t y = 0; ok && y < p.height; y++)
				ok &= TIFFWriteScanline(tif,
					data.data() + ((size_t)plane * p.height + y) * (size_t)row, y, plane) >= 0;
		// Ends this page; the next one starts with no tags set.
		ok &= TIFFWriteDirectory(tif) != 0;
	}
	// Closing flushes the file, so it has to come before the read.
	TIFFClose(tif);
	Bytes out;
	if (!ok || !read_file(path, &out))
		return Bytes();
	return out;
}
