#include "io/output_file.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/capability.h>
#include <random>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "io/input_stream.h"  // error_text

namespace {

mode_t g_umask = 022;

// Links followed from OUTPUT before it counts as a loop, as the kernel's
// own limit.
const int kMostLinks = 40;

std::string folder_of(const std::string& path)
{
	size_t slash = path.rfind('/');
	if (slash == std::string::npos)
		return ".";
	return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string& path)
{
	size_t slash = path.rfind('/');
	return slash == std::string::npos ? path : path.substr(slash + 1);
}

// #pragma mark - Links at OUTPUT

// The kernel's protected_symlinks rule, which open() applies and a path
// resolved in user space would not: in a sticky folder that anyone may
// write (/tmp), a link is followed only when it belongs to the one who
// follows it or to the folder's owner. Another account could otherwise
// plant a link there and have the conversion replace any file this user
// may write.
bool may_follow(const std::string& link, const struct stat& link_st)
{
	struct stat folder;
	if (stat(folder_of(link).c_str(), &folder) != 0)
		return false;
	bool shared = (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
	return !shared || link_st.st_uid == geteuid() || link_st.st_uid == folder.st_uid;
}

// The same rule for what is written in place, as the kernel's
// protected_fifos has it for FIFOs: in such a folder another account could
// plant a FIFO at OUTPUT and read the converted image of a file only this
// user may read, or leave it unread and have the run wait for ever. A FIFO,
// socket or device there is written only when it belongs to the one who
// writes or to the folder's owner.
bool may_write_in_place(const std::string& file, const struct stat& st)
{
	return may_follow(file, st);
}

const char* special_kind(mode_t mode)
{
	return S_ISFIFO(mode) ? "FIFO" : S_ISSOCK(mode) ? "socket" : "device";
}

// What a symbolic link holds; false when it cannot be read or is empty. A
// frame of its own for the buffer: on resolve_target's, which every run
// goes through, it would have the stack reach a page further.
__attribute__((noinline)) bool read_link(const std::string& link, std::string* text)
{
	char buffer[PATH_MAX];
	ssize_t n = readlink(link.c_str(), buffer, sizeof buffer - 1);
	if (n <= 0)
		return false;
	text->assign(buffer, (size_t)n);
	return true;
}

// The file a write to `path` should replace: a symbolic link is followed,
// so that the link stays and its target gets the new content. A link that
// leads nowhere, or round in a loop, is replaced like a missing file. False
// with the reason when a link may not be followed. `*absent` tells that
// nothing at all is at `path`.
bool resolve_target(const std::string& path, std::string* target, bool* absent,
	std::string* reason)
{
	std::string current = path;
	*absent = false;
	for (int hop = 0; hop < kMostLinks; hop++) {
		struct stat st;
		if (lstat(current.c_str(), &st) != 0) {
			*absent = hop == 0;
			*target = hop == 0 ? current : path;
			return true;
		}
		if (!S_ISLNK(st.st_mode)) {
			*target = current;
			return true;
		}
		if (!may_follow(current, st)) {
			*reason = "cannot write " + path + ": " + (current == path ? "it" : current)
				+ " is a symbolic link of another user in a folder that everyone may write ("
				+ folder_of(current) + "), which is not followed";
			return false;
		}
		std::string next;
		if (!read_link(current, &next)) {
			*target = path;
			return true;
		}
		current = next[0] == '/' ? next : folder_of(current) + "/" + next;
	}
	*target = path;
	return true;
}

// #pragma mark - Temporaries removed on signals

// Slots for the names of the temporaries that exist, one per conversion
// in flight: the handler reads them with no lock and no allocation, which
// is all a signal handler may do. A name is put in its slot before the file
// is made, and taken out after the file is gone or renamed, so no moment
// leaves a file behind unlisted; removing a name that is not there yet or
// any more is harmless.
const int kSlots = 1100;  // more than the most workers a batch may have
enum { kFree = 0, kFilling = 1, kListed = 2 };
struct TemporarySlot {
	std::atomic<int> state;
	char name[PATH_MAX];
};
TemporarySlot g_slots[kSlots];

int list_temporary(const std::string& name)
{
	if (name.size() >= PATH_MAX)
		return -1;
	for (int i = 0; i < kSlots; i++) {
		int expected = kFree;
		if (g_slots[i].state.compare_exchange_strong(expected, kFilling)) {
			std::memcpy(g_slots[i].name, name.c_str(), name.size() + 1);
			g_slots[i].state.store(kListed);
			return i;
		}
	}
	return -1;
}

void unlist_temporary(int slot)
{
	if (slot >= 0)
		g_slots[slot].state.store(kFree);
}

void unlink_temporaries()
{
	for (TemporarySlot& slot : g_slots)
		if (slot.state.load() == kListed)
			unlink(slot.name);
}

void remove_temporaries(int signal_number)
{
	int saved = errno;
	unlink_temporaries();
	errno = saved;
	// The handler was reset to the default by SA_RESETHAND; the signal,
	// blocked while this runs, ends the process once it returns.
	raise(signal_number);
}

// ".NAME.suffix", cut so that it fits a folder entry: a long OUTPUT is valid
// while a temporary 8 bytes longer would not be. The cut never splits a
// UTF-8 sequence.
std::string temporary_name(const std::string& folder, const std::string& base,
	const std::string& suffix)
{
	size_t room = NAME_MAX - 1 - suffix.size();
	size_t keep = std::min(base.size(), room);
	while (keep > 0 && keep < base.size() && ((unsigned char)base[keep] & 0xC0) == 0x80)
		keep--;
	return folder + "/." + base.substr(0, keep) + suffix;
}

// ".XXXXXX" of random letters, as mkstemp would make. Drawn from the
// system each time: it is wanted only where a file system has no
// anonymous files, and an engine kept for each thread would put its 5 KB
// in every thread's storage, the main thread's included, at every start.
std::string random_suffix()
{
	static const char kLetters[] =
		"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
	std::random_device device;
	uint64_t bits = (uint64_t)device() << 32 | device();
	std::string suffix = ".";
	for (int i = 0; i < 6; i++, bits /= sizeof kLetters - 1)
		suffix += kLetters[bits % (sizeof kLetters - 1)];
	return suffix;
}

}  // namespace

void remember_umask()
{
	g_umask = umask(0);
	umask(g_umask);
}

void remove_temporaries_on_signals()
{
	for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
		struct sigaction old;
		if (sigaction(signal_number, nullptr, &old) != 0 || old.sa_handler == SIG_IGN)
			continue;
		struct sigaction action = {};
		action.sa_handler = remove_temporaries;
		sigemptyset(&action.sa_mask);
		action.sa_flags = SA_RESETHAND;
		sigaction(signal_number, &action, nullptr);
	}
}

