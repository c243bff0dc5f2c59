// quillon-translate --settings: shows the add-on's settings view in a
// window of the host's own, as the Kit's preferences do.
#ifndef QUILLON_HOST_KIT_SETTINGS_PANEL_H
#define QUILLON_HOST_KIT_SETTINGS_PANEL_H

#include <TranslatorAddOn.h>

// Runs until the user closes the window. Returns 0 then, 1 when there is
// no display or the add-on cannot make its view.
int run_settings_panel(translator_make_config_func make_config);

#endif
