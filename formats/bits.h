// The translator bitmap stream ('bits'): the 32-byte TranslatorBitmap
// header, every field big-endian, then dataSize bytes of rows.
#ifndef QUILLON_FORMATS_BITS_H
#define QUILLON_FORMATS_BITS_H

#include <DataIO.h>
#include <GraphicsDefs.h>
#include <SupportDefs.h>
#include <TranslatorFormats.h>

// Reads and checks the header at the stream's position, leaving it at the
// first pixel byte. B_OK with all four outputs stored, or B_NO_TRANSLATOR
// with none.
status_t read_bits_header(BPositionIO* in, int* width, int* rowbytes, int* height,
	color_space* space);

// Writes the header (already big-endian) and then `size` bytes of data.
status_t write_bitmap(BPositionIO* out, const TranslatorBitmap* header,
	const unsigned char* data, int size);

#endif