void die_of_broken_pipe()
{
	unlink_temporaries();
	std::signal(SIGPIPE, SIG_DFL);
	sigset_t pipe_signal;
	sigemptyset(&pipe_signal);
	sigaddset(&pipe_signal, SIGPIPE);
	pthread_sigmask(SIG_UNBLOCK, &pipe_signal, nullptr);
	raise(SIGPIPE);
	_exit(128 + SIGPIPE);  // not reached
}

// Whether a kernel release such as "6.12.8-amd64" is MAJOR.MINOR or later.
// Read by hand: sscanf would be the only use of libc's scanf code, whose
// pages every run would then fault in.
bool release_at_least(const char* release, int major, int minor)
{
	int parts[2] = {0, 0};
	for (int i = 0; i < 2; i++) {
		if (*release < '0' || *release > '9')
			return false;
		while (*release >= '0' && *release <= '9' && parts[i] < 100000)
			parts[i] = parts[i] * 10 + (*release++ - '0');
		if (i == 0 && *release++ != '.')
			return false;
	}
	return parts[0] > major || (parts[0] == major && parts[1] >= minor);
}

// Whether linkat can name an anonymous file from its descriptor alone
// (AT_EMPTY_PATH), which spares the walk through /proc/self/fd: a
// twentieth of a small conversion's time. Linux allows it to a
// process with CAP_DAC_READ_SEARCH and, since 6.10, to the one that opened
// the file; elsewhere the file is named through /proc.
bool can_link_descriptors()
{
	static const bool can = [] {
		struct utsname system;
		if (uname(&system) == 0 && release_at_least(system.release, 6, 10))
			return true;
		__user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
		__user_cap_data_struct data[2] = {};
		return syscall(SYS_capget, &header, data) == 0
			&& (data[CAP_DAC_READ_SEARCH / 32].effective & (1u << (CAP_DAC_READ_SEARCH % 32))) != 0;
	}();
	return can;
}

std::string write_failure(const std::string& output, int error)
{
	std::string name = output == "-" ? "standard output" : output;
	return "cannot write " + name + ": "
		+ (error != 0 ? error_text(error) : std::string("the disk took only part of the data"));
}

ssize_t OutputStream::note(ssize_t result, size_t size)
{
	if (result > 0)
		fWrote = true;
	if ((result < 0 || (size_t)result != size) && errno == EPIPE && fStandardOutput)
		die_of_broken_pipe();
	if ((result < 0 || (size_t)result != size) && !fFailed) {
		fFailed = true;
		fError = errno;
		if (result < 0 && fError == 0)
			fError = EIO;
	}
	return result;
}

