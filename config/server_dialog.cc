// The server settings dialog: port, table level with its up-down control,
// the public definition folder with its browse button, OK, cancel, help.
// Controls are made in their tab order; the grid places them.
#include <wx/gbsizer.h>
#include <wx/spinbutt.h>

#include "config/config_texts.h"
#include "config/dialog_messages.h"
#include "config/settings_dialog.h"

namespace cnf {

namespace {

// The up-down control steps the level by mouse and by the arrow keys in the
// level edit; the tab key passes it by, as the original control is no tab
// stop.
class LevelSpin : public wxSpinButton {
 public:
  explicit LevelSpin(wxWindow* parent)
      : wxSpinButton(parent, kCnfIdLevelSpin, wxDefaultPosition, wxDefaultSize,
                     wxSP_VERTICAL | wxSP_ARROW_KEYS) {}
  bool AcceptsFocus() const override { return false; }
  bool AcceptsFocusFromKeyboard() const override { return false; }
};

}  // namespace

void BuildServerLayout(SettingsDialog* d) {
  wxPanel* p = d->panel();
  const wxSize digits = p->GetTextExtent("0000000");
  auto* grid = new wxGridBagSizer(4, 6);
  const auto kLabel = wxALIGN_CENTER_VERTICAL;

  grid->Add(d->AddLabel(kLabelPortServer), {0, 0}, {1, 1}, kLabel);
  wxTextCtrl* port = d->AddEdit(kCnfIdPort, wxTE_RIGHT, true);
  port->SetMinSize(wxSize(digits.x + 24, -1));
  grid->Add(port, {0, 1}, {1, 2}, kLabel);

  grid->Add(d->AddLabel(kLabelTableLevel), {1, 0}, {1, 1}, kLabel);
  auto* level_row = new wxBoxSizer(wxHORIZONTAL);
  wxTextCtrl* level = d->AddEdit(kCnfIdLevel, wxTE_CENTRE, true);
  level->SetMinSize(wxSize(p->GetTextExtent("00").x + 24, -1));
  auto* spin = new LevelSpin(p);
  d->AttachLevelSpin(level, spin);
  level_row->Add(level, 0, wxALIGN_CENTER_VERTICAL);
  level_row->Add(spin, 0, wxALIGN_CENTER_VERTICAL);
  grid->Add(level_row, {1, 1}, {1, 2}, kLabel);

  grid->Add(d->AddLabel(kLabelPublicFolder), {3, 0}, {1, 3}, wxALIGN_BOTTOM);
  wxTextCtrl* folder = d->AddEdit(kCnfIdPublicFolder, 0, false);
  folder->SetMinSize(wxSize(p->GetTextExtent("M").x * 30, -1));
  d->WatchFolderEdit(folder);
  grid->Add(folder, {4, 0}, {1, 3}, wxEXPAND | wxALIGN_CENTER_VERTICAL);
  wxButton* browse = d->AddButton(kCnfIdBrowse, kButtonBrowse);
  d->WatchBrowseButton(browse);
  grid->Add(browse, {4, 4}, {1, 1}, wxEXPAND);

  wxButton* ok = d->AddButton(kCnfIdOk, kButtonOk);
  ok->SetDefault();
  grid->Add(ok, {0, 4}, {1, 1}, wxEXPAND);
  grid->Add(d->AddButton(kCnfIdCancel, kButtonCancel), {1, 4}, {1, 1}, wxEXPAND);
  grid->Add(d->AddButton(kCnfIdHelp, kButtonHelp), {2, 4}, {1, 1}, wxEXPAND);
  grid->AddGrowableCol(3);

  auto* outer = new wxBoxSizer(wxVERTICAL);
  outer->Add(grid, 1, wxEXPAND | wxALL, 8);
  p->SetSizer(outer);
}

}  // namespace cnf
