// The filters sixteen bytes at a time with SSE2, which every x86-64
// processor has; the first pixel of a row, whose left neighbours are 0,
// and the last bytes that do not fill sixteen go one at a time.
#include "codecs/png/png_filters.h"

#include <algorithm>
#include <cmath>

#include "codecs/png/png_sse2.h"

namespace {

template <png_filter_type kFilter>
inline uint8_t filter_byte(uint8_t x, uint8_t a, uint8_t b, uint8_t c)
{
	if constexpr (kFilter == kPngFilterSub)
		return (uint8_t)(x - a);
	else if constexpr (kFilter == kPngFilterUp)
		return (uint8_t)(x - b);
	else if constexpr (kFilter == kPngFilterAverage)
		return (uint8_t)(x - ((a + b) >> 1));
	else if constexpr (kFilter == kPngFilterPaeth)
		return (uint8_t)(x - png_paeth_prediction(a, b, c));
	else
		return x;
}

// |v| of v taken as a signed byte.
inline unsigned magnitude(uint8_t v)
{
	return v < 128 ? v : 256u - v;
}

// Bytes [from, to) of the row one at a time; a and c are 0 left of the row.
void sums_one_by_one(const uint8_t* row, const uint8_t* prior, size_t from, size_t to, int bpp,
	uint64_t sums[kPngFilterCount])
{
	for (size_t i = from; i < to; i++) {
		uint8_t x = row[i], b = prior[i];
		uint8_t a = i >= (size_t)bpp ? row[i - bpp] : 0, c = i >= (size_t)bpp ? prior[i - bpp] : 0;
		sums[kPngFilterNone] += magnitude(x);
		sums[kPngFilterSub] += magnitude(filter_byte<kPngFilterSub>(x, a, b, c));
		sums[kPngFilterUp] += magnitude(filter_byte<kPngFilterUp>(x, a, b, c));
		sums[kPngFilterAverage] += magnitude(filter_byte<kPngFilterAverage>(x, a, b, c));
		sums[kPngFilterPaeth] += magnitude(filter_byte<kPngFilterPaeth>(x, a, b, c));
	}
}

template <png_filter_type kFilter>
void apply_one_by_one(const uint8_t* row, const uint8_t* prior, size_t from, size_t to, int bpp,
	uint8_t* out)
{
	for (size_t i = from; i < to; i++) {
		uint8_t a = i >= (size_t)bpp ? row[i - bpp] : 0, c = i >= (size_t)bpp ? prior[i - bpp] : 0;
		out[i] = filter_byte<kFilter>(row[i], a, prior[i], c);
	}
}

#if defined(__SSE2__)

struct neighbours {
	__m128i x, a, b, c;
};

// Bytes i to i + 15 and their neighbours; i >= bpp.
inline neighbours load_neighbours(const uint8_t* row, const uint8_t* prior, size_t i, int bpp)
{
	return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i)),
		_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i - bpp)),
		_mm_loadu_si128(reinterpret_cast<const __m128i*>(prior + i)),
		_mm_loadu_si128(reinterpret_cast<const __m128i*>(prior + i - bpp))};
}

inline __m128i paeth_prediction16(__m128i a, __m128i b, __m128i c)
{
	const __m128i zero = _mm_setzero_si128();
	__m128i low = png_paeth_lanes(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero),
		_mm_unpacklo_epi8(c, zero));
	__m128i high = png_paeth_lanes(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero),
		_mm_unpackhi_epi8(c, zero));
	return _mm_packus_epi16(low, high);
}

template <png_filter_type kFilter>
inline __m128i filter16(const neighbours& n)
{
	if constexpr (kFilter == kPngFilterSub)
		return _mm_sub_epi8(n.x, n.a);
	else if constexpr (kFilter == kPngFilterUp)
		return _mm_sub_epi8(n.x, n.b);
	else if constexpr (kFilter == kPngFilterAverage)
		return _mm_sub_epi8(n.x, png_average_floor(n.a, n.b));
	else if constexpr (kFilter == kPngFilterPaeth)
		return _mm_sub_epi8(n.x, paeth_prediction16(n.a, n.b, n.c));
	else
		return n.x;
}

// The two 64-bit halves of the sum of |v| over v's sixteen signed bytes.
inline __m128i magnitude_sum(__m128i v)
{
	const __m128i zero = _mm_setzero_si128();
	__m128i magnitudes = _mm_min_epu8(v, _mm_sub_epi8(zero, v));
	return _mm_sad_epu8(magnitudes, zero);
}

uint64_t total(__m128i halves)
{
	return (uint64_t)_mm_cvtsi128_si64(halves)
		+ (uint64_t)_mm_cvtsi128_si64(_mm_unpackhi_epi64(halves, halves));
}

#endif

}  // namespace