ssize_t OutputStream::Write(const void* buffer, size_t size)
{
	errno = 0;
	return note(BFile::Write(buffer, size), size);
}

ssize_t OutputStream::WriteAt(off_t position, const void* buffer, size_t size)
{
	errno = 0;
	return note(BFile::WriteAt(position, buffer, size), size);
}

OutputFile::~OutputFile()
{
	discard();
}

bool OutputFile::open(const std::string& path, std::string* reason)
{
	fName = path;
	if (path == "-") {
		fStream.reset(new OutputStream(STDOUT_FILENO, false));
		fInPlace = true;
		return true;
	}
	bool absent = false;
	if (!resolve_target(path, &fTarget, &absent, reason))
		return false;
	fFolder = folder_of(fTarget);
	struct stat st;
	bool exists = !absent && stat(fTarget.c_str(), &st) == 0;
	fAbsent = !exists;
	if (exists && S_ISDIR(st.st_mode)) {
		*reason = write_failure(path, EISDIR);
		return false;
	}
	if (exists && !S_ISREG(st.st_mode))
		return open_in_place(reason);
	// A file that the user may not write is not replaced behind their back,
	// though the folder would allow the rename.
	if (exists && access(fTarget.c_str(), W_OK) != 0) {
		*reason = write_failure(path, errno);
		return false;
	}
	if (!open_temporary()) {
		*reason = write_failure(path, errno);
		return false;
	}
	// A replaced file keeps its permissions.
	if (exists)
		fchmod(fStream->Descriptor(), st.st_mode & 07777);
	return true;
}

// A device or a pipe: renaming over it would replace it (think of
// /dev/null), so it is written as it stands, when the rule for shared
// folders allows. The rule is applied to what lstat finds, and the file
// opened is checked to be that one, so that nothing swapped in between is
// written; it is opened without waiting for a reader, so that a FIFO that
// is refused is never waited on. A FIFO that passed the rule and has no
// reader yet is then opened as ever, waiting for one: it belongs to this
// user or to the folder's owner, whom no one else can swap it from under.
bool OutputFile::open_in_place(std::string* reason)
{
	struct stat found;
	if (lstat(fTarget.c_str(), &found) != 0) {
		*reason = write_failure(fName, errno);
		return false;
	}
	// Still a link where resolve_target stopped: one of the kernel's own,
	// such as /dev/stdout's /proc/self/fd/1, whose text names no file.
	// The links on the way were judged there; it is opened as it leads.
	bool link = S_ISLNK(found.st_mode);
	if (link && stat(fTarget.c_str(), &found) != 0) {
		*reason = write_failure(fName, errno);
		return false;
	}
	if (!link && !may_write_in_place(fTarget, found)) {
		*reason = "cannot write " + fName + ": it is a " + special_kind(found.st_mode)
			+ " of another user in a folder that everyone may write (" + folder_of(fTarget)
			+ "), which is not written to";
		return false;
	}
	int flags = O_WRONLY | O_CLOEXEC | (link ? 0 : O_NOFOLLOW);
	int fd = ::open(fTarget.c_str(), flags | O_NONBLOCK);
	if (fd < 0 && errno == ENXIO && S_ISFIFO(found.st_mode))
		fd = ::open(fTarget.c_str(), flags);
	if (fd < 0) {
		*reason = write_failure(fName, errno);
		return false;
	}
	struct stat opened;
	if (fstat(fd, &opened) != 0 || opened.st_dev != found.st_dev
		|| opened.st_ino != found.st_ino) {
		::close(fd);
		*reason = "cannot write " + fName + ": it was replaced while it was opened";
		return false;
	}
	int status = fcntl(fd, F_GETFL);
	if (status >= 0)
		fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
	fStream.reset(new OutputStream(fd, false));
	fInPlace = true;
	return true;
}

