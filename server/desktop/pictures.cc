/*
 * Draws the console's pictures in code. IconBundle turns the built-in SVG for the running or
 * stopped state into a scalable bundle, and ConsoleIcons renders that bundle at fixed icon sizes
 * for the window. Banner paints a blue gradient band holding the running icon, the product name, a
 * subtitle and, optionally, the product line in the corner. SplashPicture and VersionPicture are
 * that banner at two sizes.
 */
#include "server/desktop/pictures.h"

#include <wx/bmpbndl.h>
#include <wx/dcmemory.h>
#include <wx/font.h>

#include "server/desktop/desktop_texts.h"
#include "server/desktop/ui_text.h"
#include "server/shell/shell_texts.h"

extern const char kIconRunningSvg[];  // generated from data/icons
extern const char kIconStoppedSvg[];

namespace {

wxBitmapBundle IconBundle(ConsoleIcon icon) {
  return wxBitmapBundle::FromSVG(icon == ConsoleIcon::kRunning ? kIconRunningSvg : kIconStoppedSvg,
                                 wxSize(48, 48));
}

// A dark blue band with the service's icon and the product's name.
wxBitmap Banner(const wxSize& size, int name_points, bool with_release) {
  wxBitmap picture(size);
  wxMemoryDC dc(picture);
  dc.GradientFillLinear(wxRect(size), wxColour(0x1d, 0x3f, 0x66), wxColour(0x2c, 0x6f, 0xbb),
                        wxEAST);
  // The icon is three fifths of the band's height, and the margin centres it vertically; for the
  // 200-pixel splash the icon is 120, the margin 40, and the text starts at x 200.
  const int icon_side = size.GetHeight() * 3 / 5;
  wxBitmap icon = IconBundle(ConsoleIcon::kRunning).GetBitmap(wxSize(icon_side, icon_side));
  const int margin = (size.GetHeight() - icon_side) / 2;
  dc.DrawBitmap(icon, margin, margin, true);
  dc.SetTextForeground(*wxWHITE);
  const int text_x = margin * 2 + icon_side;
  dc.SetFont(wxFontInfo(name_points).Bold());
  const wxSize name = dc.GetTextExtent(Ui(kTxtBannerName));
  dc.SetFont(wxFontInfo(name_points / 2));
  const wxSize subtitle = dc.GetTextExtent(Ui(kTxtBannerSubtitle));
  // Both lines are measured first so that the name and the subtitle (at half the name's points, 30
  // then 15) are centred together as one block.
  int y = (size.GetHeight() - name.GetHeight() - subtitle.GetHeight()) / 2;
  dc.SetFont(wxFontInfo(name_points).Bold());
  dc.DrawText(Ui(kTxtBannerName), text_x, y);
  dc.SetFont(wxFontInfo(name_points / 2));
  dc.DrawText(Ui(kTxtBannerSubtitle), text_x, y + name.GetHeight());
  if (with_release) {
    dc.SetFont(wxFontInfo(9));
    const wxString release = Ui(kTxtProductLine);
    const wxSize r = dc.GetTextExtent(release);
    dc.DrawText(release, size.GetWidth() - r.GetWidth() - 8, size.GetHeight() - r.GetHeight() - 6);
  }
  // The bitmap must be deselected from the memory DC before it is returned and used elsewhere.
  dc.SelectObject(wxNullBitmap);
  return picture;
}

}  // namespace

wxIconBundle ConsoleIcons(ConsoleIcon icon) {
  wxBitmapBundle bundle = IconBundle(icon);
  wxIconBundle icons;
  for (int side : {16, 24, 32, 48, 64, 128}) icons.AddIcon(bundle.GetIcon(wxSize(side, side)));
  return icons;
}

wxBitmap SplashPicture() { return Banner(wxSize(420, 200), 30, true); }

wxBitmap VersionPicture() { return Banner(wxSize(300, 100), 20, false); }
