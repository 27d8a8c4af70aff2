// The version dialog: the banner picture, the product line and OK. OK and
// Escape end it with 1, the close box with 0.
#ifndef SERVER_DESKTOP_VERSION_DIALOG_H_
#define SERVER_DESKTOP_VERSION_DIALOG_H_

class wxWindow;

// Modal; returns when the dialog is closed.
int ShowVersionDialog(wxWindow* owner);

#endif  // SERVER_DESKTOP_VERSION_DIALOG_H_
