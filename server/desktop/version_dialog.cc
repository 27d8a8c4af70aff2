/*
 * Builds and runs the modal version dialog. A vertical sizer stacks the banner, the product line
 * and an OK button. The dialog is sized to fit and centred on display 0, with x snapped to a
 * multiple of 8 as the console does. ShowVersionDialog returns the EndModal code: 1 from OK or
 * Escape, 0 from the close box.
 */
#include "server/desktop/version_dialog.h"

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/display.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include "server/desktop/desktop_texts.h"
#include "server/desktop/pictures.h"
#include "server/desktop/ui_text.h"
#include "server/shell/shell_texts.h"

namespace {

constexpr int kIdProductLine = 16039;
constexpr int kEndedByOk = 1;
constexpr int kEndedByClose = 0;

class VersionDialog : public wxDialog {
 public:
  explicit VersionDialog(wxWindow* owner)
      : wxDialog(owner, wxID_ANY, Ui(kTxtVersionTitle), wxDefaultPosition, wxDefaultSize,
                 wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX) {
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(new wxStaticBitmap(this, wxID_ANY, VersionPicture()), 0);
    column->AddSpacer(12);
    column->Add(new wxStaticText(this, kIdProductLine, Ui(kTxtProductLine), wxDefaultPosition,
                                 wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL),
                0, wxALIGN_CENTRE_HORIZONTAL);
    column->AddSpacer(40);
    auto* ok = new wxButton(this, wxID_OK, "OK");
    column->Add(ok, 0, wxALIGN_CENTRE_HORIZONTAL | wxBOTTOM, 10);
    SetSizerAndFit(column);
    ok->SetDefault();
    ok->SetFocus();
    // OK and the cancel command (Escape) end the dialog alike.
    SetEscapeId(wxID_OK);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(kEndedByOk); }, wxID_OK);
    // The close handler ends the modal loop itself; the dialog lives on ShowVersionDialog's stack
    // and goes when that returns.
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { EndModal(kEndedByClose); });
    const wxRect screen = wxDisplay(0u).GetGeometry();
    const wxSize size = GetSize();
    // The same snap to a multiple of 8 as the console window; for example, an offset of 355
    // becomes 352.
    Move(screen.x + (((screen.width - size.x) / 2 + 4) / 8) * 8,
         screen.y + (screen.height - size.y) / 2);
  }
};

}  // namespace

int ShowVersionDialog(wxWindow* owner) {
  VersionDialog dialog(owner);
  return dialog.ShowModal();
}
