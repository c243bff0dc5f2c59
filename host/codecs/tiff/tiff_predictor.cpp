#include "codecs/tiff/tiff_predictor.h"

// A row of the horizontal predictor's differences made samples again:
// each sample is the one a pixel before plus its difference. The sums of
// three and four channels are kept in registers: a loop that reads each
// sample back from the byte it just stored waits on that store every time.
// Grey's one sum is kept so too.
void add_differences(uint8* row, size_t size, uint32 stride)
{
	if (stride == 1) {
		uint32 sum = size > 0 ? row[0] : 0;
		for (size_t i = 1; i < size; i++) {
			sum += row[i];
			row[i] = (uint8)sum;
		}
		return;
	}
	if (stride == 3 && size % 3 == 0) {
		uint32 r = row[0], g = row[1], b = row[2];
		for (size_t i = 3; i < size; i += 3) {
			r += row[i];
			g += row[i + 1];
			b += row[i + 2];
			row[i] = (uint8)r;
			row[i + 1] = (uint8)g;
			row[i + 2] = (uint8)b;
		}
		return;
	}
	if (stride == 4 && size % 4 == 0) {
		uint32 r = row[0], g = row[1], b = row[2], a = row[3];
		for (size_t i = 4; i < size; i += 4) {
			r += row[i];
			g += row[i + 1];
			b += row[i + 2];
			a += row[i + 3];
			row[i] = (uint8)r;
			row[i + 1] = (uint8)g;
			row[i + 2] = (uint8)b;
			row[i + 3] = (uint8)a;
		}
		return;
	}
	for (size_t i = stride; i < size; i++)
		row[i] = (uint8)(row[i] + row[i - stride]);
}
