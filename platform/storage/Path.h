// BPath: a file-system path held as a string.
#ifndef QUILLON_PLATFORM_PATH_H
#define QUILLON_PLATFORM_PATH_H

#include <string>

#include "SupportDefs.h"

class BPath {
public:
	BPath();
	explicit BPath(const char* path);
	BPath(const char* dir, const char* leaf);

	status_t SetTo(const char* path);
	status_t Append(const char* leaf);
	void Unset();
	status_t InitCheck() const { return fStatus; }
	const char* Path() const;  // NULL when not initialised
	const char* Leaf() const;

private:
	std::string fPath;
	status_t fStatus;
};

#endif
