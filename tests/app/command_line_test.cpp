/*
 * Table-driven tests of the command-line parser, plus tests of what parsing does beyond filling
 * options. Each LineCase is parsed into default options, and the result is compared through Dump
 * with default options edited by the case's expect function; the boxes shown are compared by text
 * and by caption. Separate tests cover splitting a line into arguments, help and version output,
 * unknown switches and exit codes, collecting problems first and showing them later, config files,
 * the seeded cluster list, and password redaction. Tests that parse more than once clear the
 * fixture's boxes between parses, because the boxes accumulate across parses.
 */
#include <functional>

#include "app/command_line.h"
#include "core/mru.h"
#include "core/registry_text.h"
#include "platform/debug_output.h"
#include "app_fixture.h"

namespace {

using Options = QRDOptions;

// One parse scenario. Because expect edits default options, a case names only the fields that
// differ from the defaults; an empty expect means every dumped field must keep its default.
struct LineCase {
  const char* name;
  std::string line;
  // An empty lambda therefore expects the line to change nothing, even when it shows a box.
  std::function<void(Options&)> expect;  // applied to fresh options to get the expected ones
  // Empty means no box may appear; otherwise both the count and the order must match.
  std::vector<std::string> boxes;        // texts of the boxes shown, in order
};

// 300 characters, more than the 255 that userName keeps (see OverlongUserNameIsCut).
const std::string kLongName(300, 'n');

// Several cases show that a bad value only shows a box, keeps the default and lets later switches
// apply; no case in this table asks to quit.
const LineCase kLines[] = {
    {"SlashAndCapitalsAreTheSameSwitch",
     "/USERNAME alice",
     [](Options& o) {
       o.userName = "alice";
       o.userGiven = true;
     },
     {}},
    {"MinusLowerCase",
     "-username alice",
     [](Options& o) {
       o.userName = "alice";
       o.userGiven = true;
     },
     {}},
    {"QuotedValueKeepsBlanks",
     "-username \"John Smith\" -password \"p w\"",
     [](Options& o) {
       o.userName = "John Smith";
       o.userGiven = true;
       o.password = "p w";
     },
     {}},
    {"OverlongUserNameIsCut",
     "-username " + kLongName,
     [](Options& o) {
       // 300 characters go in and the first 255 remain.
       o.userName = kLongName.substr(0, 255);
       o.userGiven = true;
     },
     {}},
    {"SwitchAsLastArgumentShowsFirstText", "-username", [](Options&) {}, {"No username given"}},
    {"EmptyQuotedValueShowsSecondText",
     "-password \"\" -loglevel 3",
     [](Options& o) { o.logLevel = 3; },
     {"Invalid password specified"}},
    {"ParsingGoesOnAfterAnError",
     "-loglevel x -delay 5",
     [](Options& o) { o.delay = 5; },
     {"Invalid loglevel specified"}},
    {"NumberOutside32BitsIsInvalid",
     "-emulate3fuzz 99999999999",
     [](Options&) {},
     {"Invalid fuzz specified"}},
    {"PlainPathIsMessageFile",
     "/tmp/launch.hvmsg",
     [](Options& o) {
       o.messageFile = "/tmp/launch.hvmsg";
       o.messageFileGiven = true;
     },
     {}},
    {"LastPathWins",
     "first.xml /tmp/second.xml",
     [](Options& o) {
       // Only the last plain path is kept: first.xml is dropped and /tmp/second.xml is kept.
       o.messageFile = "/tmp/second.xml";
       o.messageFileGiven = true;
     },
     {}},
    {"DoubleDashIsASwitchToo",
     "--username alice --VIEWONLY",
     [](Options& o) {
       o.userName = "alice";
       o.userGiven = true;
       o.viewOnly = true;
     },
     {}},
    {"SlashFormStaysASwitch",
     "/renderhost render.example:3 /dotcursor",
     [](Options& o) {
       o.renderDisplay = "render.example:3";
       // dotcursor gives localCursor 1; LocalCursorLastWins shows that normalcursor gives 2.
       o.localCursor = 1;
     },
     {}},
    {"ScaleOneNumber",
     "-scale 2",
     [](Options& o) {
       o.scaleNum = 2;
       o.scaling = true;
     },
     {}},
    {"ScaleIsReduced",
     "-scale 4/6",
     [](Options& o) {
       // 4/6 is stored reduced by their common factor 2, giving 2/3; ScaleOneOverOneIsNoScaling
       // shows that 3/3 reduces to 1/1 and leaves scaling off.
       o.scaleNum = 2;
       o.scaleDen = 3;
       o.scaling = true;
     },
     {}},
    {"ScaleOneOverOneIsNoScaling", "-scale 3/3", [](Options&) {}, {}},
    {"ScaleZeroIsReset",
     "-scale 0/1",
     [](Options&) {},
     {"Invalid scale factor - resetting to normal scale"}},
    {"ScaleNegativeDenominatorIsReset",
     "-scale 2/-4",
     [](Options&) {},
     {"Invalid scale factor - resetting to normal scale"}},
    {"ScaleNotANumber", "-scale half", [](Options&) {}, {"Invalid scaling specified"}},
    {"ScaleExtremesAreTaken",
     "-scale 1/2147483647",
     [](Options& o) {
       // 2147483647 is the largest 32-bit signed value and is accepted; 2147483648 as a numerator
       // and 4294967296 as a denominator are refused outright.
       o.scaleDen = 2147483647;
       o.scaling = true;
     },
     {}},
    {"ScaleNumeratorBeyond32BitsIsRefused",
     "-scale 2147483648/2",
     [](Options&) {},
     {"Invalid scaling specified"}},
    {"ScaleDenominatorBeyond32BitsIsRefused",
     "-scale 2/4294967296",
     [](Options&) {},
     {"Invalid scaling specified"}},
    {"ScaleDenominatorThatIsNoNumberIsIgnored",
     "-scale 2/x",
     [](Options& o) {
       // A denominator that is not a number is dropped and the default denominator stays, with no
       // box.
       o.scaleNum = 2;
       o.scaling = true;
     },
     {}},
    {"GeometryFull",
     "-geometry 800x600+10+20",
     [](Options& o) {
       // Geometry is stored as left, top, right, bottom: 800x600+10+20 gives right 10+800=810 and
       // bottom 20+600=620.
       o.geometry = {10, 20, 810, 620};
     },
     {}},
    {"GeometrySignsOnlySeparate",
     "-geometry 800X600-10-20",
     [](Options& o) {
       // Minus offsets give the same rectangle as plus offsets, and the capital X is accepted as
       // the separator.
       o.geometry = {10, 20, 810, 620};
     },
     {}},
    {"GeometryWithoutPlace",
     "-geometry 640x480",
     [](Options& o) {
       // Without an offset the window is placed at 0,0, so the rectangle is just the size.
       o.geometry = {0, 0, 640, 480};
     },
     {}},
    {"GeometryWidthOnlyLeavesZero",
     "-geometry 800",
     [](Options&) {},
     {"Invalid geometry specified"}},
    {"EncodingAnyCase",
     "-encoding ZLIB",
     [](Options& o) {
       // "ZLIB" matches whatever the case; it maps to encoding slot 6, which becomes enabled and
       // preferred.
       o.useEncoding[6] = true;
       o.preferredEncoding = 6;
     },
     {}},
    {"EncodingCopyRectIsNotOne",
     "-encoding copyrect",
     [](Options&) {},
     {"Invalid encoding specified"}},
    {"SessionModeExactCase", "-sessionmode ROAMSESSION", [](Options& o) { o.sessionMode = 3; }, {}},
    {"SessionModeLowerCaseRejected",
     "-sessionmode newsession",
     [](Options&) {},
     {"Invalid sessionmode specified use NEWSESSION or ROAMSESSION"}},
    {"TerminalType", "-terminaltype THINCLIENT", [](Options& o) { o.terminalType = 2; }, {}},
    {"TerminalTypeUnknown",
     "-terminaltype LINUX",
     [](Options&) {},
     {"Invalid terminaltype specified use THINCLIENT or WINDOWS"}},
    {"CompressLevelNotANumberStillTurnsItOn",
     "-compresslevel x",
     [](Options& o) { o.useCompressLevel = true; },
     {"Invalid compression level specified"}},
    {"CompressLevelMissingLeavesItOff",
     "-compresslevel",
     [](Options&) {},
     {"No compression level specified"}},
    {"Quality",
     "-quality 3",
     [](Options& o) {
       o.useQuality = true;
       o.qualityLevel = 3;
     },
     {}},
    {"NoRemoteCursor",
     "-nocursorshape -noremotecursor",
     [](Options& o) {
       // nocursorshape alone clears cursorShape (see NoCursorShape); the noremotecursor that
       // follows sets it back to true and sets noRemoteCursor.
       o.cursorShape = true;
       o.noRemoteCursor = true;
     },
     {}},
    {"NoCursorShape", "-nocursorshape", [](Options& o) { o.cursorShape = false; }, {}},
    {"LocalCursorLastWins", "-dotcursor -normalcursor", [](Options& o) { o.localCursor = 2; }, {}},
    {"Flags",
     "-listen -restricted -viewonly -fullscreen -8bit -swapmouse -belldeiconify "
     "-disableclipboard -nokerberos -nosso -nossoask -console",
     [](Options& o) {
       // Each flag switch sets exactly one bool, so a flag that touched a second field would fail
       // the Dump comparison.
       o.listen = o.restricted = o.viewOnly = o.fullScreen = o.eightBit = o.swapMouse = true;
       o.bellDeiconify = o.disableClipboard = o.noKerberos = o.noSso = o.noSsoAsk = true;
       o.console = true;
     },
     {}},
    {"NegativeSwitchesClear", "-shared -emulate3 -noshared -noemulate3", [](Options&) {}, {}},
    {"LossyTintOff", "-noshowlossy", [](Options& o) { o.showLossy = false; }, {}},
    {"LossyTintLastWins", "-noshowlossy -showlossy", [](Options&) {}, {}},
    {"Numbers",
     "-emulate3timeout 250 -emulate3fuzz 8 -delay 5 -loglevel 7 -language 1031",
     [](Options& o) {
       o.emulate3Timeout = 250;
       o.emulate3Fuzz = 8;
       o.delay = 5;
       o.logLevel = 7;
       o.language = 1031;
     },
     {}},
    {"LanguageOutOfRange", "-language 70000", [](Options&) {}, {"Invalid language id specified"}},
    {"LogFile",
     "-logfile my.log",
     [](Options& o) {
       o.logFileName = "my.log";
       o.logToFile = true;
     },
     {}},
    {"LogFileTooLongForAPath",
     "-logfile " + std::string(300, 'f'),
     [](Options&) {},
     {"Invalid logfile specified"}},
    {"RenderDisplay",
     "-renderdisplay render7:1",
     [](Options& o) { o.renderDisplay = "render7:1"; },
     {}},
    {"RenderHostFromTheUsageText",
     "/renderhost render7",
     [](Options& o) { o.renderDisplay = "render7"; },
     {}},
    {"RenderDisplayMissing",
     "-renderdisplay",
     [](Options&) {},
     {"Invalid render/qrd host specified"}},
    {"RenderDisplayNoNumber",
     "-renderdisplay render7:x",
     [](Options&) {},
     {"Invalid render/qrd host specified"}},
    {"CaptureSwitches",
     "-SNAPSHOT screen.png /updates 1",
     [](Options& o) {
       o.snapshotFile = "screen.png";
       o.updateLimit = 1;
     },
     {}},
    {"CaptureSwitchesBadValues",
     "-updates -1 -snapshot",
     [](Options&) {},
     {"Invalid update count specified", "No snapshot file specified"}},
    {"ValueIsNeverTakenAsSwitch",
     "-username -password",
     [](Options& o) {
       // A value slot always takes the next word, even one that looks like a switch, so -password
       // is never parsed here.
       o.userName = "-password";
       o.userGiven = true;
     },
     {}},
};

// The fixture supplies the captured boxes and the sandbox; the parameter supplies the LineCase.
class CommandLineTest : public AppTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(CommandLineTest, GivesTheOptionsAndBoxes) {
  const LineCase& c = GetParam();
  Options parsed;
  // The result is needed only for quit; the options are filled in place.
  const CommandLineResult result = ParseCommandLine(c.line, parsed);
  Options expected;
  c.expect(expected);
  // Comparing whole dumps also catches changes to fields the case does not mention.
  EXPECT_EQ(Dump(parsed), Dump(expected));
  EXPECT_EQ(BoxTexts(), c.boxes);
  // Every box raised while parsing uses the same caption.
  for (const ShownBox& b : boxes) EXPECT_EQ(b.caption, "Argument error");
  EXPECT_FALSE(result.quit);
}

// Test names come from LineCase::name, so each name must be unique and a valid test identifier.
INSTANTIATE_TEST_SUITE_P(Lines, CommandLineTest, ::testing::ValuesIn(kLines),
                         [](const auto& info) { return std::string(info.param.name); });

// Covers blanks, quoting and empty arguments in the split into arguments.
TEST(SplitCommandLineTest, QuotesAndBlanks) {
  const struct {
    std::string text;
    std::vector<std::string> arguments;
  } cases[] = {
      {"a b", {"a", "b"}},
      {"a  b ", {"a", "b"}},  // unquoted empty arguments are skipped
      {"", {}},
      {"-password \"\" x", {"-password", "", "x"}},
      {"\"C:\\My Files\\m.xml\" -listen", {"C:\\My Files\\m.xml", "-listen"}},
      {"ab\"c d\"", {"c d"}},        // an opening quote restarts the argument
      {"\"c d\"e f", {"c d", "f"}},  // the closing quote ends it
      {"\"open end", {"open end"}},
  };
  // The text is streamed on failure, so the failing input is visible.
  for (const auto& c : cases) EXPECT_EQ(SplitCommandLine(c.text), c.arguments) << c.text;
}

using CommandLineEffectsTest = AppTest;

TEST_F(CommandLineEffectsTest, HelpAndVersionPrintToStandardOutputAndEndWithZero) {
  std::string console;
  // Console output is collected into the local string so it can be compared with UsageText.
  platform::SetConsoleOutputSink([&console](std::string_view t) { console += t; });
  for (const char* line : {"-help", "/?", "-H", "--help", "--version"}) {
    // Each line is checked against its own output only.
    console.clear();
    Options o;
    const CommandLineResult r = ParseCommandLine(line, o);
    EXPECT_TRUE(r.quit) << line;
    EXPECT_EQ(r.exitCode, 0) << line;
    EXPECT_TRUE(boxes.empty()) << line;
    // --version prints a single version line; every other spelling prints the full usage text.
    EXPECT_EQ(console, std::string(line) == "--version" ? "halvora 0.1\n" : UsageText()) << line;
  }
  // The sink is removed before console goes out of scope, so later output cannot reach a destroyed
  // string.
  platform::SetConsoleOutputSink(nullptr);
  const std::string usage = UsageText();
  // rfind with a start position of 0 only matches at the start, so this checks a prefix.
  EXPECT_EQ(usage.rfind("Usage: halvora [switches] [hvmessage]\n", 0), 0u);
  // Usage text uses LF endings only and shows no .exe name.
  EXPECT_EQ(usage.find('\r'), std::string::npos);
  EXPECT_EQ(usage.find(".exe"), std::string::npos);
  // One line per switch, each saying what it does.
  EXPECT_NE(usage.find("\n  -emulate3timeout MS "), std::string::npos);
  EXPECT_NE(usage.find("\n  -renderdisplay, -renderhost HOST[:DISPLAY]\n"), std::string::npos);
  // Walks each line that starts with two blanks and a dash, meaning one line per switch.
  for (size_t at = usage.find("\n  -"); at != std::string::npos; at = usage.find("\n  -", at + 1)) {
    const size_t end = usage.find('\n', at + 1);
    // end - at - 1 is the line length without its newline; for example, at = 10 and end = 111
    // gives 100, the largest length allowed.
    EXPECT_LE(end - at - 1, 100u) << usage.substr(at + 1, end - at - 1);
  }
}

// An unknown switch does not stop parsing, but it asks to quit with status 2 once parsing ends.
TEST_F(CommandLineEffectsTest, UnknownSwitchIsAnErrorThatEndsWithTwoAndParsingGoesOn) {
  const struct {
    std::string line;
    std::string unknown;
    bool messageFile;
  } cases[] = {
      {"-passwrod secret -viewonly", "-passwrod", true},  // "secret" is then taken for the file
      {"msg.xml -bogus -viewonly", "-bogus", true},
      {"--", "--", false},
      {"- -viewonly", "-", false},
      {"/passwrod -viewonly", "/passwrod", false},  // a bare /word that is no file
  };
  for (const auto& c : cases) {
    // Boxes accumulate across parses, so they are cleared before each case is checked.
    boxes.clear();
    Options o;
    const CommandLineResult r = ParseCommandLine(c.line, o);
    EXPECT_TRUE(r.quit) << c.line;
    EXPECT_EQ(r.exitCode, 2) << c.line;
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Unknown switch " + c.unknown +
                                                   "\nTry 'halvora -help' for the list of "
                                                   "switches."})
        << c.line;
    // The unknown word itself never becomes the message file.
    EXPECT_NE(o.messageFile, c.unknown);
    // A plain word elsewhere on the line is still taken as the message file: "secret" after the
    // misspelled switch, or msg.xml before it.
    EXPECT_EQ(o.messageFileGiven, c.messageFile) << c.line;
    // Switches after the unknown one still apply.
    EXPECT_EQ(o.viewOnly, c.line.find("-viewonly") != std::string::npos) << c.line;
  }
  // A /word that exists is a path, whatever it looks like.
  boxes.clear();
  Options root;
  // /tmp exists, so it is taken as a path rather than as an unknown /switch.
  const CommandLineResult r = ParseCommandLine("/tmp", root);
  EXPECT_FALSE(r.quit);
  EXPECT_EQ(root.messageFile, "/tmp");
  // messageFileIndex is the position of the path among the arguments, here the first.
  EXPECT_EQ(r.messageFileIndex, 0);
}

