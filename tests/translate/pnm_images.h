// The netpbm image forms, as the peer tools read and write them: the raw
// P4, P5 and P6, and the P7 arbitrary map (PAM), which carries alpha.
#ifndef QUILLON_TESTS_PNM_IMAGES_H
#define QUILLON_TESTS_PNM_IMAGES_H

#include <cctype>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "test_support.h"

// One pixel as the peers see it; opaque unless the image has alpha.
struct Rgb {
	uint8_t r, g, b, a = 255;
	bool operator==(const Rgb& o) const
	{
		return r == o.r && g == o.g && b == o.b && a == o.a;
	}
};

inline std::ostream& operator<<(std::ostream& os, const Rgb& p)
{
	return os << "(" << (int)p.r << "," << (int)p.g << "," << (int)p.b << "," << (int)p.a << ")";
}

struct Picture {
	int width = 0, height = 0;
	std::vector<Rgb> pixels;
};

// Skips white space and comments, then reads a decimal number.
inline bool pnm_number(const Bytes& f, size_t* i, int* value)
{
	while (*i < f.size() && (std::isspace(f[*i]) || f[*i] == '#')) {
		if (f[*i] == '#')
			while (*i < f.size() && f[*i] != '\n')
				++*i;
		else
			++*i;
	}
	if (*i >= f.size() || !std::isdigit(f[*i]))
		return false;
	*value = 0;
	while (*i < f.size() && std::isdigit(f[*i]))
		*value = *value * 10 + (f[(*i)++] - '0');
	return true;
}

// The next header line of a PAM, without its newline.
inline bool pam_line(const Bytes& f, size_t* i, std::string* line)
{
	line->clear();
	while (*i < f.size() && f[*i] != '\n')
		line->push_back((char)f[(*i)++]);
	if (*i >= f.size())
		return false;
	++*i;
	return true;
}

// A PAM of 8-bit samples (maxval 255, or 1 for BLACKANDWHITE, whose 1 is
// white), DEPTH 1 to 4: grey, grey and alpha, RGB, RGB and alpha.
inline bool parse_pam(const Bytes& f, Picture* pic)
{
	size_t i = 3;
	int depth = 0, maxval = 0;
	std::string line;
	for (;;) {
		if (!pam_line(f, &i, &line))
			return false;
		if (line == "ENDHDR")
			break;
		char key[32];
		int value;
		if (std::sscanf(line.c_str(), "%31s %d", key, &value) == 2) {
			if (std::strcmp(key, "WIDTH") == 0)
				pic->width = value;
			else if (std::strcmp(key, "HEIGHT") == 0)
				pic->height = value;
			else if (std::strcmp(key, "DEPTH") == 0)
				depth = value;
			else if (std::strcmp(key, "MAXVAL") == 0)
				maxval = value;
		}
	}
	if (depth < 1 || depth > 4 || (maxval != 255 && maxval != 1))
		return false;
	size_t n = (size_t)pic->width * pic->height;
	if (f.size() < i + n * depth)
		return false;
	const uint8_t* s = f.data() + i;
	pic->pixels.resize(n);
	for (size_t p = 0; p < n; p++, s += depth) {
		uint8_t grey = maxval == 1 ? (uint8_t)(s[0] ? 255 : 0) : s[0];
		if (depth <= 2)
			pic->pixels[p] = {grey, grey, grey, depth == 2 ? s[1] : (uint8_t)255};
		else
			pic->pixels[p] = {s[0], s[1], s[2], depth == 4 ? s[3] : (uint8_t)255};
	}
	return true;
}

// The raw netpbm forms: P4 (1 is black), P5 and P6 with a maxval of 255,
// and P7.
inline bool parse_pnm(const Bytes& f, Picture* pic)
{
	if (f.size() < 3 || f[0] != 'P' || f[1] < '4' || f[1] > '7')
		return false;
	char kind = (char)f[1];
	if (kind == '7')
		return parse_pam(f, pic);
	size_t i = 2;
	int maxval = 1;
	if (!pnm_number(f, &i, &pic->width) || !pnm_number(f, &i, &pic->height))
		return false;
	if (kind != '4' && (!pnm_number(f, &i, &maxval) || maxval != 255))
		return false;
	i++;  // the single white-space byte before the samples
	size_t n = (size_t)pic->width * pic->height;
	size_t row = kind == '4' ? ((size_t)pic->width + 7) / 8 : 0;
	size_t need = kind == '4' ? row * pic->height : n * (kind == '5' ? 1 : 3);
	if (f.size() < i + need)
		return false;
	const uint8_t* s = f.data() + i;
	pic->pixels.resize(n);
	for (int y = 0; y < pic->height; y++) {
		for (int x = 0; x < pic->width; x++) {
			size_t p = (size_t)y * pic->width + x;
			if (kind == '4') {
				bool black = s[y * row + x / 8] & (0x80 >> (x % 8));
				uint8_t v = black ? 0 : 255;
				pic->pixels[p] = {v, v, v};
			} else if (kind == '5') {
				pic->pixels[p] = {s[p], s[p], s[p]};
			} else {
				pic->pixels[p] = {s[3 * p], s[3 * p + 1], s[3 * p + 2]};
			}
		}
	}
	return true;
}

inline Bytes pnm_file(char kind, int width, int height, const Bytes& samples)
{
	std::string head = std::string("P") + kind + "\n" + std::to_string(width) + " "
		+ std::to_string(height) + "\n" + (kind == '4' ? "" : "255\n");
	Bytes out(head.begin(), head.end());
	out.insert(out.end(), samples.begin(), samples.end());
	return out;
}

// An RGB_ALPHA PAM: four samples a pixel, red, green, blue, alpha.
inline Bytes pam_rgba_file(int width, int height, const Bytes& samples)
{
	std::string head = "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT "
		+ std::to_string(height) + "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
	Bytes out(head.begin(), head.end());
	out.insert(out.end(), samples.begin(), samples.end());
	return out;
}

#endif
