#pragma once

#include <QDialog>

class QCheckBox;

// The low-colour warning (dialog 185): grey tones cannot be shown exactly on a screen with
// fewer than 24 bits per pixel. A tick in its check box (1068) silences it until the screen's
// depth changes.
class ColorWarn : public QDialog {
  Q_OBJECT
 public:
  explicit ColorWarn(QWidget* parent = nullptr);
  ~ColorWarn() override;

  // Shows the warning unless it was silenced and waits for OK. Without a display the text goes
  // where message boxes go and the warning counts as answered with the box unticked.
  void Run();

 protected:
  void accept() override;

 private:
  QCheckBox* silence_;
};

// Decides on and shows the low-colour warning for the screen the program runs on. The depth of
// the last start is kept in "lastbpp"; a change of depth shows the warning again even after it
// was silenced.
void CheckLowColour();
void CheckLowColour(int bitsPerPixel, bool paletteBased);
