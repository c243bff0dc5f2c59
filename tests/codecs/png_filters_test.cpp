// The row filters against a plain byte-at-a-time reference: every filter's
// bytes, every sum, and the choice, for rows of every length around the
// sixteen-byte steps and every pixel size.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "codecs/png/png_filters.h"

namespace {

typedef std::vector<uint8_t> Row;

uint8_t reference_byte(int filter, const Row& row, const Row& prior, size_t i, int bpp)
{
	int x = row[i], b = prior[i];
	int a = i >= (size_t)bpp ? row[i - bpp] : 0, c = i >= (size_t)bpp ? prior[i - bpp] : 0;
	int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
	int paeth = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
	const int predictions[] = {0, a, b, (a + b) / 2, paeth};
	return (uint8_t)(x - predictions[filter]);
}

Row reference_filter(int filter, const Row& row, const Row& prior, int bpp)
{
	Row out(row.size());
	for (size_t i = 0; i < row.size(); i++)
		out[i] = reference_byte(filter, row, prior, i, bpp);
	return out;
}

uint64_t reference_sum(const Row& filtered)
{
	uint64_t sum = 0;
	for (uint8_t v : filtered)
		sum += (uint64_t)std::abs((int)(int8_t)v);
	return sum;
}

// Noise, smooth ramps, and flat stretches, which tie several filters.
Row make_row(std::mt19937& rng, size_t n, int kind)
{
	Row row(n);
	int level = (int)(rng() % 256);
	for (size_t i = 0; i < n; i++) {
		if (kind == 0)
			row[i] = (uint8_t)rng();
		else if (kind == 1)
			row[i] = (uint8_t)(level += (int)(rng() % 7) - 3);
		else
			row[i] = (uint8_t)(i / 23 * 40);
	}
	return row;
}

TEST(PngFilters, EveryFilterSumAndChoiceMatchTheReference)
{
	std::mt19937 rng(11);
	std::vector<size_t> lengths;
	for (size_t n = 1; n <= 70; n++)
		lengths.push_back(n);
	lengths.insert(lengths.end(), {127, 128, 129, 1000, 6001});
	for (int bpp : {1, 2, 3, 4}) {
		for (size_t n : lengths) {
			for (int kind = 0; kind < 3; kind++) {
				Row row = make_row(rng, n, kind), prior = make_row(rng, n, (kind + 1) % 3);
				uint64_t sums[kPngFilterCount];
				png_filter_sums(row.data(), prior.data(), n, bpp, sums);
				int best = 0;
				for (int f = 0; f < kPngFilterCount; f++) {
					Row expected = reference_filter(f, row, prior, bpp);
					Row out(n + 16, 0xEE);
					png_apply_filter((png_filter_type)f, row.data(), prior.data(), n, bpp,
						out.data());
					ASSERT_EQ(Row(out.begin(), out.begin() + (ptrdiff_t)n), expected)
						<< "filter " << f << ", " << n << " bytes, bpp " << bpp;
					ASSERT_EQ(Row(out.begin() + (ptrdiff_t)n, out.end()), Row(16, 0xEE))
						<< "stored past the row";
					ASSERT_EQ(sums[f], reference_sum(expected)) << "filter " << f << ", " << n
						<< " bytes, bpp " << bpp;
					if (sums[f] < sums[best])
						best = f;
				}
				ASSERT_EQ(png_choose_filter(row.data(), prior.data(), n, bpp), best);
			}
		}
	}
}

// Bits of the row by its own byte frequencies, in doubles.
double reference_bits(const Row& filtered)
{
	double counts[256] = {};
	for (uint8_t v : filtered)
		counts[v]++;
	double n = (double)filtered.size(), bits = 0;
	for (double c : counts)
		if (c > 0)
			bits += c * std::log2(n / c);
	return bits;
}

// The choice by entropy takes the filter of fewest bits, and leaves that
// filter's row where it says; rows long enough to need the counts beyond
// the chooser's table of small ones too.
TEST(PngFilters, ChoiceByEntropyMatchesTheReference)
{
	std::mt19937 rng(5);
	int chosen[kPngFilterCount] = {};
	for (int bpp : {1, 3, 4}) {
		for (size_t n : {1, 5, 17, 300, 4095, 4096, 20000}) {
			for (int kind = 0; kind < 3; kind++) {
				Row row = make_row(rng, n, kind), prior = make_row(rng, n, (kind + 2) % 3);
				Row scratch(kPngFilterCount * n);
				png_filter_type f =
					png_choose_filter_by_entropy(row.data(), prior.data(), n, bpp, scratch.data());
				ASSERT_LT((int)f, kPngFilterCount);
				chosen[f]++;
				Row expected = reference_filter(f, row, prior, bpp);
				ASSERT_EQ(Row(scratch.begin() + (ptrdiff_t)(f * n),
					scratch.begin() + (ptrdiff_t)((f + 1) * n)), expected);
				double bits = reference_bits(expected);
				for (int g = 0; g < kPngFilterCount; g++) {
					double other = reference_bits(reference_filter(g, row, prior, bpp));
					// Floats in the chooser's table: equal within rounding.
					EXPECT_LE(bits, other + 1e-3 * n) << "filter " << (int)f << " over " << g
						<< ", " << n << " bytes, bpp " << bpp << ", kind " << kind;
				}
			}
		}
	}
	EXPECT_GT(chosen[kPngFilterNone] + chosen[kPngFilterSub], 0);
	EXPECT_GT(chosen[kPngFilterUp] + chosen[kPngFilterAverage] + chosen[kPngFilterPaeth], 0);
}

// A filter that leaves the row all one value ends the choice there: the
// first such filter is taken, as trying all five would take it.
TEST(PngFilters, TheFirstFilterToLeaveOneValueIsTaken)
{
	std::mt19937 rng(9);
	const size_t n = 6000;
	Row noise = make_row(rng, n, 0);
	Row flat(n, 7);
	const struct {
		const char* name;
		Row row, prior;
		png_filter_type expected;
	} cases[] = {
		{"a row that repeats the one above", noise, noise, kPngFilterUp},
		{"a flat row under noise", flat, noise, kPngFilterNone},
		{"a flat row that repeats the one above", flat, flat, kPngFilterNone},
	};
	for (const auto& c : cases) {
		Row scratch(kPngFilterCount * n);
		png_filter_type f =
			png_choose_filter_by_entropy(c.row.data(), c.prior.data(), n, 3, scratch.data());
		EXPECT_EQ(f, c.expected) << c.name;
		EXPECT_EQ(Row(scratch.begin() + (ptrdiff_t)(f * n), scratch.begin() + (ptrdiff_t)((f + 1) * n)),
			reference_filter(f, c.row, c.prior, 3))
			<< c.name;
	}
}

// The extremes of each prediction: a + b overflowing a byte for Average,
// and every ordering of a, b and c for Paeth.
TEST(PngFilters, ExtremeNeighbours)
{
	const uint8_t values[] = {0, 1, 127, 128, 129, 254, 255};
	Row row, prior;
	for (uint8_t a : values)
		for (uint8_t b : values)
			for (uint8_t c : values)
				for (uint8_t x : {(uint8_t)0, (uint8_t)200}) {
					// Pixels of one byte: a before x, c before b.
					row.insert(row.end(), {a, x});
					prior.insert(prior.end(), {c, b});
				}
	for (int f = 0; f < kPngFilterCount; f++) {
		Row out(row.size());
		png_apply_filter((png_filter_type)f, row.data(), prior.data(), row.size(), 1, out.data());
		EXPECT_EQ(out, reference_filter(f, row, prior, 1)) << "filter " << f;
	}
}

}  // namespace
