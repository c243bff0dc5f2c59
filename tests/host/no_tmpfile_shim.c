/* Preloaded into quillon-translate by the output tests, to give it the file
 * systems it cannot be given on purpose:
 *
 *   open with O_TMPFILE fails with EOPNOTSUPP, as on NFS, vfat or CIFS;
 *   QUILLON_SHIM_NO_PROC=1   paths under /proc do not exist, as in a
 *                            chroot or container without it;
 *   QUILLON_SHIM_OLD_LINKAT=1  O_TMPFILE works, but linkat refuses to
 *                            name a file from its descriptor alone
 *                            (AT_EMPTY_PATH) with ENOENT, as Linux before
 *                            6.10 does to a process without
 *                            CAP_DAC_READ_SEARCH;
 *   QUILLON_SHIM_TMPFILE=1   O_TMPFILE works as it does without the shim;
 *   QUILLON_SHIM_STOP_AT=N   the Nth write to a hidden file (a temporary
 *                            output) or to an anonymous one first stops the
 *                            process with SIGSTOP, so that a test can act
 *                            in the middle of writing.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* Whether the switch `name` is set to 1. */
static int switched_on(const char* name)
{
	const char* flag = getenv(name);
	return flag != NULL && *flag == '1';
}

static int hidden_proc(const char* path)
{
	return switched_on("QUILLON_SHIM_NO_PROC") && strncmp(path, "/proc/", 6) == 0;
}

static int old_linkat(void)
{
	return switched_on("QUILLON_SHIM_OLD_LINKAT");
}

static int keep_tmpfile(void)
{
	return old_linkat() || switched_on("QUILLON_SHIM_TMPFILE");
}

static int open_with(const char* name, int dirfd, const char* path, int flags, mode_t mode)
{
	if ((flags & O_TMPFILE) == O_TMPFILE && !keep_tmpfile()) {
		errno = EOPNOTSUPP;
		return -1;
	}
	if (hidden_proc(path)) {
		errno = ENOENT;
		return -1;
	}
	if (dirfd == AT_FDCWD && strcmp(name, "open") == 0) {
		int (*real)(const char*, int, ...) = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, name);
		return real(path, flags, mode);
	}
	int (*real)(int, const char*, int, ...) =
		(int (*)(int, const char*, int, ...))dlsym(RTLD_NEXT, name);
	return real(dirfd, path, flags, mode);
}

#define MODE_ARG(flags, mode) \
	mode_t mode = 0; \
	if ((flags) & (O_CREAT | O_TMPFILE)) { \
		va_list args; \
		va_start(args, flags); \
		mode = (mode_t)va_arg(args, int); \
		va_end(args); \
	}

int open(const char* path, int flags, ...)
{
	MODE_ARG(flags, mode)
	return open_with("open", AT_FDCWD, path, flags, mode);
}

int open64(const char* path, int flags, ...)
{
	MODE_ARG(flags, mode)
	return open_with("open", AT_FDCWD, path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...)
{
	MODE_ARG(flags, mode)
	return open_with("openat", dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...)
{
	MODE_ARG(flags, mode)
	return open_with("openat", dirfd, path, flags, mode);
}

int lstat(const char* path, struct stat* st)
{
	if (hidden_proc(path)) {
		errno = ENOENT;
		return -1;
	}
	int (*real)(const char*, struct stat*) = (int (*)(const char*, struct stat*))dlsym(RTLD_NEXT,
		"lstat");
	return real(path, st);
}

int linkat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, int flags)
{
	if (hidden_proc(oldpath) || (old_linkat() && (flags & AT_EMPTY_PATH))) {
		errno = ENOENT;
		return -1;
	}
	int (*real)(int, const char*, int, const char*, int) =
		(int (*)(int, const char*, int, const char*, int))dlsym(RTLD_NEXT, "linkat");
	return real(olddirfd, oldpath, newdirfd, newpath, flags);
}

static int writes_to_hidden = 0;

ssize_t write(int fd, const void* buffer, size_t size)
{
	const char* stop = getenv("QUILLON_SHIM_STOP_AT");
	if (stop != NULL && fd > 2) {
		char link[64], path[4096];
		snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
		ssize_t n = readlink(link, path, sizeof path - 1);
		if (n > 0) {
			path[n] = '\0';
			/* An anonymous file reads as "/folder/#inode (deleted)". */
			const char* base = strrchr(path, '/');
			if (base != NULL && (base[1] == '.' || base[1] == '#')
				&& ++writes_to_hidden == atoi(stop))
				raise(SIGSTOP);
		}
	}
	ssize_t (*real)(int, const void*, size_t) =
		(ssize_t (*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
	return real(fd, buffer, size);
}
