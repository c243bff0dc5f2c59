// What libtiff's own error says less well: a first directory without a
// tag every image needs. libtiff keeps ImageWidth and ImageLength as one
// field and refuses such a directory with words about strip sizes; this
// reads the directory's tag numbers itself to name the missing one.
#ifndef QUILLON_HOST_CODECS_TIFF_TIFF_TAGS_H
#define QUILLON_HOST_CODECS_TIFF_TIFF_TAGS_H

#include <DataIO.h>

// "ImageWidth" or "ImageLength" when the first directory of the classic
// TIFF at `base` of `in` lacks it; NULL when both are there, or the file
// is BigTIFF or cannot be read so far.
const char* missing_required_tag(BPositionIO* in, off_t base);

#endif
