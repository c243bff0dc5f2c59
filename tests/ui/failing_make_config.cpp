// For the test of the stand-alone application's failure path: a
// MakeConfig that cannot make its view.
#include "Quillon.h"

status_t MakeConfig(BMessage*, BView** outView, BRect*)
{
	if (outView != nullptr)
		*outView = nullptr;
	return B_NO_MEMORY;
}
