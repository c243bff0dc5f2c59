// Placeholder until the Sun Raster header lands.
#include "ras.h"
