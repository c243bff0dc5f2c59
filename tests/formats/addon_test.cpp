// Quillon.so as the Kit sees it: the exported names, the format tables byte
// for byte, Identify called through the resolved pointer, and a caller's
// stream that throws.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <sstream>
#include <stdexcept>

#include <DataIO.h>
#include <GraphicsDefs.h>
#include <Message.h>
#include <TranslationDefs.h>
#include <TranslatorFormats.h>

#include "header_bytes.h"
#include "helper_threads.h"
#include "loaded_addon.h"
#include "test_support.h"

namespace {

const char* const kExportedNames[] = {"translatorName", "translatorInfo", "translatorVersion",
	"inputFormats", "outputFormats", "Identify", "Translate", "MakeConfig",
	"GetConfigMessage"};

const uint32_t kBits = 0x62697473, kRas = 0x72617320;
const uint32_t kQualityBits = 0x3e99999a, kCapabilityBits = 0x3f4ccccd;  // 0.3f, 0.8f

class Addon : public ::testing::Test {
protected:
	void SetUp() override { ASSERT_TRUE(fAddon.loaded()) << fAddon.error(); }
	LoadedAddon fAddon;
};

TEST_F(Addon, ResolvesAllNineNames)
{
	for (const char* name : kExportedNames)
		EXPECT_NE(fAddon.symbol(name), nullptr) << name;
}

TEST_F(Addon, IdentityStrings)
{
	const char* name = static_cast<const char*>(fAddon.symbol("translatorName"));
	const char* info = static_cast<const char*>(fAddon.symbol("translatorInfo"));
	const int32* version = static_cast<const int32*>(fAddon.symbol("translatorVersion"));
	ASSERT_TRUE(name && info && version);
	EXPECT_STREQ(name, "Quillon");
	const char kPrefix[] = "Sun Raster file format handler version 1.05  ";
	EXPECT_EQ(std::strncmp(info, kPrefix, sizeof kPrefix - 1), 0) << info;
	EXPECT_GT(std::strlen(info), sizeof kPrefix - 1) << "a notice follows the two spaces";
	EXPECT_NE(info[sizeof kPrefix - 1], ' ');
	EXPECT_EQ(*version, 105);
	char shown[16];
	std::snprintf(shown, sizeof shown, "%.2f", *version / 100.0);
	EXPECT_STREQ(shown, "1.05");
}

void put32(uint8_t* p, uint32_t value)
{
	std::memcpy(p, &value, 4);  // the Kit reads the tables in host order
}

// Three 520-byte rows, built from offsets, not from the struct.
std::vector<uint8_t> expected_table()
{
	std::vector<uint8_t> table(3 * 520, 0);
	struct {
		uint32_t type;
		const char* mime;
		const char* name;
	} rows[2] = {{kBits, "image/x-be-bitmap", "Be Bitmap Format (RADIreruzi)"},
		{kRas, "image/x-cmu-raster", "Sun Raster format"}};
	for (int i = 0; i < 2; i++) {
		uint8_t* row = &table[i * 520];
		put32(row + 0, rows[i].type);
		put32(row + 4, kBits);
		put32(row + 8, kQualityBits);
		put32(row + 12, kCapabilityBits);
		std::memcpy(row + 16, rows[i].mime, std::strlen(rows[i].mime));
		std::memcpy(row + 267, rows[i].name, std::strlen(rows[i].name));
	}
	return table;
}

TEST_F(Addon, FormatTablesByteForByte)
{
	ASSERT_EQ(sizeof(translation_format), 520u);
	std::vector<uint8_t> expected = expected_table();
	for (const char* name : {"inputFormats", "outputFormats"}) {
		const uint8_t* table = static_cast<const uint8_t*>(fAddon.symbol(name));
		ASSERT_NE(table, nullptr) << name;
		for (size_t i = 0; i < expected.size(); i++)
			ASSERT_EQ(table[i], expected[i]) << name << " row " << i / 520 << " byte " << i % 520;
		// The Kit stops at the first row of type 0.
		const translation_format* rows = reinterpret_cast<const translation_format*>(table);
		EXPECT_EQ(rows[2].type, 0u);
	}
}

TEST(AddonSymbols, DynamicTableHoldsExactlyTheNineNames)
{
	if (!have_program("nm"))
		GTEST_SKIP() << "nm is not installed";
	std::string listing;
	ASSERT_EQ(run_command("nm -D --defined-only '" + addon_path() + "'", &listing), 0);
	std::set<std::string> names;
	std::istringstream lines(listing);
	std::string line;
	while (std::getline(lines, line)) {
		std::istringstream fields(line);
		std::string address, kind, name;
		if (fields >> address >> kind >> name)
			names.insert(name);
	}
	std::set<std::string> expected(std::begin(kExportedNames), std::end(kExportedNames));
	EXPECT_EQ(names, expected) << listing;
}

// #pragma mark - Identify

Bytes valid_ras()
{
	RasFields f;
	f.width = 5;
	f.height = 2;
	f.depth = 8;
	return concat(ras_header(f), filler(12));
}

Bytes valid_bits()
{
	return concat(bits_header(BitsFields()), filler(48));
}

class Identify : public Addon {
protected:
	void SetUp() override
	{
		Addon::SetUp();
		fIdentify = fAddon.identify();
		ASSERT_NE(fIdentify, nullptr);
		std::memset(&fInfo, 0xA5, sizeof fInfo);
		fInfo.translator = 4711;
	}
	status_t identify(BPositionIO* in, uint32 type)
	{
		return fIdentify(in, nullptr, nullptr, &fInfo, type);
	}
	status_t identify(const Bytes& bytes, uint32 type)
	{
		BMallocIO* in = memory_stream(bytes);
		status_t status = identify(in, type);
		delete in;
		return status;
	}
	void expect_untouched()
	{
		translator_info before;
		std::memset(&before, 0xA5, sizeof before);
		before.translator = 4711;
		EXPECT_EQ(std::memcmp(&fInfo, &before, sizeof fInfo), 0);
	}
	void expect_described(uint32_t type, const char* name, const char* mime)
	{
		EXPECT_EQ(fInfo.type, type);
		EXPECT_EQ(fInfo.translator, 4711) << "the Kit's field";
		EXPECT_EQ(fInfo.group, kBits);
		uint32_t quality, capability;
		std::memcpy(&quality, &fInfo.quality, 4);
		std::memcpy(&capability, &fInfo.capability, 4);
		EXPECT_EQ(quality, kQualityBits);
		EXPECT_EQ(capability, kCapabilityBits);
		EXPECT_STREQ(fInfo.name, name);
		EXPECT_STREQ(fInfo.MIME, mime);
	}

