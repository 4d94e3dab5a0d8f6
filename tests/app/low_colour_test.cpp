#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <functional>

#include "app/command_line.h"
#include "app/low_colour.h"
#include "app/message_file.h"
#include "app_fixture.h"
#include "core/registry_text.h"
#include "core/strings.h"
#include "e2e/process.h"
#include "platform/debug_output.h"
#include "platform/work_area.h"
#include "x_screen.h"

// The low-colour warning: when it is shown, what it remembers, and the real dialog on a 16-bit
// X screen (where the start's error boxes are checked too, as they need a display).

namespace {

constexpr const char* kKey = "Software\\Halvora";

std::string Value(const char* name) { return ReadRegistryText(kKey, name, 8).value_or("-"); }

using LowColourTest = AppTest;

TEST_F(LowColourTest, WarnsBelow24BitsUntilSilencedAndAgainAfterADepthChange) {
  const struct {
    const char* name;
    const char* lastDepth;  // stored before, "" for none
    const char* silent;     // stored before, "" for none
    int depth;
    bool palette;
    bool warned;
    const char* silentAfter;
  } cases[] = {
      {"TrueColourScreen", "", "", 32, false, false, "-"},
      {"TwentyFourBits", "16", "N", 24, false, false, "N"},
      {"FirstStartOnSixteenBits", "", "", 16, false, true, "N"},
      {"SilencedOnTheSameDepth", "16", "Y", 16, false, false, "Y"},
      {"SilencedButTheDepthChanged", "32", "Y", 16, false, true, "N"},
      {"PaletteScreen", "32", "", 32, true, true, "N"},
      {"StoredDepthThatIsNoNumberCountsAsAChange", "abc", "Y", 8, false, true, "N"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(dir / "config");
    boxes.clear();
    if (*c.lastDepth) WriteRegistryText(kKey, "lastbpp", c.lastDepth);
    if (*c.silent) WriteRegistryText(kKey, "lowcolorsilent", c.silent);
    CheckLowColour(c.depth, c.palette);
    EXPECT_EQ(Value("lastbpp"), std::to_string(c.depth)) << c.name;
    EXPECT_EQ(Value("lowcolorsilent"), c.silentAfter) << c.name;
    ASSERT_EQ(boxes.size(), c.warned ? 1u : 0u) << c.name;
    if (c.warned) {
      EXPECT_EQ(boxes[0].caption, "Halvora");
      EXPECT_EQ(boxes[0].text, LoadString(IDS_LOW_COLOUR));
      EXPECT_EQ(boxes[0].kind, platform::MessageKind::Information) << "no failure of the run";
    }
  }
}

// ---- the real dialog on an X server with 16 bits per pixel ------------------------------------

// Answers every low-colour dialog that shows up, as a user would, and counts them.
class DialogAnswerer : public QObject {
 public:
  explicit DialogAnswerer(bool tick) : tick_(tick) {
    connect(&timer_, &QTimer::timeout, this, [this] { Answer(); });
    timer_.start(50);
  }
  void SetTick(bool tick) { tick_ = tick; }
  int Shown() const { return shown_; }
  QRect Frame() const { return frame_; }
  QString Title() const { return title_; }
  QString Text() const { return text_; }

 private:
  void Answer() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->objectName() != "185" || !w->isVisible() || w->property("answered").toBool()) continue;
      w->setProperty("answered", true);
      ++shown_;
      frame_ = w->frameGeometry();
      title_ = w->windowTitle();
      text_ = w->findChild<QLabel*>("1067")->text();
      w->findChild<QCheckBox*>("1068")->setChecked(tick_);
      w->findChild<QAbstractButton*>("1")->click();
    }
  }
  QTimer timer_;
  bool tick_;
  int shown_ = 0;
  QRect frame_;
  QString title_, text_;
};

