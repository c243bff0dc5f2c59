// The stream the add-on writes its bitmap to when the output is one of the
// host's own formats.
//
// The add-on writes a bitmap with two Writes: the 32-byte header, then all
// the rows. The sink hands that second Write's pointer straight to the
// codec's encoder, so the host holds no copy of the image: the rows are
// read from the add-on's own buffer while it waits for the Write to
// return. A writer that sends the bitmap in other pieces has it gathered
// in a block of the memory budget, and encoded once it is whole.
//
// With no codec, the sink only keeps the bitmap, for a second translation.
#ifndef QUILLON_HOST_KIT_BITMAP_SINK_H
#define QUILLON_HOST_KIT_BITMAP_SINK_H

#include <string>

#include <DataIO.h>

#include <image_block.h>

#include "codecs/codec.h"

class BitmapSink : public BPositionIO {
public:
	BitmapSink(const Codec* codec, const EncodeOptions& options, BPositionIO* out);

	ssize_t ReadAt(off_t position, void* buffer, size_t size) override;
	ssize_t WriteAt(off_t position, const void* buffer, size_t size) override;
	off_t Seek(off_t position, uint32 seekMode) override;
	off_t Position() const override { return fPosition; }

	// Once the add-on has returned B_OK: encodes a bitmap that came in
	// pieces, or says that none came whole. B_OK, or the failure with the
	// reason in words.
	status_t finish(std::string* reason);

	// The map of a B_CMAP8 bitmap the add-on writes, whose indices it
	// copies from a source of that map; it must outlive the sink.
	void set_map(const ColorMap* map) { fMap = map; }

	// Why a Write failed (an encoder's or the sink's own reason), or empty.
	const std::string& reason() const { return fReason; }

	// The bitmap kept, header first (no codec, after finish).
	const uint8* data() const { return fBlock.data(); }
	size_t size() const { return fBlock.size(); }

private:
	ssize_t fail(status_t status, const std::string& why);
	bool take_header(off_t position, const uint8* bytes, size_t size);
	ssize_t take_rows(off_t offset, const uint8* bytes, size_t size);
	status_t encode(const uint8* rows);

	const Codec* fCodec;
	EncodeOptions fOptions;
	BPositionIO* fOut;
	const ColorMap* fMap = nullptr;
	off_t fPosition = 0;
	uint8 fHeader[kBitsHeaderSize] = {};
	uint32 fHeaderBytes = 0;     // a bit for each header byte written
	BitmapView fView;
	int64 fRowsSize = -1;        // known once the header is whole
	ImageBlock fBlock;           // the gathered bitmap, header first
	int64 fGathered = 0;         // row bytes gathered
	bool fEncoded = false;
	status_t fStatus = B_OK;
	std::string fReason;
};

#endif
