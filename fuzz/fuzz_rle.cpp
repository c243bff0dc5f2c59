// The run-length decoder on arbitrary encoded data, for a block size taken
// from the first two bytes. The encoder's output of the decoded block must
// decode to the same block again.
#include <rle.h>

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	if (size < 2)
		return 0;
	size_t wanted = (size_t)data[0] << 8 | data[1];
	std::vector<unsigned char> block(wanted);
	size_t produced = rle_decode_block(data + 2, size - 2, block.data(), wanted);
	if (produced > wanted)
		__builtin_trap();

	std::vector<unsigned char> encoded(2 * produced + 1);
	size_t encodedSize = rle_encode_block(block.data(), produced, encoded.data());
	if (encodedSize > 2 * produced)
		__builtin_trap();
	std::vector<unsigned char> again(produced + 1);
	if (rle_decode_block(encoded.data(), encodedSize, again.data(), produced) != produced
		|| std::memcmp(again.data(), block.data(), produced) != 0)
		__builtin_trap();
	return 0;
}