// Not a test of its own: the Xvfb test runs it in a child process on a 16-bit X screen.
TEST_F(LowColourTest, DISABLED_DialogOnSixteenBitScreen) {
  if (!std::getenv("HALVORA_LOW_COLOUR_CHILD")) GTEST_SKIP() << "runs inside the Xvfb test";
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  ASSERT_EQ(platform::ScreenBitsPerPixel(), 16);

  DialogAnswerer user(true);
  CheckLowColour();
  EXPECT_EQ(user.Shown(), 1);
  EXPECT_EQ(user.Title().toStdString(), "Halvora");
  EXPECT_EQ(user.Text().toStdString(), LoadString(IDS_LOW_COLOUR));
  EXPECT_EQ(Value("lastbpp"), "16");
  EXPECT_EQ(Value("lowcolorsilent"), "Y");
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_LE((user.Frame().center() - area.center()).manhattanLength(), 2)
      << "centred in the work area";

  CheckLowColour();
  EXPECT_EQ(user.Shown(), 1) << "silenced on the same depth";

  // The screen was on 32 bits last time: the warning comes back, and this time stays on.
  WriteRegistryText(kKey, "lastbpp", "32");
  user.SetTick(false);
  CheckLowColour();
  EXPECT_EQ(user.Shown(), 2);
  EXPECT_EQ(Value("lowcolorsilent"), "N");
  EXPECT_TRUE(boxes.empty());
}

// Not a test of its own either: with a display, what is wrong with the command line or the
// message file is a box and a line on standard output.
TEST_F(LowColourTest, DISABLED_StartErrorsWithADisplay) {
  if (!std::getenv("HALVORA_LOW_COLOUR_CHILD")) GTEST_SKIP() << "runs inside the Xvfb test";
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  std::string console;
  platform::SetConsoleOutputSink([&console](std::string_view t) { console += t; });
  QRDOptions o;
  ParseCommandLine("-scale 0/1 -loglevel", o);
  QRDOptions fromDialog;
  fromDialog.scaleNum = -2;
  NormaliseScale(fromDialog);
  const std::string missing = (dir / "missing.xml").string();
  ReportInvalidMessage(ReadMessageFile(missing));
  platform::SetConsoleOutputSink(nullptr);

  const std::string scale = "Invalid scale factor - resetting to normal scale";
  const std::string message = "Cannot open message file '" + missing + "'";
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"No loglevel specified", scale, scale, message}));
  ASSERT_EQ(boxes.size(), 4u);
  EXPECT_EQ(boxes[1].kind, platform::MessageKind::Warning);
  EXPECT_EQ(boxes[3].caption, "Halvora");
  EXPECT_EQ(boxes[3].kind, platform::MessageKind::Error);
  EXPECT_EQ(console, "halvora: No loglevel specified\nhalvora: " + scale + "\nhalvora: " + scale +
                         "\nhalvora: " + message + "\n");
  EXPECT_NE(debugger.find("hvmessage invalid: " + message), std::string::npos) << debugger;
}

TEST(LowColourXvfbTest, RealDialogOnASixteenBitScreen) {
  programtest::XScreen screen(16);
  if (screen.Display().empty()) GTEST_SKIP() << "Xvfb is not installed";
  char self[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  const std::string output = "/tmp/halvora-lowcolour-" + std::to_string(::getpid()) + ".out";
  const pid_t pid = e2e::Spawn(
      {self, "--gtest_also_run_disabled_tests", "--gtest_filter=LowColourTest.DISABLED_*"}, output,
      {{"HALVORA_LOW_COLOUR_CHILD", "1"},
       {"QT_QPA_PLATFORM", "xcb"},
       {"DISPLAY", screen.Display()}});
  const int status = e2e::Wait(pid, std::chrono::steady_clock::now() + std::chrono::seconds(120));
  const std::string text = e2e::Slurp(output);
  std::remove(output.c_str());
  EXPECT_EQ(status, 0) << text;
  EXPECT_NE(text.find("[  PASSED  ] 2 tests"), std::string::npos) << text;
}

}  // namespace
