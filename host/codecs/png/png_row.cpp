// PNG's row of the codec table: its magic, its name and extension and what
// its encoder takes are known to the program; the decoder and the encoder
// are in the PNG module (png.cpp), loaded the first time a PNG is met.
#include "codecs/png/png.h"

#include <cstring>

#include "codecs/codec_module.h"

namespace {

constexpr uint8 kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

const char* const kPngExtensions[] = {".png", nullptr};

}  // namespace

bool png_sniff(const uint8* head, size_t size)
{
	return size >= sizeof kPngSignature && std::memcmp(head, kPngSignature, sizeof kPngSignature) == 0;
}

const Codec kPngCodec = {
	"png", kPngExtensions, png_sniff, module_decode<kPngModule>, module_identify<kPngModule>,
	module_encode<kPngModule>, png_can_encode, B_RGBA32, module_open_decoded<kPngModule>,
};
