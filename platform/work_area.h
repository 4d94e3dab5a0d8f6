#pragma once

class QWidget;

namespace platform {

// A rectangle in desktop coordinates; right and bottom lie just outside it.
struct ScreenRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
};

// The primary screen: its work area (the desktop without panels and docks), its whole size,
// its colour depth in bits per pixel, and whether it is palette-based (never, on the displays
// Qt drives). Without a screen the work area and size are empty and the depth is 32.
ScreenRect WorkArea();
ScreenRect ScreenSize();
int ScreenBitsPerPixel();
bool ScreenIsPaletteBased();

// Where a window of this size goes in the work area: shrunk to fit it, then centred.
ScreenRect CentredInWorkArea(const ScreenRect& window, const ScreenRect& workArea);

// Shrinks the window to the work area if it is larger, centres it there, shows it and brings
// it to the foreground. Dialogs call it when they open.
void CenterOnWorkArea(QWidget* window);

}  // namespace platform
