// The formats whose code needs a library of its own (libspng and zlib,
// libjpeg, libtiff) are each built as a module beside the program,
// libquillon-codec-NAME.so, so that a run meets those libraries only when
// it meets a file of that format: starting the program, and converting a
// Sun Raster image or a bitmap, loads none of them. Each module exports one
// name, quillon_codec_calls, which returns its CodecCalls.
//
// The table rows stay in the program (their names, extensions and magic);
// a row's decode, identify and encode go through codec_module_calls, which
// loads the module the first time. The program finds the module as it
// finds the add-on, relative to itself and never in the current folder;
// the tests and fuzzers link the same calls in instead
// (codec_modules_linked.cpp), so they need no module.
#ifndef QUILLON_HOST_CODECS_CODEC_MODULE_H
#define QUILLON_HOST_CODECS_CODEC_MODULE_H

#include <memory>
#include <string>

#include "codecs/codec.h"

enum CodecModule { kPngModule, kJpegModule, kTiffModule, kCodecModuleCount };

// The module's row name, which is also in its file name.
constexpr const char* kCodecModuleNames[kCodecModuleCount] = {"png", "jpeg", "tiff"};

// The entry every module exports.
#define QUILLON_CODEC_ENTRY "quillon_codec_calls"
typedef const CodecCalls* (*codec_entry_func)();

// The module's calls, loaded the first time; NULL with a one-line reason
// when the module is missing or not one of this build ("cannot load the
// PNG codec: ..."), which every later call gives again. Safe to call from
// many threads at once.
const CodecCalls* codec_module_calls(CodecModule module, std::string* reason);

// The calls of a row whose format lives in `Module`, for its Codec.
template <CodecModule Module>
status_t module_decode(BPositionIO* in, const DecodeOptions& options, Bitmap* out,
	std::string* reason)
{
	const CodecCalls* calls = codec_module_calls(Module, reason);
	return calls != nullptr ? calls->decode(in, options, out, reason) : B_ERROR;
}

template <CodecModule Module>
status_t module_identify(BPositionIO* in, ImageFacts* facts, std::string* reason)
{
	const CodecCalls* calls = codec_module_calls(Module, reason);
	return calls != nullptr ? calls->identify(in, facts, reason) : B_ERROR;
}

template <CodecModule Module>
status_t module_encode(const BitmapView& image, const EncodeOptions& options, BPositionIO* out,
	std::string* reason)
{
	const CodecCalls* calls = codec_module_calls(Module, reason);
	return calls != nullptr ? calls->encode(image, options, out, reason) : B_ERROR;
}

template <CodecModule Module>
bool module_is_whole(BPositionIO* file)
{
	std::string reason;
	const CodecCalls* calls = codec_module_calls(Module, &reason);
	return calls != nullptr && calls->is_whole != nullptr && calls->is_whole(file);
}

// A module without a streaming decoder is decoded whole instead.
template <CodecModule Module>
status_t module_open_decoded(BPositionIO* in, const DecodeOptions& options,
	std::unique_ptr<DecodedStream>* out, std::string* reason)
{
	const CodecCalls* calls = codec_module_calls(Module, reason);
	if (calls == nullptr)
		return B_ERROR;
	if (calls->open_decoded != nullptr)
		return calls->open_decoded(in, options, out, reason);
	return decode_whole_stream(calls->decode, in, options, out, reason);
}

#endif
