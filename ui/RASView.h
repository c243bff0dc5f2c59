// The settings panel: a version line and two notice lines, the "RLE
// Compression" check box and the "Color Space" pop-up menu field. Every
// choice made in it is stored in the settings and saved at once.
#ifndef QUILLON_UI_RAS_VIEW_H
#define QUILLON_UI_RAS_VIEW_H

#include <CheckBox.h>
#include <GraphicsDefs.h>
#include <MenuField.h>
#include <Message.h>
#include <PopUpMenu.h>
#include <View.h>

#include <string>

class RASView : public BView {
public:
	explicit RASView(BRect frame);
	~RASView() override;
	void MessageReceived(BMessage* message) override;
	void AllAttached() override;
	void Draw(BRect updateRect) override;

	// Shows the label of the item that carries `space` on the field's
	// button; marks nothing, and changes nothing when no item carries it.
	void SelectColorSpace(color_space space);
	// A new 'RAS=' message with "space"; the caller owns it.
	BMessage* CSMessage(color_space space);
	// Stores "space" and "ras /rle_compression", whichever the message
	// holds, and saves the settings after each. A save that fails is shown
	// in an alert when the view is in a window.
	void SetSettings(BMessage* message);

private:
	void ShowSaveFailure(const std::string& why);

	BPopUpMenu* m_color_space_menu;
	BMenuField* m_color_space_field;
	BCheckBox* m_rle_checkbox;
};

#endif
