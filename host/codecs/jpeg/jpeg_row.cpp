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

}  // namespace

const Codec kJpegCodec = {
	"jpeg", kJpegExtensions, jpeg_sniff, module_decode<kJpegModule>,
	module_identify<kJpegModule>, module_encode<kJpegModule>, takes_rgba32_rgb32_gray8, B_RGB32,
	module_open_decoded<kJpegModule>,
};
