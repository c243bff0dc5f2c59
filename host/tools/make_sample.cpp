// Writes the demo's sample image: a 160 x 120 24-bit Sun Raster file, a
// colour gradient with a disc, a framed square and a row of grey steps, so
// that a converted copy is easy to recognise by eye.
//
//   make-sample OUTPUT.ras
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr int kWidth = 160;
constexpr int kHeight = 120;
constexpr uint32_t kRasMagic = 0x59a66a95;
constexpr uint32_t kRasStandard = 1;  // plain pixel data

struct Rgb {
	uint8_t r, g, b;
};

Rgb background(int x, int y)
{
	return {(uint8_t)(x * 255 / (kWidth - 1)), (uint8_t)(y * 255 / (kHeight - 1)),
		(uint8_t)(255 - (x + y) * 255 / (kWidth + kHeight - 2))};
}

bool in_disc(int x, int y)
{
	int dx = x - 48, dy = y - 52;
	return dx * dx + dy * dy <= 30 * 30;
}

Rgb pixel(int x, int y)
{
	if (y >= 100) {  // eight grey steps from black to white
		uint8_t level = (uint8_t)(x * 8 / kWidth * 255 / 7);
		return {level, level, level};
	}
	if (in_disc(x, y))
		return {250, 245, 230};
	bool in_square = x >= 96 && x < 144 && y >= 22 && y < 70;
	bool in_inner = x >= 100 && x < 140 && y >= 26 && y < 66;
	if (in_inner)
		return {20, 30, 90};
	if (in_square)
		return {255, 200, 0};
	return background(x, y);
}

void put_be32(std::vector<uint8_t>& out, uint32_t v)
{
	for (int shift = 24; shift >= 0; shift -= 8)
		out.push_back((uint8_t)(v >> shift));
}

}  // namespace

int main(int argc, char** argv)
{
	if (argc != 2) {
		std::fprintf(stderr, "usage: make-sample OUTPUT.ras\n");
		return 2;
	}
	// Rows of 24-bit pixels are blue, green, red and padded to an even
	// length; 160 x 3 is already even.
	const uint32_t row_bytes = kWidth * 3;
	std::vector<uint8_t> image;
	for (uint32_t field : {kRasMagic, (uint32_t)kWidth, (uint32_t)kHeight, 24u,
			 row_bytes * kHeight, kRasStandard, 0u, 0u})
		put_be32(image, field);
	for (int y = 0; y < kHeight; y++) {
		for (int x = 0; x < kWidth; x++) {
			Rgb c = pixel(x, y);
			image.insert(image.end(), {c.b, c.g, c.r});
		}
	}
	FILE* file = std::fopen(argv[1], "wb");
	if (file == nullptr || std::fwrite(image.data(), 1, image.size(), file) != image.size()
		|| std::fclose(file) != 0) {
		std::perror(argv[1]);
		return 1;
	}
	return 0;
}
