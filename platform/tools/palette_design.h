#ifndef QUILLON_PLATFORM_PALETTE_DESIGN_H
#define QUILLON_PLATFORM_PALETTE_DESIGN_H

#include "GraphicsDefs.h"

// Fills every field of the system palette: colours, index_map and
// inversion_map.
void design_system_palette(color_map* map);

#endif