	translator_identify_func fIdentify = nullptr;
	translator_info fInfo;
};

TEST_F(Identify, SunRasterForEveryHandledOutputType)
{
	for (uint32 type : {0u, kBits, kRas}) {
		SetUp();
		ASSERT_EQ(identify(valid_ras(), type), B_OK) << std::hex << type;
		expect_described(kRas, "Sun Raster format", "image/x-cmu-raster");
	}
}

TEST_F(Identify, BitmapForEveryHandledOutputType)
{
	for (uint32 type : {0u, kBits, kRas}) {
		SetUp();
		ASSERT_EQ(identify(valid_bits(), type), B_OK) << std::hex << type;
		expect_described(kBits, "Be Bitmap Format (RADIreruzi)", "image/x-be-bitmap");
	}
}

TEST_F(Identify, UnhandledOutputTypeTouchesNothing)
{
	for (uint32 type : {(uint32)'GIF ', (uint32)'RAS ', 1u, 0xffffffffu}) {
		BMallocIO* in = memory_stream(valid_ras());
		in->Seek(7, SEEK_SET);
		EXPECT_EQ(identify(in, type), B_NO_TRANSLATOR);
		EXPECT_EQ(in->Position(), 7);
		delete in;
		expect_untouched();
	}
}

TEST_F(Identify, RefusalsLeaveTheInfoUntouched)
{
	RasFields depth16;
	depth16.depth = 16;
	RasFields tiff_data;
	tiff_data.type = 4;
	BitsFields unknown_space;
	unknown_space.colors = 0xffff;
	BitsFields short_data;
	short_data.dataSize = 47;
	const Bytes ras = valid_ras(), bits = valid_bits();
	const Bytes refused[] = {
		Bytes(),
		Bytes{0x59},
		Bytes{0x59, 0xa6, 0x6a},
		Bytes{0x59, 0xa6, 0x6a, 0x95},
		Bytes{'b', 'i', 't', 's'},
		Bytes(ras.begin(), ras.begin() + 20),
		Bytes(bits.begin(), bits.begin() + 31),
		ras_header(depth16),
		concat(ras_header(tiff_data), filler(64)),
		bits_header(unknown_space),
		bits_header(short_data),
		filler(64),
		Bytes{'G', 'I', 'F', '8', '9', 'a'},
	};
	for (const Bytes& bytes : refused) {
		EXPECT_EQ(identify(bytes, 0), B_NO_TRANSLATOR) << bytes.size() << " bytes";
		expect_untouched();
	}
}

// The magic number decides which reader runs, and that reader decides
// where the stream is left.
TEST_F(Identify, MagicNumberAlwaysGoesToTheSunRasterReader)
{
	// A Sun Raster magic number followed by a bitmap header's remains: the
	// Sun Raster reader takes it, and stops at the third field that is cut.
	Bytes stream = {0x59, 0xa6, 0x6a, 0x95};
	Bytes tail = valid_bits();
	stream.insert(stream.end(), tail.begin() + 4, tail.begin() + 14);
	BMallocIO* in = memory_stream(stream);
	EXPECT_EQ(identify(in, 0), B_NO_TRANSLATOR);
	EXPECT_EQ(in->Position(), 14);
	delete in;

	// Anything else goes to the bitmap reader, which stops after 2 bytes.
	in = memory_stream(Bytes{0x59, 0xa6, 0x6a, 0x94, 0, 0, 0, 5});
	EXPECT_EQ(identify(in, 0), B_NO_TRANSLATOR);
	EXPECT_EQ(in->Position(), 2);
	delete in;
}

TEST_F(Identify, LeavesTheStreamAtThePixelData)
{
	RasFields mapped;
	mapped.maptype = 1;
	mapped.maplength = 768;
	BMallocIO* in = memory_stream(concat(ras_header(mapped), filler(768 + 12)));
	ASSERT_EQ(identify(in, 0), B_OK);
	EXPECT_EQ(in->Position(), 800);
	delete in;
	in = memory_stream(valid_bits());
	ASSERT_EQ(identify(in, 0), B_OK);
	EXPECT_EQ(in->Position(), 32);
	delete in;
}

// A failing peek reads as zeros: the stream still goes to the bitmap
// reader, from position 0.
TEST_F(Identify, FailedPeekIsNotReported)
{
	FaultyIO bits(valid_bits());
	bits.FailRead(1, 0, B_IO_ERROR);
	EXPECT_EQ(identify(&bits, 0), B_OK);
	expect_described(kBits, "Be Bitmap Format (RADIreruzi)", "image/x-be-bitmap");

	// Half the magic number, then the end of the stream.
	SetUp();
	const Bytes whole = valid_ras();
	FaultyIO ras(Bytes(whole.begin(), whole.begin() + 2));
	EXPECT_EQ(identify(&ras, 0), B_NO_TRANSLATOR);
	expect_untouched();

	// Half of it, and the rest at the next read: the peek goes on.
	SetUp();
	FaultyIO halves(valid_ras());
	halves.FailRead(1, 2);
	EXPECT_EQ(identify(&halves, 0), B_OK);
	expect_described(kRas, "Sun Raster format", "image/x-cmu-raster");
}

// #pragma mark - A caller's stream that throws

// A memory stream whose nth call, of any kind, throws instead of answering.
class ThrowingIO : public BPositionIO {
public:
	ThrowingIO(const Bytes& content, int throw_at) : fThrowAt(throw_at)
	{
		fData.Write(content.data(), content.size());
		fData.Seek(0, SEEK_SET);
	}

