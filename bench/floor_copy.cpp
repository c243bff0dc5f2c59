// The floor of the conversion benchmark: what any converter of an
// uncompressed image must at least do. One read of the whole input into a
// fresh buffer, one copy into a second fresh buffer of the output's size,
// one write of that buffer. Both buffers are anonymous mappings advised to
// use huge pages, as the add-on's own image blocks are. The output's size
// is that of the converter's output, which may be larger than the input (a
// bitmap of 32-bit pixels from 24-bit rows) or far smaller (an encoded
// file): the input's bytes are repeated to fill it, or cut.
//
// With --stream, the floor of a converter that streams: the input read
// and the output written through one buffer of 1 MiB, as `dd bs=1M` does,
// which pays no page faults for whole-image buffers. That is the floor the
// benchmark's ratios are to; the buffered one is printed beside it.
//
//   floor_copy [--stream] INPUT OUTPUT [OUTPUT_BYTES]   (default: the input's size)
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

static unsigned char* fresh_block(size_t size)
{
	void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (p == MAP_FAILED)
		return nullptr;
	madvise(p, size, MADV_HUGEPAGE);
	return static_cast<unsigned char*>(p);
}

// read(2) and write(2) may move less than asked; carry on until done.
static bool read_all(int fd, unsigned char* p, size_t size)
{
	while (size > 0) {
		ssize_t n = read(fd, p, size);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return false;
		p += n;
		size -= (size_t)n;
	}
	return true;
}

static bool write_all(int fd, const unsigned char* p, size_t size)
{
	while (size > 0) {
		ssize_t n = write(fd, p, size);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return false;
		p += n;
		size -= (size_t)n;
	}
	return true;
}

// The input read a buffer at a time and written out, again from the top
// while the output wants more bytes than the input has.
static int stream_copy(int in, size_t size, const char* output, size_t out_size)
{
	const size_t kBuffer = 1 << 20;
	static unsigned char buffer[kBuffer];
	int out = open(output, O_WRONLY | O_CREAT | O_TRUNC, 0644);
	if (out < 0) {
		std::perror(output);
		return 1;
	}
	size_t left = out_size, at = 0;
	while (left > 0) {
		if (at == size) {
			if (lseek(in, 0, SEEK_SET) != 0) {
				std::perror("floor_copy");
				return 1;
			}
			at = 0;
		}
		size_t n = std::min(std::min(kBuffer, left), size - at);
		if (!read_all(in, buffer, n) || !write_all(out, buffer, n)) {
			std::perror("floor_copy");
			return 1;
		}
		at += n;
		left -= n;
	}
	if (close(out) != 0) {
		std::perror(output);
		return 1;
	}
	return 0;
}

int main(int argc, char** argv)
{
	bool stream = argc > 1 && std::strcmp(argv[1], "--stream") == 0;
	if (stream) {
		argv++;
		argc--;
	}
	if (argc != 3 && argc != 4) {
		std::fprintf(stderr, "usage: floor_copy [--stream] INPUT OUTPUT [OUTPUT_BYTES]\n");
		return 2;
	}
	int in = open(argv[1], O_RDONLY);
	struct stat st;
	if (in < 0 || fstat(in, &st) != 0 || st.st_size <= 0) {
		std::perror(argv[1]);
		return 1;
	}
	size_t size = (size_t)st.st_size;
	char* end = nullptr;
	unsigned long long wanted = argc == 4 ? std::strtoull(argv[3], &end, 10) : size;
	if (argc == 4 && (end == argv[3] || *end != '\0' || wanted == 0)) {
		std::fprintf(stderr, "floor_copy: OUTPUT_BYTES must be a positive number\n");
		return 2;
	}
	size_t out_size = (size_t)wanted;
	if (stream)
		return stream_copy(in, size, argv[2], out_size);
	unsigned char* first = fresh_block(size);
	unsigned char* second = fresh_block(out_size);
	if (first == nullptr || second == nullptr || !read_all(in, first, size)) {
		std::perror(argv[1]);
		return 1;
	}
	for (size_t done = 0; done < out_size; done += size)
		std::memcpy(second + done, first, out_size - done < size ? out_size - done : size);
	int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
	if (out < 0 || !write_all(out, second, out_size) || close(out) != 0) {
		std::perror(argv[2]);
		return 1;
	}
	return 0;
}
