// The one name a codec module exports; QUILLON_CODEC_CALLS names the
// CodecCalls of the format the module is built for.
#include "codecs/codec_module.h"

extern const CodecCalls QUILLON_CODEC_CALLS;

extern "C" __attribute__((visibility("default"))) const CodecCalls* quillon_codec_calls()
{
	return &QUILLON_CODEC_CALLS;
}
