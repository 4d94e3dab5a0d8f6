/*
 * Drives the options dialog with real mouse clicks and key presses on controls found by numeric
 * object names, then compares the QRDOptions it was given using Dump. Ok writes the controls back
 * into that object and normalises the scale, while Cancel leaves it untouched. The fixture's boxes
 * record any warning the dialog shows.
 */
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "app/options_dialog.h"
#include "app_fixture.h"

namespace {

template <typename T>
T* Control(QWidget& dialog, int id) {
  // The object name is the id in decimal. A missing control fails the current test and names its
  // id.
  T* control = dialog.findChild<T*>(QString::number(id));
  EXPECT_NE(control, nullptr) << "control " << id;
  return control;
}

// Check boxes and radio buttons react only on their indicator and text, which start at the
// left edge; push buttons anywhere.
void Click(QWidget& dialog, int id) {
  QAbstractButton* button = Control<QAbstractButton>(dialog, id);
  // Half the height keeps the click vertically inside the button.
  QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
}

void Type(QWidget& dialog, int id, const char* text) {
  QLineEdit* edit = Control<QLineEdit>(dialog, id);
  // Clearing first makes the typed text replace what the dialog filled in rather than add to it.
  edit->clear();
  QTest::keyClicks(edit, text);
}

using OptionsDialogTest = AppTest;

TEST_F(OptionsDialogTest, OpensWithTheOptionsShown) {
  QRDOptions o;
  o.useEncoding[6] = false;
  o.preferredEncoding = 5;
  o.shared = true;
  o.cursorShape = true;
  o.noRemoteCursor = true;
  o.scaling = true;
  o.scaleNum = 2;
  o.scaleDen = 3;
  OptionsDialog dialog(o);
  dialog.show();
  EXPECT_EQ(dialog.objectName(), "151");
  EXPECT_TRUE(Control<QRadioButton>(dialog, 1023)->isChecked());
  EXPECT_FALSE(Control<QRadioButton>(dialog, 1024)->isEnabled()) << "zlib is not enabled";
  EXPECT_TRUE(Control<QRadioButton>(dialog, 1025)->isEnabled());
  EXPECT_FALSE(Control<QRadioButton>(dialog, 1019)->isVisible());
  EXPECT_FALSE(Control<QRadioButton>(dialog, 1021)->isVisible());
  EXPECT_TRUE(Control<QCheckBox>(dialog, 1000)->isChecked());
  EXPECT_TRUE(Control<QCheckBox>(dialog, 32777)->isChecked());
  EXPECT_TRUE(Control<QRadioButton>(dialog, 1037)->isChecked());
  EXPECT_TRUE(Control<QCheckBox>(dialog, 1030)->isChecked());
  EXPECT_EQ(Control<QLineEdit>(dialog, 1031)->text(), "2");
  EXPECT_EQ(Control<QLineEdit>(dialog, 1032)->text(), "3");
  // These controls are only looked up, so any that is missing fails through Control's expectation.
  for (int id : {32785, 1001, 1029, 1013, 1005, 1028, 1027, 32778, 32779, 1035, 1034, 1036, 1033})
    Control<QWidget>(dialog, id);
}

TEST_F(OptionsDialogTest, CancelChangesNothing) {
  QRDOptions o;
  // Dump covers every option, so any field changed by the clicks before Cancel would show up here.
  const std::string before = Dump(o);
  OptionsDialog dialog(o);
  dialog.show();
  Click(dialog, 1018);
  Click(dialog, 1005);
  Click(dialog, 1030);
  Type(dialog, 1031, "5");
  Click(dialog, 1033);
  Click(dialog, 2);
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
  EXPECT_EQ(Dump(o), before);
}

TEST_F(OptionsDialogTest, OkTakesEveryControl) {
  QRDOptions o;
  OptionsDialog dialog(o);
  dialog.show();
  Click(dialog, 1023);   // hextile
  Click(dialog, 32777);  // CopyRect off
  for (int id : {1000, 1005, 1028, 1013, 32785, 1027, 1001, 1029, 1041}) Click(dialog, id);
  Click(dialog, 1030);
  Type(dialog, 1031, "4");
  Type(dialog, 1032, "6");
  Click(dialog, 32778);
  Type(dialog, 1035, "3");
  Click(dialog, 32779);
  Type(dialog, 1034, "x");  // unreadable: the level stays
  Click(dialog, 1033);
  Click(dialog, 1);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);

