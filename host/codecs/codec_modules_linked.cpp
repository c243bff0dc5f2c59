// The codec modules' calls linked into the program itself, for the tests,
// the fuzzers and the benchmarks: the same code as the modules, with the
// libraries linked in, so they run without the modules beside them.
#include "codecs/codec_module.h"

#include "codecs/jpeg/jpeg.h"
#include "codecs/png/png.h"
#include "codecs/tiff/tiff.h"

const CodecCalls* codec_module_calls(CodecModule module, std::string*)
{
	static const CodecCalls* const kLinked[kCodecModuleCount] = {
		&kPngCalls, &kJpegCalls, &kTiffCalls,
	};
	return kLinked[module];
}