	ssize_t ReadAt(off_t position, void* buffer, size_t size) override
	{
		call();
		return fData.ReadAt(position, buffer, size);
	}
	ssize_t WriteAt(off_t position, const void* buffer, size_t size) override
	{
		call();
		return fData.WriteAt(position, buffer, size);
	}
	off_t Seek(off_t position, uint32 mode) override
	{
		call();
		return fData.Seek(position, mode);
	}
	off_t Position() const override
	{
		call();
		return fData.Position();
	}
	status_t SetSize(off_t size) override
	{
		call();
		return fData.SetSize(size);
	}
	status_t GetSize(off_t* size) const override
	{
		call();
		return fData.GetSize(size);
	}

	int calls() const { return fCalls; }
	bool threw() const { return fThrowAt > 0 && fCalls >= fThrowAt; }

private:
	void call() const
	{
		if (++fCalls == fThrowAt)
			throw std::runtime_error("the caller's stream gave up");
	}

	BMallocIO fData;
	int fThrowAt;
	mutable int fCalls = 0;
};

// Whatever call of the caller's stream throws, the exception stays in the
// add-on and the call says B_ERROR, from Identify as from Translate.
TEST_F(Addon, AStreamThatThrowsNeverEscapes)
{
	auto identify = fAddon.identify();
	auto translate = reinterpret_cast<translator_translate_func>(fAddon.symbol("Translate"));
	ASSERT_NE(identify, nullptr);
	ASSERT_NE(translate, nullptr);
	struct Entry {
		const char* name;
		std::function<status_t(BPositionIO*)> call;
	};
	const Entry kEntries[] = {
		{"Identify", [&](BPositionIO* in) {
			 translator_info info;
			 return identify(in, nullptr, nullptr, &info, 0);
		 }},
		{"Translate", [&](BPositionIO* in) {
			 BMallocIO out;
			 return translate(in, nullptr, nullptr, kBits, &out);
		 }},
	};
	for (const Entry& entry : kEntries) {
		for (const Bytes& image : {valid_ras(), valid_bits()}) {
			ThrowingIO clean(image, 0);
			ASSERT_EQ(entry.call(&clean), B_OK) << entry.name;
			for (int n = 1; n <= clean.calls(); n++) {
				SCOPED_TRACE(testing::Message() << entry.name << ", " << image.size()
												<< " bytes, call " << n << " throws");
				ThrowingIO in(image, n);
				status_t status = B_OK;
				EXPECT_NO_THROW(status = entry.call(&in));
				ASSERT_TRUE(in.threw());
				EXPECT_EQ(status, B_ERROR);
			}
		}
	}
}

}  // namespace

