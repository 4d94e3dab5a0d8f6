#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "core/options.h"
#include "program_runs.h"

// The program's entry as a user meets it: runs of the real program, each with the exit status
// and what it wrote where.

namespace {

using namespace programtest;

struct EntryCase {
  const char* name;
  // The arguments; "{dir}" stands for the sandbox folder.
  std::vector<std::string> arguments;
  int status;
  std::vector<std::string> out;     // texts standard output holds
  std::vector<std::string> err;     // texts standard error holds, in this order
  std::vector<std::string> absent;  // texts found in neither
  // DISPLAY names an X server that cannot be reached, and Qt is left to choose its platform.
  bool deadDisplay = false;
};

const std::string kBadVersion =
    "<halvora-msg version=\"2.0\"><header><server hostname=\"c\"/></header>"
    "<body type=\"text\">x</body></halvora-msg>";

const EntryCase kCases[] = {
    {"InvalidMessageFileIsShownAndEndsWithZero",
     {"-renderdisplay", "127.0.0.1:1", "{dir}/bad.xml"},
     0,
     {},
     {"Halvora: halvora-msg message is version 2.0 - only 1.0 is supported",
      "hvmessage invalid: halvora-msg message is version 2.0 - only 1.0 is supported"},
     {"Registered connection", "Connected to", "Received launch"}},
    {"MessageFileThatIsNoFileIsNamed",
     {"-loglevel", "4", "{dir}/missing.xml"},
     0,
     {},
     {"Halvora: Cannot open message file '{dir}/missing.xml'", "hvmessage invalid: Cannot open"},
     {"Registered connection"}},
    {"MistypedSwitchIsAnErrorNotAMessageFile",
     {"-passwrod", "x", "-renderdisplay", "127.0.0.1:1"},
     2,
     {},
     {"Argument error: Unknown switch -passwrod", "Try 'halvora -help' for the list of switches."},
     {"hvmessage filename", "Registered connection"}},
    {"UnknownSlashWordIsAnError",
     {"/passwrod"},
     2,
     {},
     {"Argument error: Unknown switch /passwrod"},
     {"hvmessage filename"}},
    {"ConfigThatIsNoOptionsFileEndsWithOne",
     {"-config", "{dir}/binary.qrd", "-renderdisplay", "127.0.0.1:1"},
     1,
     {},
     {"Argument error: Invalid config file {dir}/binary.qrd: it is not a text file."},
     {"Registered connection"}},
    {"ConfigOfAHundredMegabytesEndsWithOne",
     {"-config", "{dir}/huge.qrd", "-renderdisplay", "127.0.0.1:1"},
     1,
     {},
     {"Argument error: Invalid config file {dir}/huge.qrd: it is larger than 1 MB."},
     {"Registered connection"}},
    {"ConfigValueOutOfRangeEndsWithOne",
     {"-config", "{dir}/range.qrd", "-renderdisplay", "127.0.0.1:1"},
     1,
     {},
     {"Argument error: Invalid config file {dir}/range.qrd: scale_den is 2147483648, not 1 to "
      "2147483647."},
     {"Registered connection"}},
    {"ConfigThatIsAFolderEndsWithOne",
     {"-config", "{dir}", "-renderdisplay", "127.0.0.1:1"},
     1,
     {},
     {"Argument error: Can't open specified config file for reading."},
     {"Registered connection"}},
    {"HelpGoesToStandardOutput",
     {"-help"},
     0,
     {"Usage: halvora [switches] [hvmessage]\n"},
     {},
     {"Argument error"}},
    {"DoubleDashHelp", {"--help"}, 0, {"  -renderdisplay, -renderhost HOST[:DISPLAY]\n"}, {}, {}},
    {"LetterHelp", {"-h"}, 0, {"  -updates N"}, {}, {}},
    {"QuestionMarkHelp", {"-?"}, 0, {"  -snapshot FILE"}, {}, {}},
    {"Version", {"--version"}, 0, {"halvora 0.1\n"}, {}, {"Usage"}},
    // Help and version answer without opening the display; what needs no window still works
    // on a display that is gone, and a session ends with a word instead of Qt's abort.
    {"HelpWithADeadDisplay",
     {"-help"},
     0,
     {"Usage: halvora [switches] [hvmessage]\n"},
     {},
     {"qt.qpa", "could not connect"},
     true},
    {"VersionWithADeadDisplay", {"--version"}, 0, {"halvora 0.1\n"}, {}, {"qt.qpa"}, true},
    {"UnknownSwitchWithADeadDisplay",
     {"-passwrod", "x"},
     2,
     {},
     {"Argument error: Unknown switch -passwrod"},
     {},
     true},
    {"InvalidMessageFileWithADeadDisplay",
     {"{dir}/bad.xml"},
     0,
     {},
     {"Halvora: halvora-msg message is version 2.0", "hvmessage invalid: "},
     {},
     true},
    {"SessionWithADeadDisplayEndsWithOne",
     {"-renderdisplay", "127.0.0.1:1"},
     1,
     {},
     {"halvora: cannot open display ':"},
     {"Registered connection", "Connected to"},
     true},
};

// A display number that no X server of this machine uses: neither its socket nor its lock
// file exists.
std::string DeadDisplay() {
  for (int n = 4000;; ++n) {
    const std::string number = std::to_string(n);
    if (!std::filesystem::exists("/tmp/.X11-unix/X" + number) &&
        !std::filesystem::exists("/tmp/.X" + number + "-lock"))
      return ":" + number;
  }
}

class EntryTest : public ::testing::TestWithParam<EntryCase> {};

std::string Fill(std::string text, const Sandbox& box) {
  const std::string dir = box.Path("");
  const std::string folder = dir.substr(0, dir.size() - 1);
  for (size_t at; (at = text.find("{dir}")) != std::string::npos;) text.replace(at, 5, folder);
  return text;
}

TEST_P(EntryTest, ExitStatusAndOutput) {
  const EntryCase& c = GetParam();
  Sandbox box;
  box.Write("bad.xml", kBadVersion);
  box.Write("binary.qrd", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
  // Options text up front, then a sparse tail: 100 MB on paper, nothing on disk.
  std::filesystem::resize_file(box.Write("huge.qrd", "[options]\nviewonly=1\n"), 100u << 20);
  box.Write("range.qrd", "[options]\nviewonly=1\nscale_den=2147483648\n");
  std::vector<std::string> arguments;
  for (const std::string& a : c.arguments) arguments.push_back(Fill(a, box));
  Environment env = box.Env({{"HALVORA_DEBUG_OUTPUT", "1"}});
  if (c.deadDisplay)
    env.insert(env.end(), {{"DISPLAY", DeadDisplay()},
                           {"QT_QPA_PLATFORM", ""},
                           {"WAYLAND_DISPLAY", ""},
                           {"XDG_SESSION_TYPE", ""}});
  const Finished f = RunToEnd(box, arguments, env);
  const std::string both = "--- stdout:\n" + f.out + "\n--- stderr:\n" + f.err;
  EXPECT_EQ(f.status, c.status) << both;
  EXPECT_EQ(f.out.find('\r'), std::string::npos) << "terminal lines end with LF only";
  for (const std::string& t : c.out)
    EXPECT_NE(f.out.find(Fill(t, box)), std::string::npos) << t << both;
  std::vector<std::string> err;
  for (const std::string& t : c.err) err.push_back(Fill(t, box));
  EXPECT_TRUE(InOrder(f.err, err)) << both;
  for (const std::string& t : c.absent) {
    EXPECT_EQ(f.out.find(t), std::string::npos) << t << both;
    EXPECT_EQ(f.err.find(t), std::string::npos) << t << both;
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, EntryTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EntryUsageTest, UsageIsWhatHelpPrintsAndNamesTheSwitchesUsersMissed) {
  Sandbox box;
  const Finished f = RunToEnd(box, {"-help"}, box.Env());
  ASSERT_EQ(f.status, 0);
  EXPECT_EQ(f.out, UsageText());
  EXPECT_TRUE(f.err.empty()) << f.err;
  for (const char* name :
       {"renderdisplay", "loglevel", "logfile", "register", "nocursor", "dotcursor", "delay",
        "emulate3timeout", "emulate3fuzz", "normalcursor", "disableclipboard", "restricted",
        "console", "snapshot", "updates", "config", "geometry", "language"})
    EXPECT_NE(f.out.find(std::string("\n  -") + name), std::string::npos) << name;
}

// The whole start with a message file and no instance running: the language texts, the log,
// the message, the session that sends the message's body, the end of the program when the
// session ends, in that order.
TEST(EntryTest, ValidMessageFileStartsTheSessionThatSendsItsBody) {
  Sandbox box;
  RenderServer server(box, {"--once"});
  ASSERT_TRUE(server.Up()) << server.Output();
  const std::string message = box.Write(
      "launch.xml", MessageXml("cluster-a", "", RenderServer::kPassword, "hello render node"));
  const Finished f = RunToEnd(
      box, {"-renderdisplay", server.Display(), "-updates", "1", "-loglevel", "6", message},
      box.Env({{"HALVORA_DEBUG_OUTPUT", "1"}, {"LANG", "C"}, {"LC_ALL", "C"}}));
  EXPECT_EQ(f.status, 0) << f.err;
  EXPECT_EQ(server.Wait(), 0);
  EXPECT_TRUE(InOrder(
      f.err, {"Language folders: ", "No satellite resources available for language ID",
              "hvmessage filename: " + message, "Started\r\n", "Registered connection with app",
              "Connected to 127.0.0.1", "Sent 17 bytes of application msg",
              "Deregistered connection from app", "QRD viewer closing down", "Exiting"}))
      << f.err;
  EXPECT_EQ(Count(f.err, "Not the first"), 0u);
  EXPECT_NE(server.Output().find("application message for vav (HV_MESSAGE): 17 bytes"),
            std::string::npos)
      << server.Output();
}

}  // namespace

namespace {

using namespace programtest;

// The codec library reports into the debugger stream, one line each; the stream is off unless
// HALVORA_DEBUG_OUTPUT asks for it.
TEST(EntryTest, CodecDiagnosticsReachTheDebuggerStreamOneLineEach) {
  Sandbox box;
  for (const bool debug : {true, false}) {
    RenderServer server(
        box, {"--once", "--frames", "4", "--encoding", "codec", "--corrupt-update", "2"});
    ASSERT_TRUE(server.Up()) << server.Output();
    Environment env = box.Env();
    if (debug) env.push_back({"HALVORA_DEBUG_OUTPUT", "1"});
    const Finished f = RunToEnd(
        box,
        {"-renderdisplay", server.Display(), "-password", RenderServer::kPassword, "-updates", "4"},
        env);
    server.Wait();
    EXPECT_EQ(f.status, 0) << f.err;
    EXPECT_EQ(Count(f.err, "\nquarlin: error: return from setjmp: 9\n"), debug ? 1u : 0u) << f.err;
    EXPECT_EQ(Count(f.err, "\nerror: received cache encoded image which we don't have in cache"),
              debug ? 1u : 0u)
        << f.err;
  }
}

// A log file that cannot be written is named on standard error; the session still runs to its
// end (its snapshot is written) and the exit status stays 0.
TEST(EntryTest, UnwritableLogFileIsNamedAndTheSessionGoesOn) {
  Sandbox box;
  const struct {
    std::string path;
    const char* reason;
  } cases[] = {{box.Path("missing/viewer.log"), "No such file or directory"},
               {box.Path("run"), "Is a directory"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    RenderServer server(box, {"--once"});
    ASSERT_TRUE(server.Up()) << server.Output();
    const std::string snapshot = box.Path("screen.png");
    std::remove(snapshot.c_str());
    const Finished f =
        RunToEnd(box,
                 {"-renderdisplay", server.Display(), "-password", RenderServer::kPassword,
                  "-updates", "1", "-logfile", c.path, "-snapshot", snapshot},
                 box.Env());
    server.Wait();
    EXPECT_EQ(f.status, 0) << f.err;
    EXPECT_NE(f.err.find("halvora: warning: cannot write the log file " + c.path + ": " + c.reason +
                         "; going on without it\n"),
              std::string::npos)
        << f.err;
    EXPECT_TRUE(std::filesystem::exists(snapshot));
  }
}

}  // namespace
