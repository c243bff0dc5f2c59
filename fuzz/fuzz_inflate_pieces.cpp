// The PNG decoder's inflate in pieces on arbitrary zlib streams, cut into
// pieces of a few hundred bytes so that small inputs have many: whatever
// it hands out as proved must be exactly what libdeflate inflates, and a
// stream libdeflate refuses must never be read to its end.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <libdeflate.h>

#include "codecs/png/png_inflate_pieces.h"
#include "helper_threads.h"

namespace {

libdeflate_decompressor* gInflater = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	gInflater = libdeflate_alloc_decompressor();
	set_helper_allowance_for_testing(3);
	png_decoding::set_inflate_piece_bytes_for_testing(256);
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	if (!png_decoding::PieceInflater::takes(data, size))
		return 0;
	// What libdeflate makes of it, in at most 1 MiB.
	std::vector<uint8_t> whole(1 << 20);
	size_t made = 0;
	libdeflate_result result = libdeflate_zlib_decompress(gInflater, data, size, whole.data(),
		whole.size(), &made);
	if (result == LIBDEFLATE_INSUFFICIENT_SPACE)
		return 0;
	bool good = result == LIBDEFLATE_SUCCESS;
	// Asked for exactly what libdeflate made when it took the stream, and
	// otherwise for a length the stream's own bytes suggest.
	size_t expected = good ? made : (size_t)(data[size - 1] | data[size / 2] << 8) * 4 + 1;
	if (expected == 0)
		return 0;
	std::unique_ptr<png_decoding::PieceInflater> pieces =
		png_decoding::PieceInflater::start(data, size, expected);
	if (!pieces)
		return 0;
	std::vector<uint8_t> got(expected);
	size_t at = 0;
	size_t step = 1 + data[0] % 97 * 37;
	bool rewound = false;
	while (at < expected) {
		size_t length = std::min(step, expected - at);
		if (!pieces->read(got.data() + at, length))
			return 0;  // not proved: the decoder then inflates another way
		at += length;
		if (!rewound && at == step && data[1] % 3 == 0 && pieces->rewind()) {
			rewound = true;
			at = 0;
		}
	}
	// Every byte was proved.
	if (!good || std::memcmp(got.data(), whole.data(), expected) != 0)
		std::abort();
	return 0;
}
