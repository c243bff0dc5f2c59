// Placeholder until the settings view lands.
#include <Quillon.h>
status_t MakeConfig(BMessage*, BView**, BRect*) { return B_ERROR; }
