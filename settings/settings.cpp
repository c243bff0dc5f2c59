// Placeholder until the settings store lands.
#include "settings.h"
BLocker g_settings_lock("RAS settings lock");
RASSettings g_settings = {0, BPoint(0, 0), false, false};
void SaveSettings() {}
BPoint get_window_origin() { return g_settings.window_pos; }
void set_window_origin(BPoint p) { g_settings.window_pos = p; }
status_t GetConfigMessage(BMessage*) { return B_ERROR; }