// #pragma mark - Helper threads

// A stream that notes, at every read, how many helpers the process has out.
class HelperWatchingIO : public BMemoryIO {
public:
	explicit HelperWatchingIO(const Bytes& data)
		: BMemoryIO(static_cast<const void*>(data.data()), data.size())
	{
	}
	ssize_t ReadAt(off_t position, void* buffer, size_t size) override
	{
		fMostSeen = std::max(fMostSeen, helpers_in_use());
		return BMemoryIO::ReadAt(position, buffer, size);
	}
	int most_seen() const { return fMostSeen; }

private:
	int fMostSeen = 0;
};

// The add-on and the program that loads it are separate binaries; the
// helpers the add-on borrows while it reads a large image must come out of
// the one allowance the program sees, not out of a copy of its own.
TEST_F(Addon, BorrowsHelpersFromTheProcessAllowance)
{
	auto translate = reinterpret_cast<status_t (*)(BPositionIO*, const translator_info*,
		BMessage*, uint32, BPositionIO*)>(fAddon.symbol("Translate"));
	ASSERT_NE(translate, nullptr);
	// Large enough to be read a strip at a time while helpers convert, and
	// grey rows widened fourfold, which are worth converting on helpers.
	RasFields f;
	f.width = 1200;
	f.height = 1000;
	f.depth = 8;
	f.length = 1200 * 1000;
	Bytes file = concat(ras_header(f), random_bytes(f.length, 7));
	HelperWatchingIO in(file);
	BMallocIO out;
	BMessage extension;
	extension.AddInt32(B_TRANSLATOR_EXT_BITMAP_COLOR_SPACE, B_RGB32);
	set_helper_allowance_for_testing(2);
	status_t status = translate(&in, nullptr, &extension, kBits, &out);
	set_helper_allowance_for_testing(-1);
	ASSERT_EQ(status, B_OK);
	EXPECT_EQ(in.most_seen(), 2);
	EXPECT_EQ(helpers_in_use(), 0);
}
