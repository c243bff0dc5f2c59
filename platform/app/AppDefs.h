// Message codes that the platform itself sends.
#ifndef QUILLON_PLATFORM_APP_DEFS_H
#define QUILLON_PLATFORM_APP_DEFS_H

#include "SupportDefs.h"

enum {
	B_QUIT_REQUESTED = '_QRQ',  // 0x5F515251: a looper is asked to quit
};

#endif
