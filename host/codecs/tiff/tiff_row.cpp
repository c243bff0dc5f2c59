// TIFF's row of the codec table, in the program; the codec itself is in the
// TIFF module (tiff.cpp, with libtiff), loaded the first time a TIFF is met.
#include "codecs/tiff/tiff.h"

#include "codecs/codec_module.h"

namespace {

// "II" and 42 little-endian, or "MM" and 42 big-endian; 43 for BigTIFF.
bool tiff_sniff(const uint8* head, size_t size)
{
	if (size < 4)
		return false;
	if (head[0] == 'I' && head[1] == 'I')
		return head[3] == 0 && (head[2] == 42 || head[2] == 43);
	if (head[0] == 'M' && head[1] == 'M')
		return head[2] == 0 && (head[3] == 42 || head[3] == 43);
	return false;
}

const char* const kTiffExtensions[] = {".tif", ".tiff", nullptr};

}  // namespace

const Codec kTiffCodec = {
	"tiff", kTiffExtensions, tiff_sniff, module_decode<kTiffModule>,
	module_identify<kTiffModule>, module_encode<kTiffModule>, tiff_can_encode, B_RGBA32,
	module_open_decoded<kTiffModule>, true,
};
