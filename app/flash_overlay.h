#pragma once

#include <QFont>
#include <QString>
#include <QWidget>

#include "app/flash_layout.h"

class QScreen;

// The flash on one screen: a frameless window over the whole screen that stays on top, takes
// no input and no focus, and consists only of the four bands (the rest of the window is cut
// away, so that the screen shows through with or without a compositor). The text, if any, is
// drawn in the top band.
class FlashOverlay : public QWidget {
 public:
  FlashOverlay(QScreen* screen, const QString& text, const FlashColour& colour, const QFont& font);
  // Shows the overlay on its screen, above everything else, without taking the focus.
  void ShowOnScreen();
  const FlashLayout& Layout() const { return layout_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QScreen* screen_;
  QString text_;
  FlashColour colour_;
  QFont font_;
  FlashLayout layout_;
};
