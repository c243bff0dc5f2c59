// JSON text for the lines that scripts read (--identify --json, --report),
// and the same names made safe for the lines that people read.
#ifndef QUILLON_HOST_CLI_JSON_TEXT_H
#define QUILLON_HOST_CLI_JSON_TEXT_H

#include <string>

// `text` as a JSON string, quotes included. Quotes, backslashes and control
// characters are escaped; valid UTF-8 is kept as it is. A byte that is no
// part of valid UTF-8 (a file name may hold any) becomes \udcXX, the lone
// surrogate by which Python's "surrogateescape" gives the byte back.
std::string json_string(const std::string& text);

// A file name (or a message that holds one) as the lines for people show
// it, the way `ls -b` does: control characters as \n, \t, \x1b and the
// like, a byte that is no part of valid UTF-8 as \xHH, and a backslash as
// \\, so that no name can colour the terminal, move its cursor or split a
// line. Valid UTF-8 is kept as it is. Every message that prints a name
// goes through this; the JSON lines keep the names exact instead.
std::string shown_name(const std::string& text);

// One JSON object a line, its members added in order.
class JsonLine {
public:
	JsonLine& add(const char* name, const std::string& value);
	JsonLine& add(const char* name, long long value);
	JsonLine& add_bool(const char* name, bool value);
	// "{...}\n"
	std::string text() const { return "{" + fMembers + "}\n"; }

private:
	void name(const char* member);
	std::string fMembers;
};

#endif
