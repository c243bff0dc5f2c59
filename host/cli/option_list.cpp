#include "cli/option_list.h"

#include <cstdio>
#include <cstring>

void print_option_list(const option* long_options, const char* short_options)
{
	for (const option* entry = long_options; entry->name != nullptr; entry++) {
		if (std::strncmp(entry->name, "list-", 5) == 0)
			continue;
		std::printf("--%s%s\n", entry->name, entry->has_arg == no_argument ? "" : "=");
	}
	// getopt's string: a leading ':' asks for quiet errors; a letter
	// followed by ':' takes an argument.
	for (const char* c = short_options; *c != '\0'; c++) {
		if (*c == ':')
			continue;
		std::printf("-%c%s\n", *c, c[1] == ':' ? "=" : "");
	}
}

void print_names(const std::vector<std::string>& names)
{
	for (const std::string& name : names)
		std::printf("%s\n", name.c_str());
}