// The entry reads the command line before there is a display to show boxes on: reading shows
// nothing, and the problems come out later in the order of the arguments, the scale last.
TEST_F(CommandLineEffectsTest, ReadingCollectsTheProblemsAndShowingThemComesAfter) {
  Options o;
  // The arguments come already split, as an argument vector would.
  const CommandLineResult r =
      ReadArguments({"-scale", "0", "-bogus", "-config", dir.string(), "-loglevel"}, o);
  // Reading only collects problems; nothing is shown until ShowArgumentProblems.
  EXPECT_TRUE(boxes.empty());
  EXPECT_TRUE(r.quit);
  EXPECT_EQ(r.exitCode, 2);
  // A scale of 0 is reset at once, leaving numerator 1 and scaling off.
  EXPECT_EQ(o.scaleNum, 1);
  EXPECT_FALSE(o.scaling);
  ShowArgumentProblems(r);
  // Problems come in argument order (unknown switch, config, loglevel), with the scale warning
  // last even though its switch came first.
  ASSERT_EQ(BoxTexts(),
            (std::vector<std::string>{
                "Unknown switch -bogus\nTry 'halvora -help' for the list of switches.",
                "Can't open specified config file for reading.", "No loglevel specified",
                "Invalid scale factor - resetting to normal scale"}));
  for (size_t i = 0; i < boxes.size(); ++i) {
    EXPECT_EQ(boxes[i].caption, "Argument error");
    // Only the scale box, at index 3, is a warning; all the others are errors.
    EXPECT_EQ(boxes[i].kind,
              i == 3 ? platform::MessageKind::Warning : platform::MessageKind::Error);
  }
}

