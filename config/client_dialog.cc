// The client settings dialog: the server's address in four parts that look
// like one field, the port, the private and temporary-file folders with
// their browse buttons, OK, cancel, help.
//
// The address parts: "." moves to the next part with its text selected;
// the right arrow at the end of a part moves to the start of the next one,
// the left arrow at the start of a part to the previous one (caret at 3).
// Only the first part is reached with the tab key.
#include <wx/gbsizer.h>
#include <wx/statbox.h>

#include <algorithm>

#include "config/config_texts.h"
#include "config/dialog_messages.h"
#include "config/settings_dialog.h"

namespace cnf {

namespace {

class AddressPart : public wxTextCtrl {
 public:
  AddressPart(wxWindow* parent, int index)
      : wxTextCtrl(parent, kCnfIdAddress0 + index, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                   wxTE_CENTRE | wxBORDER_NONE),
        index_(index) {
    Bind(wxEVT_CHAR, &AddressPart::OnChar, this);
    Bind(wxEVT_KEY_DOWN, &AddressPart::OnKeyDown, this);
  }
  void Link(AddressPart* previous, AddressPart* next) {
    previous_ = previous;
    next_ = next;
  }
  bool AcceptsFocusFromKeyboard() const override { return index_ == 0; }

 private:
  void OnChar(wxKeyEvent& e) {
    wxChar c = e.GetUnicodeKey();
    if (c == '.') {
      if (next_ != nullptr) {
        next_->SetFocus();
        next_->SelectAll();
      }
      return;
    }
    bool printable = c != WXK_NONE && c >= WXK_SPACE && c != WXK_DELETE;
    if (!printable || (c >= '0' && c <= '9')) e.Skip();
  }
  void OnKeyDown(wxKeyEvent& e) {
    long from = 0, to = 0;
    GetSelection(&from, &to);
    const bool caret_only = from == to;
    if (e.GetKeyCode() == WXK_RIGHT && next_ != nullptr && caret_only &&
        GetInsertionPoint() == GetLastPosition()) {
      MoveTo(next_, 0);
      return;
    }
    if (e.GetKeyCode() == WXK_LEFT && previous_ != nullptr && caret_only &&
        GetInsertionPoint() == 0) {
      MoveTo(previous_, 3);
      return;
    }
    e.Skip();
  }
  // The caret is placed after the focus has moved, which selects the whole
  // text of an edit.
  static void MoveTo(AddressPart* part, long caret) {
    part->SetFocus();
    part->SetInsertionPoint(std::min(caret, part->GetLastPosition()));
  }

  int index_;
  AddressPart* previous_ = nullptr;
  AddressPart* next_ = nullptr;
};

}  // namespace

void BuildClientLayout(SettingsDialog* d) {
  wxPanel* p = d->panel();
  auto* grid = new wxGridBagSizer(4, 6);
  const auto kMiddle = wxALIGN_CENTER_VERTICAL;

  auto* box = new wxStaticBoxSizer(wxVERTICAL, p, ToWx(kGroupServer));
  auto* box_grid = new wxGridBagSizer(4, 6);
  box_grid->Add(d->AddLabel(kLabelHost), {0, 0}, {1, 1}, kMiddle);

  // The sunken frame behind the four parts, painted like an edit.
  auto* frame = new wxPanel(p, kCnfIdAddressFrame, wxDefaultPosition, wxDefaultSize,
                            wxBORDER_SUNKEN | wxTAB_TRAVERSAL);
  d->Register(kCnfIdAddressFrame, frame);
  if (DCnfProc(d->handle(), kCnfCtlColorStatic, kCnfIdAddressFrame, 0)) {
    frame->SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
  }
  auto* frame_row = new wxBoxSizer(wxHORIZONTAL);
  const int part_width = p->GetTextExtent("0000").x + 8;
  AddressPart* parts[4];
  for (int i = 0; i < 4; ++i) {
    parts[i] = new AddressPart(frame, i);
    parts[i]->SetMinSize(wxSize(part_width, -1));
    d->Register(kCnfIdAddress0 + i, parts[i]);
    if (i > 0) frame_row->Add(new wxStaticText(frame, wxID_ANY, "."), 0, kMiddle);
    frame_row->Add(parts[i], 0, kMiddle | wxALL, 2);
  }
  for (int i = 0; i < 4; ++i) {
    parts[i]->Link(i > 0 ? parts[i - 1] : nullptr, i < 3 ? parts[i + 1] : nullptr);
  }
  frame->SetSizer(frame_row);
  box_grid->Add(frame, {0, 1}, {1, 1}, kMiddle);

  box_grid->Add(d->AddLabel(kLabelPortClient), {1, 0}, {1, 1}, kMiddle);
  wxTextCtrl* port = d->AddEdit(kCnfIdPort, wxTE_RIGHT, true);
  port->SetMinSize(wxSize(p->GetTextExtent("0000000").x + 24, -1));
  box_grid->Add(port, {1, 1}, {1, 1}, kMiddle);
  box->Add(box_grid, 0, wxALL, 4);
  grid->Add(box, {0, 0}, {3, 1}, wxEXPAND);

  const int folder_width = p->GetTextExtent("M").x * 30;
  grid->Add(d->AddLabel(kLabelPrivateFolder), {3, 0}, {1, 1}, wxALIGN_BOTTOM);
  wxTextCtrl* prv = d->AddEdit(kCnfIdPrivateFolder, 0, false);
  prv->SetMinSize(wxSize(folder_width, -1));
  d->WatchFolderEdit(prv);
  grid->Add(prv, {4, 0}, {1, 1}, wxEXPAND | kMiddle);
  wxButton* browse = d->AddButton(kCnfIdBrowse, kButtonBrowse);
  d->WatchBrowseButton(browse);
  grid->Add(browse, {4, 1}, {1, 1}, wxEXPAND);

  grid->Add(d->AddLabel(kLabelTempFolder), {5, 0}, {1, 1}, wxALIGN_BOTTOM);
  wxTextCtrl* tmp = d->AddEdit(kCnfIdTempFolder, 0, false);
  tmp->SetMinSize(wxSize(folder_width, -1));
  d->WatchFolderEdit(tmp);
  grid->Add(tmp, {6, 0}, {1, 1}, wxEXPAND | kMiddle);
  wxButton* browse_tmp = d->AddButton(kCnfIdBrowseTemp, kButtonBrowse);
  d->WatchBrowseButton(browse_tmp);
  grid->Add(browse_tmp, {6, 1}, {1, 1}, wxEXPAND);

  wxButton* ok = d->AddButton(kCnfIdOk, kButtonOk);
  ok->SetDefault();
  grid->Add(ok, {0, 1}, {1, 1}, wxEXPAND);
  grid->Add(d->AddButton(kCnfIdCancel, kButtonCancel), {1, 1}, {1, 1}, wxEXPAND);
  grid->Add(d->AddButton(kCnfIdHelp, kButtonHelp), {2, 1}, {1, 1}, wxEXPAND);
  grid->AddGrowableCol(0);

  auto* outer = new wxBoxSizer(wxVERTICAL);
  outer->Add(grid, 1, wxEXPAND | wxALL, 8);
  p->SetSizer(outer);
}

}  // namespace cnf
