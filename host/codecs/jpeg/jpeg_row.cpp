// JPEG's row of the codec table, in the program; the codec itself is in the
// JPEG module (jpeg.cpp, with libjpeg), loaded the first time a JPEG is met.
#include "codecs/jpeg/jpeg.h"

#include "codecs/codec_module.h"

namespace {

// SOI, then the first marker's 0xff.
bool jpeg_sniff(const uint8* head, size_t size)
{
	return size >= 3 && head[0] == 0xff && head[1] == 0xd8 && head[2] == 0xff;
}

const char* const kJpegExtensions[] = {".jpg", ".jpeg", ".jpe", ".jfif", nullptr};

// SOI, the segments before the first scan each within the file (so that a
// file cut inside them, after an EOI of an embedded thumbnail say, is not
// taken for whole), and EOI as the last two bytes. Told in the program,
// without the module.
bool jpeg_is_whole(BPositionIO* file)
{
	off_t size = 0;
	uint8 bytes[4];
	if (file->GetSize(&size) != B_OK || size < 8 || file->ReadAt(0, bytes, 3) != 3
		|| !jpeg_sniff(bytes, 3))
		return false;
	off_t at = 2;
	for (int segments = 0;; segments++) {
		if (segments > 10000 || at + 4 > size || file->ReadAt(at, bytes, 4) != 4 || bytes[0] != 0xff)
			return false;
		uint8 marker = bytes[1];
		if (marker == 0xff) {  // fill byte
			at++;
			continue;
		}
		if (marker == 0xd9 || (marker >= 0xd0 && marker <= 0xd8) || marker == 0x01)
			return false;  // no length, or the image ends before its scan
		at += 2 + ((off_t)bytes[2] << 8 | bytes[3]);
		if (at > size)
			return false;
		if (marker == 0xda)
			break;
	}
	return file->ReadAt(size - 2, bytes, 2) == 2 && bytes[0] == 0xff && bytes[1] == 0xd9;
}

// 24-bit bitmaps as well as the spaces every encoder takes: an opaque
// colour image crosses from the add-on at three bytes a pixel, not four.
bool jpeg_can_encode(color_space space)
{
	return takes_rgba32_rgb32_gray8(space) || space == B_RGB24;
}

}  // namespace

const Codec kJpegCodec = {
	"jpeg", kJpegExtensions, jpeg_sniff, module_decode<kJpegModule>,
	module_identify<kJpegModule>, module_encode<kJpegModule>, jpeg_can_encode, B_RGB32,
	module_open_decoded<kJpegModule>, jpeg_is_whole,
};
