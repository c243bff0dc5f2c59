// Writes the benchmark's large images as netpbm files, so every tool starts
// from the same pixels:
//   photo.ppm  24-bit, smooth shading with fine grain, like a photograph
//   flat.ppm   24-bit, flat areas, lines and glyph-like marks, like a screenshot
//   grey.pgm   8-bit grey, the photograph's brightness
//   mono.pbm   1-bit, text-like marks on white, like a scanned page
//
//   make_images FOLDER [WIDTH HEIGHT]   (default 6000 x 4000)
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

uint32_t hash(uint32_t x, uint32_t y)
{
	uint32_t h = x * 0x9e3779b1u ^ (y + 0x7f4a7c15u) * 0x85ebca77u;
	h ^= h >> 15;
	h *= 0x2c1b3c6du;
	h ^= h >> 12;
	return h;
}

uint8_t clamp(int v)
{
	return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
}

struct Images {
	int width, height;
	std::vector<uint8_t> photo, flat, grey, mono;
};

void make_photo(Images& im)
{
	im.photo.resize((size_t)im.width * im.height * 3);
	im.grey.resize((size_t)im.width * im.height);
	std::vector<float> wave_x(im.width), wave_y(im.height);
	for (int x = 0; x < im.width; x++)
		wave_x[x] = std::sin(x * 0.0021f) * 60 + std::sin(x * 0.013f) * 12;
	for (int y = 0; y < im.height; y++)
		wave_y[y] = std::cos(y * 0.0017f) * 55 + std::sin(y * 0.011f) * 10;
	for (int y = 0; y < im.height; y++) {
		uint8_t* p = &im.photo[(size_t)y * im.width * 3];
		uint8_t* g = &im.grey[(size_t)y * im.width];
		for (int x = 0; x < im.width; x++) {
			int grain = (int)(hash(x, y) & 15) - 8;
			int base = 120 + (int)(wave_x[x] + wave_y[y]);
			uint8_t r = clamp(base + 30 + grain), gr = clamp(base - 10 + grain / 2),
				b = clamp(200 - base / 2 + grain);
			p[3 * x] = r;
			p[3 * x + 1] = gr;
			p[3 * x + 2] = b;
			g[x] = (uint8_t)((r * 77 + gr * 150 + b * 29) >> 8);
		}
	}
}

// Windows of flat colour with rows of small marks, as on a desktop.
void make_flat(Images& im)
{
	static const uint8_t colours[][3] = {{236, 236, 236}, {40, 44, 52}, {255, 255, 255},
		{0, 120, 215}, {250, 250, 210}, {200, 60, 50}};
	im.flat.resize((size_t)im.width * im.height * 3);
	for (int y = 0; y < im.height; y++) {
		uint8_t* p = &im.flat[(size_t)y * im.width * 3];
		for (int x = 0; x < im.width; x++) {
			int window = (x / 1500) + (y / 1000) * 4;
			const uint8_t* c = colours[window % 6];
			bool title = y % 1000 < 40;
			bool mark = !title && (y % 24) < 14 && (x % 9) < 6 && (hash(x / 9, y / 24) & 3) != 0
				&& (x % 1500) > 40 && (x % 1500) < 1200;
			uint8_t shade[3];
			if (title) {
				// Title bars shade from left to right, which also gives the
				// image more than 256 colours, so it stays a 24-bit file.
				shade[0] = (uint8_t)(x % 1500 / 6 + y % 1000);
				shade[1] = (uint8_t)(120 + x % 1500 / 20);
				shade[2] = (uint8_t)(215 - x % 1500 / 10);
				c = shade;
			}
			else if (mark)
				c = colours[(window + 1) % 6];
			p[3 * x] = c[0];
			p[3 * x + 1] = c[1];
			p[3 * x + 2] = c[2];
		}
	}
}

// Lines of word-like blocks on a white page; 1 is black in PBM.
void make_mono(Images& im)
{
	int row_bytes = (im.width + 7) / 8;
	im.mono.assign((size_t)row_bytes * im.height, 0);
	for (int y = 0; y < im.height; y++) {
		uint8_t* p = &im.mono[(size_t)y * row_bytes];
		bool text_line = (y % 40) >= 10 && (y % 40) < 32;
		for (int x = 0; text_line && x < im.width; x++) {
			uint32_t word = hash(x / 50, y / 40);
			bool ink = (x % 50) < 42 && (word & 7) != 0 && (hash(x / 3, y / 3) & 3) != 0;
			if (ink)
				p[x >> 3] |= (uint8_t)(0x80 >> (x & 7));
		}
	}
}

bool save(const std::string& path, const char* magic, int width, int height, bool maxval,
	const std::vector<uint8_t>& data)
{
	FILE* f = std::fopen(path.c_str(), "wb");
	if (f == nullptr)
		return false;
	if (maxval)
		std::fprintf(f, "%s\n%d %d\n255\n", magic, width, height);
	else
		std::fprintf(f, "%s\n%d %d\n", magic, width, height);
	bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
	return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv)
{
	if (argc != 2 && argc != 4) {
		std::fprintf(stderr, "usage: make_images FOLDER [WIDTH HEIGHT]\n");
		return 2;
	}
	Images im;
	im.width = argc == 4 ? std::atoi(argv[2]) : 6000;
	im.height = argc == 4 ? std::atoi(argv[3]) : 4000;
	if (im.width < 1 || im.height < 1 || im.width > 30000 || im.height > 30000) {
		std::fprintf(stderr, "make_images: size out of range\n");
		return 2;
	}
	make_photo(im);
	make_flat(im);
	make_mono(im);
	std::string dir = argv[1];
	bool ok = save(dir + "/photo.ppm", "P6", im.width, im.height, true, im.photo)
		&& save(dir + "/flat.ppm", "P6", im.width, im.height, true, im.flat)
		&& save(dir + "/grey.pgm", "P5", im.width, im.height, true, im.grey)
		&& save(dir + "/mono.pbm", "P4", im.width, im.height, false, im.mono);
	if (!ok) {
		std::perror(argv[1]);
		return 1;
	}
	return 0;
}
