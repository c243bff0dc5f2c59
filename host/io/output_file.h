// The output of one conversion. A file is written unnamed, or under a
// temporary name, in its own folder and given OUTPUT's name only when
// everything has been written, so a failed run leaves neither a partial
// file nor a damaged OUTPUT behind. Standard output, and outputs that are devices or pipes
// (which a rename would replace), are written in place.
#ifndef QUILLON_HOST_IO_OUTPUT_FILE_H
#define QUILLON_HOST_IO_OUTPUT_FILE_H

#include <memory>
#include <string>

#include <unistd.h>

#include <File.h>

// A BFile that remembers the errno of its first failed or short write.
class OutputStream : public BFile {
public:
	OutputStream(int fd, bool owns) : BFile(fd, owns), fStandardOutput(fd == STDOUT_FILENO) {}
	ssize_t Write(const void* buffer, size_t size) override;
	ssize_t WriteAt(off_t position, const void* buffer, size_t size) override;
	bool failed() const { return fFailed; }
	int error() const { return fError; }
	bool wrote() const { return fWrote; }

private:
	ssize_t note(ssize_t result, size_t size);
	bool fStandardOutput;
	bool fFailed = false;
	bool fWrote = false;
	int fError = 0;  // 0 for a short write without an errno
};

class OutputFile {
public:
	OutputFile() = default;
	~OutputFile();  // discards whatever was not committed

	OutputFile(const OutputFile&) = delete;
	OutputFile& operator=(const OutputFile&) = delete;

	// Whether commit puts the file on the disk before it names it, and then
	// the folder that holds the name (fsync of each), so that a power loss
	// after it returns loses neither. The default, as cp and the other
	// tools do, leaves that to the system. A file written in place
	// (standard output, a pipe, a device) has no name to keep.
	void set_sync(bool sync) { fSync = sync; }

	// Prepares "-" (standard output) or a path for writing. False with the
	// reason in words when it cannot be written.
	bool open(const std::string& path, std::string* reason);
	OutputStream* stream() const { return fStream.get(); }

	// Puts the written file in place of OUTPUT. False with the reason.
	bool commit(std::string* reason);
	// Forgets what was written; OUTPUT stays as it was.
	void discard();

	// Whether bytes went where they cannot be taken back (standard output,
	// a device).
	bool wrote_in_place() const { return fInPlace && fStream && fStream->wrote(); }

private:
	bool open_in_place(std::string* reason);
	bool open_temporary();                   // errno on failure
	bool open_named_temporary();
	bool name_temporary(std::string* reason);
	int link_anonymous(const std::string& name);
	bool rename_into_place(std::string* reason);
	bool close_named_output(std::string* reason);
	bool sync_file(std::string* reason);
	bool sync_folder(std::string* reason);

	std::unique_ptr<OutputStream> fStream;
	std::string fName;        // as the user gave it, for messages
	std::string fTarget;      // the file to replace, symbolic links resolved
	std::string fFolder;
	std::string fTemporary;   // the temporary name, once it has one
	int fSlot = -1;           // the temporary's place among those removed on a signal
	bool fInPlace = false;    // written straight to its target
	bool fAnonymous = false;  // an O_TMPFILE file, named only at commit
	bool fAbsent = false;     // nothing was at OUTPUT when it was opened
	bool fSync = false;
};

// Reads the process's umask; call once before any thread starts.
void remember_umask();

// Removes every temporary output of the process on SIGTERM, SIGINT and
// SIGHUP, then dies of the signal as it would have. A signal that the
// process was started with ignored stays ignored. Call once, before any
// thread starts.
void remove_temporaries_on_signals();

// Ends the process as a write to a closed pipe ends netpbm's tools and
// other filters: killed by SIGPIPE with no message, what was written
// before left as it is. The program ignores SIGPIPE so that a broken pipe
// named as OUTPUT is a failure with its reason like any other; standard
// output, the end of a pipeline such as "| head", is this instead. Removes
// the process's temporaries first, as the other signals do.
[[noreturn]] void die_of_broken_pipe();

// Why OUTPUT could not be written, in words: "cannot write OUTPUT: why".
std::string write_failure(const std::string& output, int error);

#endif
