/*
 * Tests the platform helpers used by the shell and the login. CentredInWorkArea is checked on
 * plain rectangles, and CenterOnWorkArea on a real dialog. Further tests cover the wait dialog's
 * window and cursor lifetime, bell sound registration in the registry, and the program icon
 * against the SVG in the source tree. The ShellPlatformTest fixture comes from AppTest, which
 * supplies the Qt application and a private dir.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QScreen>
#include <filesystem>
#include <fstream>

#include "app_fixture.h"
#include "platform/registry.h"
#include "platform/sound.h"
#include "platform/wait_dialog.h"
#include "platform/work_area.h"

// The platform pieces the shell and the login share: centring on the work area, the
// please-wait dialog and the bell.

namespace {

using platform::ScreenRect;

// The area is 1920 wide and 1050 tall (from 30 to 1080). A 400 x 300 window is placed at left 0 +
// (1920 - 400) / 2 = 760 and top 30 + (1050 - 300) / 2 = 405. A 0 x 0 window collapses to the
// area's centre, (960, 555).
TEST(WorkAreaTest, WindowIsShrunkToTheWorkAreaAndCentredInIt) {
  const ScreenRect area{0, 30, 1920, 1080};  // a panel above
  const struct {
    ScreenRect window, placed;
  } cases[] = {
      {{0, 0, 400, 300}, {760, 405, 1160, 705}},
      {{500, 500, 900, 800}, {760, 405, 1160, 705}},  // where it was does not matter
      {{0, 0, 2500, 300}, {0, 405, 1920, 705}},       // too wide: as wide as the area
      {{0, 0, 3000, 2000}, {0, 30, 1920, 1080}},      // too large: the whole area
      {{0, 0, 0, 0}, {960, 555, 960, 555}},
  };
  // Rectangles hold left, top, right and bottom, so each edge is checked on its own.
  for (const auto& c : cases) {
    const ScreenRect p = platform::CentredInWorkArea(c.window, area);
    EXPECT_EQ(p.left, c.placed.left);
    EXPECT_EQ(p.top, c.placed.top);
    EXPECT_EQ(p.right, c.placed.right);
    EXPECT_EQ(p.bottom, c.placed.bottom);
  }
  // The offset is added to the area's left edge: 1920 + (1920 - 100) / 2 = 2830.
  const ScreenRect offset = platform::CentredInWorkArea({0, 0, 100, 100}, {1920, 0, 3840, 1200});
  EXPECT_EQ(offset.left, 2830) << "a second monitor's work area";
}

using ShellPlatformTest = AppTest;

// CenterOnWorkArea also shows the dialog. The 2-pixel tolerance allows for rounding of the frame's
// centre, and the size must not change.
TEST_F(ShellPlatformTest, CenterOnWorkAreaShowsTheDialogInTheMiddle) {
  QDialog dialog;
  dialog.resize(300, 200);
  platform::CenterOnWorkArea(&dialog);
  EXPECT_TRUE(dialog.isVisible());
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_LE((dialog.frameGeometry().center() - area.center()).manhattanLength(), 2);
  EXPECT_EQ(dialog.size(), QSize(300, 200));
}

// Finds the wait dialog among the top-level widgets by its object name "166"; returns null when no
// such window exists or it is not a QDialog.
QDialog* WaitWindow() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == "166") return qobject_cast<QDialog*>(w);
  return nullptr;
}

// The wait cursor comes on at construction, but the window appears only at Show. Text set earlier
// is kept for the window, and the dialog is not modal. Leaving the block destroys both the window
// and the override cursor.
TEST_F(ShellPlatformTest, WaitDialogShowsItsTextChangesItAndGoesWithTheObject) {
  {
    platform::WaitDialog wait("Halvora", "Please wait while verifying login", true);
    EXPECT_EQ(WaitWindow(), nullptr) << "nothing shows before Show";
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    wait.SetText("early text");  // before Show: kept for it
    wait.Show();
    QDialog* dialog = WaitWindow();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(dialog->isModal());
    EXPECT_EQ(dialog->windowTitle(), "Halvora");
    EXPECT_EQ(dialog->findChild<QLabel*>("1065")->text(), "early text");
    wait.SetText("Please wait while connecting to cluster");
    EXPECT_EQ(dialog->findChild<QLabel*>("1065")->text(),
              "Please wait while connecting to cluster");
    EXPECT_TRUE(wait.Shown());
  }
  EXPECT_EQ(WaitWindow(), nullptr);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// Registration writes the bell's label and a default and current sound of "ding.wav".
// ChosenBellSound ignores a bare name, and ignores a path once its file is gone. Registering again
// keeps a path the user set.
TEST_F(ShellPlatformTest, BellRegistrationKeepsTheSoundTheUserChose) {
  const std::string event =
      std::string(platform::kBellApplicationKey) + "\\" + platform::kBellEvent;
  platform::RegisterBellSound();
  EXPECT_EQ(platform::Registry::ReadString("AppEvents\\EventLabels\\VADovadedBell", "@"), "Bell");
  EXPECT_EQ(platform::Registry::ReadString(event, "@"), "Bell");
  EXPECT_EQ(platform::Registry::ReadString(event + "\\.current", "@"), "ding.wav");
  EXPECT_EQ(platform::Registry::ReadString(event + "\\.default", "@"), "ding.wav");
  EXPECT_EQ(platform::ChosenBellSound(), "") << "a bare name is no file of ours";

  const std::string chosen = (dir / "chime.wav").string();
  std::ofstream(chosen) << "RIFF";
  platform::Registry::WriteString(event + "\\.current", "@", chosen);
  platform::RegisterBellSound();
  EXPECT_EQ(platform::Registry::ReadString(event + "\\.current", "@"), chosen);
  EXPECT_EQ(platform::ChosenBellSound(), chosen);
  std::filesystem::remove(chosen);
  EXPECT_EQ(platform::ChosenBellSound(), "") << "a file that went away";
}

}  // namespace

#include "app/program_icon.h"

namespace {

// Reads the whole SVG from the source tree byte for byte, so it can be compared with the copy
// built into the program.
std::string SourceIcon() {
  std::ifstream in(std::string(HALVORA_SOURCE_DIR) + "/resources/halvora.svg", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The embedded SVG must equal the source file and must render. A new dialog shares the
// application's icon, shown by equal cache keys.
TEST_F(ShellPlatformTest, WindowsGetTheProgramsOwnIcon) {
  const std::string svg = ProgramIconSvg();
  ASSERT_FALSE(svg.empty());
  EXPECT_EQ(svg, SourceIcon()) << "the icon built into the program is the one in resources/";
  InstallProgramIcon();
  const QIcon icon = QApplication::windowIcon();
  ASSERT_FALSE(icon.isNull());
  const QImage drawn = icon.pixmap(64, 64).toImage();
  ASSERT_FALSE(drawn.isNull()) << "the SVG can be drawn";
  // The grey wedge: black on the left of the screen, white on the right.
  EXPECT_LT(qGray(drawn.pixel(9, 40)), 16);
  // Reading two pixels at the same height, one on each side, checks that the render is a real
  // drawing and not a blank image.
  EXPECT_GT(qGray(drawn.pixel(55, 40)), 240);
  QDialog dialog;
  EXPECT_EQ(dialog.windowIcon().cacheKey(), icon.cacheKey());
  // Clears the application icon so later tests in the process do not inherit it.
  QApplication::setWindowIcon(QIcon());
}

}  // namespace
