// The streaming floor of the conversion benchmark: what a converter that
// never holds the whole image must at least do, as `dd bs=1M` does it. The
// input is read through one 1 MiB buffer and each piece written at once;
// the output's size is that of the converter's output, larger than the
// input (32-bit pixels from 24-bit rows: the input is read again from its
// start) or smaller (an encoded file: the rest of the input is read and
// not written).
//
//   floor_stream INPUT OUTPUT [OUTPUT_BYTES]   (default: the input's size)
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static const size_t kBuffer = 1 << 20;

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

int main(int argc, char** argv)
{
	if (argc != 3 && argc != 4) {
		std::fprintf(stderr, "usage: floor_stream INPUT OUTPUT [OUTPUT_BYTES]\n");
		return 2;
	}
	int in = open(argv[1], O_RDONLY);
	struct stat st;
	if (in < 0 || fstat(in, &st) != 0 || st.st_size <= 0) {
		std::perror(argv[1]);
		return 1;
	}
	char* end = nullptr;
	unsigned long long wanted = argc == 4 ? std::strtoull(argv[3], &end, 10) : (unsigned long long)st.st_size;
	if (argc == 4 && (end == argv[3] || *end != '\0' || wanted == 0)) {
		std::fprintf(stderr, "floor_stream: OUTPUT_BYTES must be a positive number\n");
		return 2;
	}
	int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
	if (out < 0) {
		std::perror(argv[2]);
		return 1;
	}
	static unsigned char buffer[kBuffer];
	unsigned long long written = 0, read_in = 0;
	while (written < wanted || read_in < (unsigned long long)st.st_size) {
		ssize_t n = read(in, buffer, kBuffer);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0) {
			std::perror(argv[1]);
			return 1;
		}
		if (n == 0) {
			// The whole input is read; more output wanted reads it again.
			if (lseek(in, 0, SEEK_SET) != 0) {
				std::perror(argv[1]);
				return 1;
			}
			continue;
		}
		read_in += (unsigned long long)n;
		size_t take = wanted - written < (unsigned long long)n ? (size_t)(wanted - written) : (size_t)n;
		if (take > 0 && !write_all(out, buffer, take)) {
			std::perror(argv[2]);
			return 1;
		}
		written += take;
	}
	if (close(out) != 0) {
		std::perror(argv[2]);
		return 1;
	}
	return 0;
}
