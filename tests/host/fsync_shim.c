/* Preloaded into quillon-translate by the resume tests: appends a line to
 * the file named by QUILLON_SHIM_LOG for each fsync ("fsync file" or
 * "fsync folder") and each call that gives a file a name ("name": linkat,
 * rename), in the order they come, so that a test sees what --sync does
 * and when. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static void note(const char* line)
{
	const char* path = getenv("QUILLON_SHIM_LOG");
	if (path == NULL)
		return;
	int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
	if (fd < 0)
		return;
	if (write(fd, line, strlen(line)) < 0) {
		/* nothing to be done in a shim */
	}
	close(fd);
}

int fsync(int fd)
{
	static int (*real)(int);
	if (real == NULL)
		real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
	struct stat st;
	note(fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) ? "fsync folder\n" : "fsync file\n");
	return real(fd);
}

int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags)
{
	static int (*real)(int, const char*, int, const char*, int);
	if (real == NULL)
		real = (int (*)(int, const char*, int, const char*, int))dlsym(RTLD_NEXT, "linkat");
	int result = real(from_dir, from, to_dir, to, flags);
	if (result == 0)
		note("name\n");
	return result;
}

int rename(const char* from, const char* to)
{
	static int (*real)(const char*, const char*);
	if (real == NULL)
		real = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
	int result = real(from, to);
	if (result == 0)
		note("name\n");
	return result;
}