TEST_F(CommandLineEffectsTest, ConfigLoadsTheFileByItsAbsolutePath) {
  Write("site.qrd", "[options]\nviewonly=1\nquality=4\n");
  const auto previous = std::filesystem::current_path();
  // The working folder is switched so that the relative name resolves inside the sandbox; it is
  // restored right after parsing so that later tests run in the original folder.
  std::filesystem::current_path(dir);
  Options o;
  const CommandLineResult r = ParseCommandLine("-config site.qrd", o);
  std::filesystem::current_path(previous);
  EXPECT_FALSE(r.quit);
  EXPECT_TRUE(boxes.empty());
  EXPECT_TRUE(o.optionsFileRead);
  // The stored path is absolute, not the site.qrd that was typed.
  EXPECT_EQ(o.optionsFilePath, (dir / "site.qrd").string());
  EXPECT_TRUE(o.viewOnly);
  EXPECT_TRUE(o.useQuality);
  EXPECT_EQ(o.qualityLevel, 4);
}

TEST_F(CommandLineEffectsTest, UnreadableConfigAsksToQuitWithOneAndParsingGoesOn) {
  // Covers both a missing file and a folder given as the config.
  for (const std::string& path : {(dir / "missing.qrd").string(), dir.string()}) {
    boxes.clear();
    Options o;
    const CommandLineResult r = ParseCommandLine("-config \"" + path + "\" -register -viewonly", o);
    EXPECT_TRUE(r.quit);
    // Exit status 1 survives a later -register on the same line.
    EXPECT_EQ(r.exitCode, 1) << "a later register must not hide the failure";
    EXPECT_EQ(BoxTexts(),
              std::vector<std::string>{"Can't open specified config file for reading."});
    EXPECT_FALSE(o.optionsFileRead);
    // Switches after the failed config still apply.
    EXPECT_TRUE(o.viewOnly);
  }
  Options o;
  // -config with no value shows its own text as the last box.
  ParseCommandLine("-config", o);
  EXPECT_EQ(BoxTexts().back(), "No config file specified");
}

