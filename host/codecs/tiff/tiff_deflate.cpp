#include "codecs/tiff/tiff_deflate.h"

#include <algorithm>
#include <cstring>
#include <new>

#include <libdeflate.h>

#include "codecs/tiff/tiff_predictor.h"

void DeflateStrips::prepare(TIFF* tif, size_t scanline)
{
	fScanline = scanline;
	fStripRows = 0;
	TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &fStripRows);
	fTaken = false;
	fStride = 0;
	uint16 compression = COMPRESSION_NONE, bits = 1, samples = 1, predictor = PREDICTOR_NONE;
	uint16 planar = PLANARCONFIG_CONTIG, fill = FILLORDER_MSB2LSB;
	TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
	TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
	TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
	TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
	TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fill);
	if (compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_DEFLATE)
		TIFFGetFieldDefaulted(tif, TIFFTAG_PREDICTOR, &predictor);
	bool deflate = compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_DEFLATE;
	// libtiff reverses the bits of a strip stored least significant bit
	// first before it inflates it; such files are left to it.
	bool plain = (predictor == PREDICTOR_NONE && bits <= 8)
		|| (predictor == PREDICTOR_HORIZONTAL && bits == 8);
	if (!deflate || !plain || fill != FILLORDER_MSB2LSB || scanline == 0 || samples == 0)
		return;
	if (predictor == PREDICTOR_HORIZONTAL)
		fStride = planar == PLANARCONFIG_CONTIG ? samples : 1;
	if (fInflater == nullptr)
		fInflater = libdeflate_alloc_decompressor();
	fTaken = fInflater != nullptr;
}

DeflateStrips::~DeflateStrips()
{
	if (fInflater != nullptr)
		libdeflate_free_decompressor(fInflater);
}

// The last strip may be stored whole, its rows past the image's end and
// all: room for them is kept, so that its check is still read where
// libtiff would stop at the rows asked for and take whatever came before
// on trust.
size_t DeflateStrips::whole_rows(size_t room) const
{
	return (size_t)std::max<uint64>(room,
		std::min<uint64>((uint64)fStripRows * fScanline, (uint64)room * 2 + (1 << 20)));
}

// Deflate's stored blocks take 5 bytes in 65535, and zlib's wrapping 6: a
// strip larger than that is not one zlib stream of these rows.
uint64 DeflateStrips::most_stored(size_t room) const
{
	size_t whole = whole_rows(room);
	return (uint64)whole + whole / 8192 + 1024;
}

DeflateStrips::Result DeflateStrips::inflate(uint32 strip, const uint8* stored, size_t size,
	uint8* buffer, size_t wanted, size_t room, std::string* why)
{
	if (!fTaken || wanted > room || size == 0 || size > most_stored(room))
		return kLibtiffs;
	size_t whole = whole_rows(room);
	size_t made = 0;
	libdeflate_result result = libdeflate_zlib_decompress(fInflater, stored, size, buffer, room,
		&made);
	if (result == LIBDEFLATE_INSUFFICIENT_SPACE) {
		if (whole <= room)
			return kLibtiffs;
		try {
			fScratch.resize(whole);
		} catch (const std::bad_alloc&) {
			return kLibtiffs;
		}
		result = libdeflate_zlib_decompress(fInflater, stored, size, fScratch.data(),
			fScratch.size(), &made);
		if (result == LIBDEFLATE_INSUFFICIENT_SPACE)
			return kLibtiffs;
		if (result == LIBDEFLATE_SUCCESS)
			std::memcpy(buffer, fScratch.data(), std::min(made, wanted));
	}
	if (result != LIBDEFLATE_SUCCESS) {
		*why = "strip " + std::to_string(strip)
			+ ": its Deflate data is corrupt (a bad stream or Adler-32 check)";
		return kDamaged;
	}
	if (made < wanted) {
		*why = "strip " + std::to_string(strip) + ": its Deflate data ends after "
			+ std::to_string(made) + " of its " + std::to_string(wanted) + " bytes";
		return kDamaged;
	}
	if (fStride != 0) {
		size_t rows = wanted / fScanline;
		for (size_t y = 0; y < rows; y++)
			add_differences(buffer + y * fScanline, fScanline, fStride);
	}
	return kRead;
}
