// Shared helpers for the tests: a fault-injecting stream, temporary
// folders, the built add-on, and small byte helpers.
#ifndef QUILLON_TEST_SUPPORT_H
#define QUILLON_TEST_SUPPORT_H

#include <cstdint>
#include <string>
#include <vector>

#include <DataIO.h>
#include <SupportDefs.h>

typedef std::vector<uint8_t> Bytes;

// A memory stream that can be told to misbehave at its Nth call of a kind:
// deliver or store only `short_count` bytes, or return `status` instead.
// Calls are counted from 1, separately for reads (Read and ReadAt) and for
// writes (Write and WriteAt). Everything else behaves like BMallocIO.
class FaultyIO : public BPositionIO {
public:
	FaultyIO() = default;
	explicit FaultyIO(const Bytes& content);

	// Fail the nth read (or write): a short count when status is B_OK,
	// else that status.
	void FailRead(int n, ssize_t short_count, status_t status = B_OK);
	void FailWrite(int n, ssize_t short_count, status_t status = B_OK);
	// Fail every read (or write) from the nth on.
	void FailReadsFrom(int n, ssize_t short_count, status_t status = B_OK);
	void FailWritesFrom(int n, ssize_t short_count, status_t status = B_OK);

	ssize_t Read(void* buffer, size_t size) override;
	ssize_t Write(const void* buffer, size_t size) override;
	ssize_t ReadAt(off_t position, void* buffer, size_t size) override;
	ssize_t WriteAt(off_t position, const void* buffer, size_t size) override;
	off_t Seek(off_t position, uint32 seekMode) override;
	off_t Position() const override;

	int reads() const { return fReads; }
	int writes() const { return fWrites; }
	Bytes contents() const;

private:
	struct Fault {
		int n = 0;
		bool from = false;
		ssize_t short_count = 0;
		status_t status = B_OK;
		bool hits(int call) const { return n > 0 && (from ? call >= n : call == n); }
	};
	// Returns true and sets *result when this call is to fail.
	static bool apply(const Fault& fault, int call, size_t size, ssize_t* result,
		size_t* allowed);

	BMallocIO fData;
	Fault fReadFault, fWriteFault;
	int fReads = 0, fWrites = 0;
};

// `size` bytes of a fixed pseudo-random sequence.
Bytes random_bytes(size_t size, uint32_t seed);

// The first n bytes (all of them when there are fewer).
Bytes head_of(const Bytes& bytes, size_t n);

// The contents of a BMallocIO.
Bytes contents_of(const BMallocIO& io);
BMallocIO* memory_stream(const Bytes& bytes);  // caller owns

// Big-endian helpers for building headers in tests.
void put_be32(Bytes& out, uint32_t value);
void put_be_float(Bytes& out, float value);
uint32_t get_be32(const uint8_t* p);

// A PNG chunk: length, type, data and the CRC of type and data.
Bytes png_chunk(const char* type, const Bytes& data);
uint32_t png_crc(const uint8_t* bytes, size_t size);

// A fresh temporary folder, removed with its contents when destroyed.
class TempDir {
public:
	TempDir();
	~TempDir();
	const std::string& path() const { return fPath; }
	std::string file(const std::string& name) const { return fPath + "/" + name; }

private:
	std::string fPath;
};

bool read_file(const std::string& path, Bytes* out);
bool write_file(const std::string& path, const Bytes& bytes);
bool write_text(const std::string& path, const std::string& text);
bool read_text(const std::string& path, std::string* out);
bool file_exists(const std::string& path);
// The paths of the files in a folder but hidden ones, sorted; none when it
// cannot be read.
std::vector<std::string> files_in(const std::string& folder);

// Paths of the build and source trees, from the test environment.
std::string build_dir();
std::string source_dir();
std::string addon_path();  // build_dir() + "/Quillon.so"

// Runs a shell command; returns its exit status (or -1), and its standard
// output in *out when out is not NULL.
int run_command(const std::string& command, std::string* out = nullptr);
bool have_program(const char* name);

// Runs a shell command in a child process whose memory is limited to
// `bytes`: in a memory cgroup of its own, made inside this process's group
// (so every limit above still holds) and removed afterwards, when the
// machine lets one be made; else under RLIMIT_AS. *how says which
// ("memory cgroup" or "RLIMIT_AS"). Returns the exit status, or 128 plus
// the signal that ended it; its standard output in *out when out is not
// NULL.
int run_limited(int64_t bytes, const std::string& command, std::string* out,
	std::string* how);

#endif
