/*
 * Holds a path as a normalised string. While fStatus is B_OK, fPath is not empty and ends in a
 * slash only if it is "/" itself; SetTo establishes this and Append relies on it. An Append that
 * is refused leaves the path as it was.
 */
#include "Path.h"

#include <cstring>

BPath::BPath() : fStatus(B_NO_INIT) {}

BPath::BPath(const char* path) : BPath()
{
	SetTo(path);
}

BPath::BPath(const char* dir, const char* leaf) : BPath()
{
	if (SetTo(dir) == B_OK && leaf != nullptr)
		Append(leaf);
}

status_t BPath::SetTo(const char* path)
{
	if (path == nullptr || path[0] == '\0') {
		Unset();
		return fStatus = B_BAD_VALUE;
	}
	fPath = path;
	// Keep "/" itself, drop any other trailing slashes.
	while (fPath.size() > 1 && fPath.back() == '/')
		fPath.pop_back();
	return fStatus = B_OK;
}

status_t BPath::Append(const char* leaf)
{
	if (fStatus != B_OK)
		return fStatus;
	if (leaf == nullptr || leaf[0] == '\0')
		return B_OK;
	if (leaf[0] == '/')
		return B_BAD_VALUE;
	// The root brings its own slash: "/" and "etc" give "/etc", "/usr" and "lib/" give "/usr/lib".
	if (fPath.back() != '/')
		fPath += '/';
	fPath += leaf;
	while (fPath.size() > 1 && fPath.back() == '/')
		fPath.pop_back();
	return B_OK;
}

void BPath::Unset()
{
	fPath.clear();
	fStatus = B_NO_INIT;
}

const char* BPath::Path() const
{
	return fStatus == B_OK ? fPath.c_str() : nullptr;
}

const char* BPath::Leaf() const
{
	if (fStatus != B_OK)
		return nullptr;
	// "/usr/lib" gives "lib", while "/" has nothing after its slash and is returned whole. The
	// pointer is into fPath and lasts until the path changes.
	const char* slash = std::strrchr(fPath.c_str(), '/');
	return slash != nullptr && slash[1] != '\0' ? slash + 1 : fPath.c_str();
}