void png_filter_sums(const uint8_t* row, const uint8_t* prior, size_t n, int bpp,
	uint64_t sums[kPngFilterCount])
{
	for (int f = 0; f < kPngFilterCount; f++)
		sums[f] = 0;
	size_t first = std::min((size_t)bpp, n);
	sums_one_by_one(row, prior, 0, first, bpp, sums);
	size_t i = first;
#if defined(__SSE2__)
	__m128i none = _mm_setzero_si128(), sub = none, up = none, average = none, paeth = none;
	for (; i + 16 <= n; i += 16) {
		neighbours bytes = load_neighbours(row, prior, i, bpp);
		none = _mm_add_epi64(none, magnitude_sum(bytes.x));
		sub = _mm_add_epi64(sub, magnitude_sum(filter16<kPngFilterSub>(bytes)));
		up = _mm_add_epi64(up, magnitude_sum(filter16<kPngFilterUp>(bytes)));
		average = _mm_add_epi64(average, magnitude_sum(filter16<kPngFilterAverage>(bytes)));
		paeth = _mm_add_epi64(paeth, magnitude_sum(filter16<kPngFilterPaeth>(bytes)));
	}
	sums[kPngFilterNone] += total(none);
	sums[kPngFilterSub] += total(sub);
	sums[kPngFilterUp] += total(up);
	sums[kPngFilterAverage] += total(average);
	sums[kPngFilterPaeth] += total(paeth);
#endif
	sums_one_by_one(row, prior, i, n, bpp, sums);
}

png_filter_type png_choose_filter(const uint8_t* row, const uint8_t* prior, size_t n, int bpp)
{
	uint64_t sums[kPngFilterCount];
	png_filter_sums(row, prior, n, bpp, sums);
	int best = 0;
	for (int f = 1; f < kPngFilterCount; f++)
		if (sums[f] < sums[best])
			best = f;
	return (png_filter_type)best;
}

namespace {

template <png_filter_type kFilter>
void apply_filter(const uint8_t* row, const uint8_t* prior, size_t n, int bpp, uint8_t* out)
{
	size_t first = std::min((size_t)bpp, n);
	apply_one_by_one<kFilter>(row, prior, 0, first, bpp, out);
	size_t i = first;
#if defined(__SSE2__)
	for (; i + 16 <= n; i += 16)
		_mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
			filter16<kFilter>(load_neighbours(row, prior, i, bpp)));
#endif
	apply_one_by_one<kFilter>(row, prior, i, n, bpp, out);
}

typedef void (*filter_function)(const uint8_t*, const uint8_t*, size_t, int, uint8_t*);

const filter_function kFilters[kPngFilterCount] = {apply_filter<kPngFilterNone>,
	apply_filter<kPngFilterSub>, apply_filter<kPngFilterUp>, apply_filter<kPngFilterAverage>,
	apply_filter<kPngFilterPaeth>};

}  // namespace

void png_apply_filter(png_filter_type filter, const uint8_t* row, const uint8_t* prior, size_t n,
	int bpp, uint8_t* out)
{
	kFilters[filter < kPngFilterCount ? filter : kPngFilterNone](row, prior, n, bpp, out);
}

namespace {

// count log2 count, for counts below kSmallCounts from a table.
const int kSmallCounts = 4096;

struct count_bits {
	float of[kSmallCounts];
	count_bits()
	{
		of[0] = 0;
		for (int i = 1; i < kSmallCounts; i++)
			of[i] = (float)(i * std::log2((double)i));
	}
};

const count_bits kCountBits;

inline double n_log_n(uint32_t count)
{
	return count < (uint32_t)kSmallCounts ? (double)kCountBits.of[count]
		: count * std::log2((double)count);
}

// sum of count log2 count over a row's byte values: the larger, the fewer
// bits the row takes (n log2 n less this).
double concentration(const uint8_t* bytes, size_t n)
{
	// Four tables, so that a run of one value does not wait on itself.
	uint32_t counts[4][256] = {};
	size_t i = 0;
	for (; i + 4 <= n; i += 4) {
		counts[0][bytes[i]]++;
		counts[1][bytes[i + 1]]++;
		counts[2][bytes[i + 2]]++;
		counts[3][bytes[i + 3]]++;
	}
	for (; i < n; i++)
		counts[0][bytes[i]]++;
	double sum = 0;
	for (int v = 0; v < 256; v++)
		sum += n_log_n(counts[0][v] + counts[1][v] + counts[2][v] + counts[3][v]);
	return sum;
}

}  // namespace

png_filter_type png_choose_filter_by_entropy(const uint8_t* row, const uint8_t* prior, size_t n,
	int bpp, uint8_t* scratch)
{
	int best = 0;
	double best_concentration = -1;
	// Bytes all of one value are as concentrated as bytes can be: no later
	// filter can do better (a tie keeps the first), so the rest are not
	// tried. Rows that repeat the row above, and flat rows, end here.
	const double most = n_log_n((uint32_t)n);
	for (int f = 0; f < kPngFilterCount; f++) {
		uint8_t* out = scratch + (size_t)f * n;
		png_apply_filter((png_filter_type)f, row, prior, n, bpp, out);
		double c = concentration(out, n);
		if (c > best_concentration) {
			best_concentration = c;
			best = f;
		}
		if (best_concentration >= most)
			break;
	}
	return (png_filter_type)best;
}
