// The harness of each of the host's own decoders, built once per codec row
// (QUILLON_FUZZ_CODEC: "pnm" for PBM, PGM, PPM and PAM, "pfm", "jpeg" through
// libjpeg-turbo, "tiff" through libtiff) on arbitrary bytes: decode, and when
// that succeeds, encode and decode again (see codec_checks.h).
#include "codec_checks.h"
#include "trap_if_broken.h"

#include <image_block.h>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	set_memory_ceiling_for_testing(CODEC_FUZZ_CEILING);
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	return trap_if_broken(check_codec_input(QUILLON_FUZZ_CODEC, data, size));
}
