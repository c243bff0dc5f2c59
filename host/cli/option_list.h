// What the shell's completion asks the program for (the hidden options
// --list-options, --list-types, --list-spaces and --list-compressions):
// printed from the same tables the arguments are parsed with, so the
// completion offers exactly what this build of the program takes.
#ifndef QUILLON_HOST_CLI_OPTION_LIST_H
#define QUILLON_HOST_CLI_OPTION_LIST_H

#include <getopt.h>
#include <string>
#include <vector>

// One option a line: "--name", or "--name=" when it takes an argument;
// then the short options the same way ("-j="). The --list-* options
// themselves are left out. `short_options` is getopt's string.
void print_option_list(const option* long_options, const char* short_options);

// One name a line.
void print_names(const std::vector<std::string>& names);

#endif
