#include "cli/json_text.h"

#include <cstdio>

namespace {

// The length of the UTF-8 sequence at `p` (of `left` bytes), or 0 when it
// is not a valid one: no overlong forms, no surrogates, nothing past
// U+10FFFF.
size_t utf8_length(const unsigned char* p, size_t left)
{
	unsigned char c = p[0];
	size_t n = c < 0x80 ? 1 : (c & 0xe0) == 0xc0 ? 2 : (c & 0xf0) == 0xe0 ? 3
		: (c & 0xf8) == 0xf0 ? 4 : 0;
	if (n == 0 || n > left)
		return 0;
	unsigned long code = n == 1 ? c : c & (0x7f >> n);
	for (size_t i = 1; i < n; i++) {
		if ((p[i] & 0xc0) != 0x80)
			return 0;
		code = code << 6 | (p[i] & 0x3f);
	}
	static const unsigned long kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
	if (code < kLeast[n] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
		return 0;
	return n;
}

void append_escape(std::string* out, unsigned code)
{
	char escape[8];
	std::snprintf(escape, sizeof escape, "\\u%04x", code);
	*out += escape;
}

}  // namespace

std::string json_string(const std::string& text)
{
	std::string out = "\"";
	const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
	size_t size = text.size();
	for (size_t i = 0; i < size;) {
		unsigned char c = p[i];
		size_t n = utf8_length(p + i, size - i);
		if (n == 0) {
			append_escape(&out, 0xdc00 | c);
			i++;
			continue;
		}
		if (c == '"' || c == '\\') {
			out += '\\';
			out += (char)c;
		} else if (c == '\n') {
			out += "\\n";
		} else if (c == '\t') {
			out += "\\t";
		} else if (c < 0x20 || c == 0x7f) {
			append_escape(&out, c);
		} else {
			out.append(text, i, n);
		}
		i += n;
	}
	return out + "\"";
}

std::string shown_name(const std::string& text)
{
	// The letters of C's escapes, from \a (7) to \r (13).
	static const char kLetters[] = "abtnvfr";
	std::string out;
	const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
	size_t size = text.size();
	for (size_t i = 0; i < size;) {
		unsigned char c = p[i];
		size_t n = utf8_length(p + i, size - i);
		// U+0080 to U+009F are controls too, which some terminals obey
		// (U+009B starts a sequence as ESC [ does): shown as their bytes.
		if (n == 2 && c == 0xc2 && p[i + 1] < 0xa0)
			n = 0;
		if (n > 1 || (n == 1 && c >= 0x20 && c != 0x7f && c != '\\')) {
			out.append(text, i, n);
			i += n;
			continue;
		}
		if (c == '\\') {
			out += "\\\\";
		} else if (n == 1 && c >= 7 && c <= 13) {
			out += '\\';
			out += kLetters[c - 7];
		} else {
			char escape[8];
			std::snprintf(escape, sizeof escape, "\\x%02x", c);
			out += escape;
		}
		i++;
	}
	return out;
}

void JsonLine::name(const char* member)
{
	if (!fMembers.empty())
		fMembers += ", ";
	fMembers += json_string(member) + ": ";
}

JsonLine& JsonLine::add(const char* member, const std::string& value)
{
	name(member);
	fMembers += json_string(value);
	return *this;
}

JsonLine& JsonLine::add(const char* member, long long value)
{
	name(member);
	fMembers += std::to_string(value);
	return *this;
}

JsonLine& JsonLine::add_bool(const char* member, bool value)
{
	name(member);
	fMembers += value ? "true" : "false";
	return *this;
}
