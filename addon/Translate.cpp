// Placeholder until Translate lands.
#include "Quillon.h"
status_t Translate(BPositionIO*, const translator_info*, BMessage*, uint32, BPositionIO*) { return B_NO_TRANSLATOR; }