  QRDOptions expected;
  expected.preferredEncoding = 5;
  expected.useEncoding[1] = false;
  expected.shared = expected.viewOnly = expected.fullScreen = expected.eightBit = true;
  expected.swapMouse = expected.emulate3 = expected.bellDeiconify = expected.disableClipboard =
      true;
  expected.showLossy = false;
  expected.scaling = true;
  // The 4 and 6 typed above arrive reduced to 2/3.
  expected.scaleNum = 2;
  expected.scaleDen = 3;
  expected.useCompressLevel = true;
  expected.compressLevel = 3;
  expected.useQuality = true;
  expected.cursorShape = false;
  expected.noRemoteCursor = false;
  EXPECT_EQ(Dump(o), Dump(expected));
  EXPECT_TRUE(boxes.empty());
}

TEST_F(OptionsDialogTest, OkNormalisesTheScale) {
  const struct {
    bool tick;
    const char* num;
    const char* den;
    int wantNum, wantDen;
    bool wantScaling;
    size_t boxes;
  } cases[] = {
      {true, "3", "3", 1, 1, false, 0},  {true, "0", "1", 1, 1, false, 1},
      {true, "-2", "4", 1, 1, false, 1}, {true, "6", "4", 3, 2, true, 0},
      {false, "6", "4", 1, 1, false, 0},
  };
  // Worked rows: 6/4 reduces to 3/2 with scaling on, and 3/3 reduces to 1/1, which turns scaling
  // off without a box. 0/1 and -2/4 are refused with a box and reset to 1/1. Leaving the tick off
  // gives 1/1 and no scaling, whatever the fields hold.
  for (const auto& c : cases) {
    boxes.clear();
    QRDOptions o;
    o.scaling = true;
    o.scaleNum = 5;
    o.scaleDen = 7;
    OptionsDialog dialog(o);
    dialog.show();
    if (!c.tick) Click(dialog, 1030);
    Type(dialog, 1031, c.num);
    Type(dialog, 1032, c.den);
    Click(dialog, 1);
    EXPECT_EQ(o.scaleNum, c.wantNum) << c.num << "/" << c.den;
    EXPECT_EQ(o.scaleDen, c.wantDen) << c.num << "/" << c.den;
    EXPECT_EQ(o.scaling, c.wantScaling) << c.num << "/" << c.den;
    ASSERT_EQ(boxes.size(), c.boxes);
    if (c.boxes) {
      EXPECT_EQ(boxes[0].text, "Invalid scale factor - resetting to normal scale");
    }
  }
}

TEST_F(OptionsDialogTest, CursorChoicesSetBothFlags) {
  const struct {
    int id;
    bool cursorShape, noRemoteCursor;
  } cases[] = {{1036, true, false}, {1033, false, false}, {1037, true, true}};
  for (const auto& c : cases) {
    QRDOptions o;
    // Each flag starts opposite to what the choice should give, so a case passes only if Ok writes
    // both.
    o.cursorShape = !c.cursorShape;
    o.noRemoteCursor = !c.noRemoteCursor;
    OptionsDialog dialog(o);
    dialog.show();
    Click(dialog, c.id);
    Click(dialog, 1);
    EXPECT_EQ(o.cursorShape, c.cursorShape) << c.id;
    EXPECT_EQ(o.noRemoteCursor, c.noRemoteCursor) << c.id;
  }
}

}  // namespace