TEST_F(CommandLineEffectsTest, ConfigThatIsNoOptionsFileAsksToQuitWithOneAndSetsNothing) {
  // scale_num=0 is out of range, so the file is rejected as a whole.
  const std::string path = Write("odd.qrd", "[options]\nviewonly=1\nscale_num=0\n");
  Options o;
  const CommandLineResult r = ParseCommandLine("-config \"" + path + "\" -fullscreen", o);
  EXPECT_TRUE(r.quit);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Invalid config file " + path +
                                                 ": scale_num is 0, not 1 to 2147483647."});
  EXPECT_FALSE(o.optionsFileRead);
  // viewonly=1 from the rejected file is not applied, but the later -fullscreen is.
  EXPECT_FALSE(o.viewOnly);
  EXPECT_TRUE(o.fullScreen);
}

TEST_F(CommandLineEffectsTest, ClusterListIsSeededAndLoginHostGoesFirst) {
  {
    Options o;
    ParseCommandLine("", o);
    // Reads the list stored under that registry key, with room for up to 16 entries.
    MRU clusters("Software\\Halvora\\CLUSTER", 16);
    ASSERT_EQ(clusters.NumItems(), 1);
    // Even an empty command line seeds the list with hvlogin.
    EXPECT_EQ(clusters.GetItem(0), "hvlogin");
  }
  {
    Options o;
    ParseCommandLine("-loginhost cluster-a -loginhost cluster-b", o);
    MRU clusters("Software\\Halvora\\CLUSTER", 16);
    // The hvlogin entry seeded by the block above remains, and each -loginhost goes to the front,
    // so the last one given comes first.
    ASSERT_EQ(clusters.NumItems(), 3);
    EXPECT_EQ(clusters.GetItem(0), "cluster-b");
    EXPECT_EQ(clusters.GetItem(1), "cluster-a");
    EXPECT_EQ(clusters.GetItem(2), "hvlogin");
  }
  Options o;
  ParseCommandLine("-loginhost", o);
  EXPECT_EQ(BoxTexts().back(), "No loginhost given");
}

TEST_F(CommandLineEffectsTest, EmptyClusterListTakesTheOldLoginHostValue) {
  // With the cluster list empty, the value stored under the older loginhost name becomes its only
  // entry.
  ASSERT_TRUE(WriteRegistryText("Software\\Halvora", "loginhost", "legacy.example"));
  Options o;
  ParseCommandLine("-viewonly", o);
  MRU clusters("Software\\Halvora\\CLUSTER", 16);
  ASSERT_EQ(clusters.NumItems(), 1);
  EXPECT_EQ(clusters.GetItem(0), "legacy.example");
}

TEST_F(CommandLineEffectsTest, PasswordsAreRedactedForLogs) {
  // The value after each password switch, in any case and with either prefix, becomes eight
  // asterisks whatever its length; a quoted value is replaced together with its quotes, and all
  // other words stay.
  EXPECT_EQ(RedactCommandLine("-username bob -PASSWORD s3cret /password \"two words\" m.xml"),
            "-username bob -PASSWORD ******** /password ******** m.xml");
  // A value that looks like the switch is still only a value.
  EXPECT_EQ(RedactCommandLine("-username -password visible"), "-username -password visible");
}

}  // namespace
