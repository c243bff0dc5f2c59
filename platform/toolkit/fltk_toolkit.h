// Internal to the toolkit library: the widgets of our views, made by the
// FLTK backend.
#ifndef QUILLON_TOOLKIT_FLTK_TOOLKIT_H
#define QUILLON_TOOLKIT_FLTK_TOOLKIT_H

class BCheckBox;
class BFont;
class BMenuField;
class BView;
struct rgb_color;
struct view_peer;

namespace fltk_toolkit {

view_peer* make_view_widget(BView* owner, int x, int y, int w, int h);
view_peer* make_check_box_widget(BCheckBox* owner, int x, int y, int w, int h);
view_peer* make_menu_field_widget(BMenuField* owner, int x, int y, int w, int h);

// The width a menu field's button of height h takes beyond its text.
float menu_field_button_extra(const BFont& font, int h);

// The FLTK face of one of our fonts; selects its face and size for
// measuring or drawing.
int font_face(const BFont& font);
void select_font(const BFont& font);

}  // namespace fltk_toolkit

#endif
