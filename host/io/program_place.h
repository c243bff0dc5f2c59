// Where the running program is, for finding what is installed with it (the
// add-on, the codec modules) the way the dynamic loader's $ORIGIN finds its
// libraries: wherever the tree was installed or unpacked, and never in the
// current folder.
#ifndef QUILLON_HOST_IO_PROGRAM_PLACE_H
#define QUILLON_HOST_IO_PROGRAM_PLACE_H

#include <string>

// The folder of the running program, with no trailing slash; the kernel
// gives it with every link resolved. Empty when it cannot be read.
std::string program_folder();

// `relative` (such as ../lib/quillon/translators) seen from `folder`, a
// folder with no links left in it: each leading ".." drops a component in
// place, so the result reads /usr/lib/..., not /usr/bin/../lib/...
std::string resolve_from(std::string folder, std::string relative);

bool is_file(const std::string& path);
bool is_folder(const std::string& path);

#endif
