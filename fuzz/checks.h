// What must hold for any input at each entry point. The fuzzers trap when a
// check fails; the hardening tests run the same checks over every kept
// input, so a finding stays fixed.
//
// Each check returns NULL when every property held, else a short text
// saying which one broke.
#ifndef QUILLON_FUZZ_CHECKS_H
#define QUILLON_FUZZ_CHECKS_H

#include <cstddef>
#include <cstdint>
#include <string>

#include <GraphicsDefs.h>
#include <Message.h>
#include <SupportDefs.h>

// Identify for each output type the Kit may ask for: a refusal leaves the
// answer untouched, an answer names the stream's own kind.
const char* check_identify(const uint8_t* data, size_t size);

// A Translate call as the first bytes of a fuzz input describe it:
//   byte 0  bits 0-1 output type (0, 'bits', 'ras ', an unknown type)
//           bit 2    pass an extension message
//           bit 3    the message carries "ras /rle_compression" ...
//           bit 4    ... with this value
//           bit 5    the message carries both keys with the wrong types
//           bit 6    the setting rle_compression
//   byte 1  the requested colour space (index into translate_spaces())
//   byte 2  the setting color_space (same index)
//   the rest: the input stream
struct translate_call {
	uint32 type;
	bool use_extension;
	BMessage extension;
	int32 setting_space;
	bool setting_rle;
	const uint8_t* image;
	size_t image_size;
	// The entries of the QUILLON_EXT_COLOR_MAP value in the extension (0:
	// none); a value whose length is not 3 x entries is malformed.
	int map_entries = 0;
};

enum { TRANSLATE_PREFIX_SIZE = 3 };

// The memory ceiling the translate fuzzer runs under, and the tests that
// replay its inputs. Small, so that the fuzzer explores shapes instead of
// spending its time on legitimately large images; still above the size at
// which blocks become mappings of their own, so that both kinds are met.
enum { TRANSLATE_FUZZ_CEILING = 4 << 20 };

// The colour spaces the prefix chooses from: every layout, no request, and
// codes outside the catalogue.
const color_space* translate_spaces(size_t* count);

// False when the input is too short to hold the prefix.
bool decode_translate_call(const uint8_t* data, size_t size, translate_call* call);

// The prefix that selects these choices, for building seed inputs. With
// map_entries (1 to 256) the extension also carries a colour map of that
// many entries, and the third byte, which says both, is map_entries - 1:
// the setting is then the space at that index, modulo the table's size.
void encode_translate_prefix(uint8_t prefix[TRANSLATE_PREFIX_SIZE], int type_index,
	bool use_extension, int rle_request, int requested_space, int setting_space,
	bool setting_rle, int map_entries = 0);

// Translate with the call's settings in g_settings (restored afterwards):
// the status is one the add-on may give, agrees with Identify on refused
// headers, nothing is written on failure, and a success is a well-formed
// stream of the requested kind whose pad bytes are 0 and which reads back.
const char* check_translate(const uint8_t* data, size_t size);

// The same checks on an already decoded call, for the tests' own tables;
// *status, when asked for, receives Translate's result.
const char* check_translate_call(const translate_call& call, status_t* status = nullptr);

// The run-length coder: the first two bytes are the block size wanted, big
// endian; the rest is encoded data. Block and stream decoding agree and
// stay in bounds; the encoding decodes back, fits twice its input, uses
// only the encoder's tokens and can be written in front of its input.
const char* check_rle(const uint8_t* data, size_t size);

// The settings file: `data` is the whole file, written to dir and read the
// way the add-on loads it. The settings read are saved and read back to the
// same values.
const char* check_settings(const uint8_t* data, size_t size, const std::string& dir);

#endif
