// The host's input file serves small reads of its first kilobyte from
// memory and keeps its own position. Every sequence of reads and seeks
// must give what a plain BFile on the same file gives, byte for byte and
// result for result, around the edge of the kilobyte and the end of the
// file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <File.h>

#include "io/input_stream.h"
#include "test_support.h"

namespace {

enum Op { kRead, kReadAt, kSeekSet, kSeekCur, kSeekEnd, kPosition };

struct Step {
	Op op;
	off_t where;  // the position or offset
	size_t size;  // for reads
};

// What one step gives: the result, then the bytes read.
Bytes run_step(BPositionIO* io, const Step& step)
{
	Bytes buffer(step.size, 0xEE);
	int64_t result = 0;
	switch (step.op) {
		case kRead: result = io->Read(buffer.data(), step.size); break;
		case kReadAt: result = io->ReadAt(step.where, buffer.data(), step.size); break;
		case kSeekSet: result = io->Seek(step.where, SEEK_SET); break;
		case kSeekCur: result = io->Seek(step.where, SEEK_CUR); break;
		case kSeekEnd: result = io->Seek(step.where, SEEK_END); break;
		case kPosition: result = io->Position(); break;
	}
	Bytes out;
	put_be32(out, (uint32_t)(result >> 32));
	put_be32(out, (uint32_t)result);
	out.insert(out.end(), buffer.begin(), buffer.end());
	return out;
}

TEST(InputFile, ReadsAndSeeksAsAPlainFileDoes)
{
	const size_t head = InputFile::kHeadBytes;
	const std::vector<std::vector<Step>> sequences = {
		// The host's sniff, the add-on's header, back to the start, the rows.
		{{kReadAt, 0, 16}, {kReadAt, 0, 32}, {kRead, 0, 4}, {kSeekSet, 0, 0}, {kRead, 0, 32},
			{kPosition, 0, 0}, {kRead, 0, 3072}, {kPosition, 0, 0}, {kRead, 0, 10}},
		// Reads that end at, and one past, the end of the kilobyte.
		{{kReadAt, (off_t)head - 8, 8}, {kReadAt, (off_t)head - 8, 9}, {kSeekSet, (off_t)head - 4, 0},
			{kRead, 0, 4}, {kRead, 0, 4}, {kPosition, 0, 0}},
		// A read as large as the kilobyte, and small ones beyond it.
		{{kRead, 0, head}, {kRead, 0, 3}, {kReadAt, (off_t)head + 5, 7}, {kPosition, 0, 0}},
		// Seeks by the current position, from the end, and before the start.
		{{kRead, 0, 10}, {kSeekCur, 5, 0}, {kRead, 0, 5}, {kSeekCur, -20, 0}, {kRead, 0, 5},
			{kSeekEnd, -6, 0}, {kRead, 0, 10}, {kSeekCur, -1000000, 0}, {kPosition, 0, 0},
			{kSeekSet, -1, 0}, {kPosition, 0, 0}, {kRead, 0, 2}},
		// Past the end, and reads there.
		{{kSeekEnd, 100, 0}, {kRead, 0, 4}, {kReadAt, 1 << 20, 4}, {kSeekSet, 1, 0}, {kRead, 0, 2}},
	};
	TempDir dir;
	for (size_t size : {(size_t)0, (size_t)5, head - 1, head, head + 1, (size_t)5000}) {
		const std::string path = dir.file("in");
		ASSERT_TRUE(write_file(path, random_bytes(size, (uint32_t)size + 1)));
		for (size_t s = 0; s < sequences.size(); s++) {
			int fd = open(path.c_str(), O_RDONLY);
			ASSERT_GE(fd, 0);
			InputFile tested(fd);
			BFile plain(path.c_str(), B_READ_ONLY);
			ASSERT_EQ(plain.InitCheck(), B_OK);
			for (size_t i = 0; i < sequences[s].size(); i++)
				EXPECT_EQ(run_step(&tested, sequences[s][i]), run_step(&plain, sequences[s][i]))
					<< "file of " << size << " bytes, sequence " << s << ", step " << i;
			EXPECT_EQ(tested.error(), 0);
		}
	}
}

}  // namespace
