// PNG's row of the codec table: its magic, its name and extension and what
// its encoder takes are known to the program; the decoder and the encoder
// are in the PNG module (png.cpp), loaded the first time a PNG is met.
#include "codecs/png/png.h"

#include <cstring>

#include "codecs/codec_module.h"

namespace {

constexpr uint8 kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

const char* const kPngExtensions[] = {".png", nullptr};

// The signature, a first chunk that is IHDR, and the IEND chunk (empty,
// with its fixed CRC) as the file's last 12 bytes: a PNG cut anywhere
// lacks it. Told in the program, without the module.
bool png_is_whole(BPositionIO* file)
{
	static const uint8 kStart[16] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13,
		'I', 'H', 'D', 'R'};
	static const uint8 kEnd[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xae, 0x42, 0x60, 0x82};
	off_t size = 0;
	uint8 start[sizeof kStart], end[sizeof kEnd];
	return file->GetSize(&size) == B_OK && size >= (off_t)(sizeof kStart + 17 + sizeof kEnd)
		&& file->ReadAt(0, start, sizeof start) == (ssize_t)sizeof start
		&& std::memcmp(start, kStart, sizeof start) == 0
		&& file->ReadAt(size - (off_t)sizeof end, end, sizeof end) == (ssize_t)sizeof end
		&& std::memcmp(end, kEnd, sizeof end) == 0;
}

}  // namespace

bool png_sniff(const uint8* head, size_t size)
{
	return size >= sizeof kPngSignature && std::memcmp(head, kPngSignature, sizeof kPngSignature) == 0;
}

const Codec kPngCodec = {
	"png", kPngExtensions, png_sniff, module_decode<kPngModule>, module_identify<kPngModule>,
	module_encode<kPngModule>, png_can_encode, B_RGBA32, module_open_decoded<kPngModule>,
	png_is_whole,
};