// An anonymous file in the output's folder when the file system has them
// and /proc can name it at commit: a run that is killed then leaves
// nothing. Elsewhere a hidden temporary name, removed on failure and on
// the signals that end a run.
bool OutputFile::open_temporary()
{
	int fd = ::open(fFolder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
	if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
		return false;
	if (fd >= 0) {
		// Where linkat cannot name it from the descriptor it names it
		// through /proc/self/fd; without /proc it could never be named, and
		// all its writing would be lost at commit.
		char proc_path[64];
		std::snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", fd);
		struct stat st;
		if (can_link_descriptors() || lstat(proc_path, &st) == 0) {
			fAnonymous = true;
			fStream.reset(new OutputStream(fd, false));
			return true;
		}
		::close(fd);
	}
	return open_named_temporary();
}

bool OutputFile::open_named_temporary()
{
	std::string base = base_of(fTarget);
	for (int attempt = 0; attempt < 100; attempt++) {
		std::string name = temporary_name(fFolder, base, random_suffix());
		int slot = list_temporary(name);
		int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
		if (fd < 0) {
			int error = errno;
			unlist_temporary(slot);
			errno = error;
			if (error == EEXIST)
				continue;
			return false;
		}
		fTemporary = name;
		fSlot = slot;
		fchmod(fd, 0666 & ~g_umask);
		fStream.reset(new OutputStream(fd, false));
		return true;
	}
	errno = EEXIST;
	return false;
}

// 0 when the anonymous file now has the name, else the errno.
int OutputFile::link_anonymous(const std::string& name)
{
	int fd = fStream->Descriptor();
	if (can_link_descriptors()) {
		if (linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0)
			return 0;
		// A kernel that keeps the older rule refuses with ENOENT: /proc,
		// then.
		if (errno != ENOENT)
			return errno;
	}
	char proc_path[64];
	std::snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", fd);
	if (linkat(AT_FDCWD, proc_path, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
		return 0;
	return errno;
}

bool OutputFile::name_temporary(std::string* reason)
{
	static std::atomic<unsigned> counter{0};
	for (int attempt = 0; attempt < 100; attempt++) {
		char suffix[64];
		std::snprintf(suffix, sizeof suffix, ".%d.%u", (int)getpid(), counter++);
		std::string name = temporary_name(fFolder, base_of(fTarget), suffix);
		int slot = list_temporary(name);
		int error = link_anonymous(name);
		if (error == 0) {
			fTemporary = name;
			fSlot = slot;
			return true;
		}
		unlist_temporary(slot);
		if (error != EEXIST) {
			*reason = write_failure(fName, error);
			return false;
		}
	}
	*reason = write_failure(fName, EEXIST);
	return false;
}

bool OutputFile::rename_into_place(std::string* reason)
{
	if (rename(fTemporary.c_str(), fTarget.c_str()) != 0) {
		*reason = write_failure(fName, errno);
		return false;
	}
	fTemporary.clear();
	unlist_temporary(fSlot);
	fSlot = -1;
	return true;
}

bool OutputFile::commit(std::string* reason)
{
	if (!fStream)
		return false;
	if (fStream->failed()) {
		*reason = write_failure(fName, fStream->error());
		return false;
	}
	if (fInPlace) {
		int fd = fStream->Descriptor();
		bool ours = fd != STDOUT_FILENO;
		fStream.reset();
		if (ours && ::close(fd) != 0) {
			*reason = write_failure(fName, errno);
			return false;
		}
		return true;
	}
	if (!sync_file(reason))
		return false;
	if (fAnonymous && fAbsent) {
		// Nothing to replace: the finished file takes OUTPUT's name at
		// once, which fails if something has taken it meanwhile. That is
		// then replaced as it would have been had it been there at the
		// start.
		int error = link_anonymous(fTarget);
		if (error == 0)
			return close_named_output(reason) && sync_folder(reason);
		if (error != EEXIST) {
			*reason = write_failure(fName, error);
			return false;
		}
	}
	if (fAnonymous && !name_temporary(reason))
		return false;
	int fd = fStream->Descriptor();
	fStream.reset();
	if (::close(fd) != 0) {
		*reason = write_failure(fName, errno);
		return false;
	}
	return rename_into_place(reason) && sync_folder(reason);
}

bool OutputFile::sync_file(std::string* reason)
{
	if (fSync && fsync(fStream->Descriptor()) != 0) {
		*reason = write_failure(fName, errno);
		return false;
	}
	return true;
}

// The file is in place under its name by now; a failure here says only
// that the name may not survive a power loss, which --sync asked for.
bool OutputFile::sync_folder(std::string* reason)
{
	if (!fSync)
		return true;
	int folder = ::open(fFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	int error = folder < 0 || fsync(folder) != 0 ? errno : 0;
	if (folder >= 0)
		::close(folder);
	if (error != 0) {
		*reason = write_failure(fName, error);
		return false;
	}
	return true;
}

// Closes a file that already has OUTPUT's name; one the system fails to
// close is taken away again, since its content may not all be there.
bool OutputFile::close_named_output(std::string* reason)
{
	int fd = fStream->Descriptor();
	fStream.reset();
	if (::close(fd) != 0) {
		*reason = write_failure(fName, errno);
		unlink(fTarget.c_str());
		return false;
	}
	return true;
}

void OutputFile::discard()
{
	if (fStream) {
		int fd = fStream->Descriptor();
		fStream.reset();
		if (fd != STDOUT_FILENO)
			::close(fd);
	}
	if (!fTemporary.empty()) {
		unlink(fTemporary.c_str());
		fTemporary.clear();
	}
	unlist_temporary(fSlot);
	fSlot = -1;
}
