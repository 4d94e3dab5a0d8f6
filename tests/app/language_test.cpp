/*
 * Each test writes .lng files into fresh folders, loads them with LoadLanguageResources for a
 * language identifier and a folder list, then reads texts back with LoadString and the captured
 * debug text. The loaded texts stay in effect until UnloadLanguageFile, which TearDown calls so
 * each test starts from the built-in English. PrintfConversions is checked on its own, and the
 * last test runs the real program against a port that refuses connections to see which language
 * its error message comes out in.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "app/language.h"
#include "app_fixture.h"
#include "core/strings.h"
#include "program_runs.h"

// Language files: which file a language identifier loads, where the program looks for it, and
// which translated texts it takes.

namespace {

class LanguageTest : public AppTest {
 protected:
  // Without this a file loaded here would still translate texts in the next test.
  void TearDown() override {
    UnloadLanguageFile();
    AppTest::TearDown();
  }
  std::string Folder(const std::string& name) {
    std::filesystem::create_directories(dir / name);
    return (dir / name).string();
  }
  // Binary mode keeps the "\r\n" line ends that the conversion test writes.
  void WriteIn(const std::string& folder, const std::string& file, const std::string& text) {
    std::ofstream(folder + "/" + file, std::ios::binary) << text;
  }
};

// 1031 is 0x407; its low ten bits give the primary language 7, so lang_1031.lng is tried first and
// lang_7.lng after it.
TEST_F(LanguageTest, GermanOfGermanyFallsBackToGerman) {
  const std::string folder = Folder("share");
  WriteIn(folder, "lang_7.lng", "40057=Zu viele Anmeldeversuche.\n");
  EXPECT_TRUE(LoadLanguageResources(1031, {folder}));
  EXPECT_EQ(LoadString(IDS_TOO_MANY_LOGINS), "Zu viele Anmeldeversuche.");
  EXPECT_EQ(LoadString(IDS_LOGIN_FAILED), "Login failed") << "untranslated texts stay English";
  // A missing file is logged by its bare name followed straight away by the errno text.
  EXPECT_NE(debugger.find("Failed to load: lang_1031.lngError 2: No such file or directory\r\n"),
            std::string::npos)
      << debugger;
  EXPECT_NE(debugger.find("Loaded: " + folder + "/lang_7.lng"), std::string::npos) << debugger;
}

// The exact identifier is searched in every folder before the primary one: 1031 finds
// system/lang_1031.lng though user/lang_7.lng is in an earlier folder.
TEST_F(LanguageTest, ExactLanguageFirstAndTheFirstFolderThatHasItWins) {
  const std::string user = Folder("user"), system = Folder("system");
  WriteIn(system, "lang_1031.lng", "40048=system 1031\n");
  WriteIn(system, "lang_7.lng", "40048=system 7\n");
  WriteIn(user, "lang_7.lng", "40048=user 7\n");
  EXPECT_TRUE(LoadLanguageResources(1031, {user, system}));
  EXPECT_EQ(LoadString(IDS_LOGIN_FAILED), "system 1031");
  // 2055 is 0x807 with no lang_2055.lng anywhere, so lang_7.lng is taken from the first folder
  // holding it, user; the second load replaces the first one's texts.
  EXPECT_TRUE(LoadLanguageResources(2055, {user, system}));  // Swiss German: primary 7
  EXPECT_EQ(LoadString(IDS_LOGIN_FAILED), "user 7");
}

TEST_F(LanguageTest, NoFileForTheLanguageLeavesTheBuiltInTexts) {
  const std::string folder = Folder("share");
  WriteIn(folder, "lang_7.lng", "40048=Anmeldung fehlgeschlagen\n");
  // 1036 tries lang_1036.lng and then lang_12.lng; the German file is not a fallback and the call
  // returns false.
  EXPECT_FALSE(LoadLanguageResources(1036, {folder}));
  EXPECT_EQ(LoadString(IDS_LOGIN_FAILED), "Login failed");
  EXPECT_NE(debugger.find("Failed to load: lang_1036.lng"), std::string::npos);
  EXPECT_NE(debugger.find("Failed to load: lang_12.lng"), std::string::npos);
}

TEST_F(LanguageTest, UnreadableFileIsNamedWithTheReason) {
  const std::string folder = Folder("share");
  std::filesystem::create_directories(folder + "/lang_7.lng");  // a folder, not a file
  EXPECT_FALSE(LoadLanguageResources(7, {folder}));
  // A file that exists but cannot be opened is named with its folder, unlike a missing one.
  EXPECT_NE(debugger.find("Failed to load: " + folder + "/lang_7.lngError 21: Is a directory"),
            std::string::npos)
      << debugger;
}

// Each entry keeps only what decides an argument's type: "%-10.*ld" drops "-" and "10" but keeps
// ".*" as "*" since it takes an int, "%%" gives nothing, positional "n$" is kept and a lone
// trailing "%" gives "!".
TEST(PrintfConversionsTest, WhatDecidesTheArguments) {
  const struct {
    const char* text;
    std::vector<std::string> conversions;
  } cases[] = {
      {"plain text", {}},
      {"100%% sure", {}},
      {"%s: %d", {"s", "d"}},
      {"%-10.*ld|%5.2f|%#x", {"*ld", "f", "x"}},
      {"%*d", {"*d"}},
      {"%2$s %1$s", {"2$s", "1$s"}},
      {"%n", {"n"}},
      {"cut %", {"!"}},
      {"%lld %zu %hhx", {"lld", "zu", "hhx"}},
  };
  for (const auto& c : cases) EXPECT_EQ(PrintfConversions(c.text), c.conversions) << c.text;
}

TEST_F(LanguageTest, TranslationWithOtherConversionsIsRefusedWithAReason) {
  const std::string folder = Folder("share");
  // The "# comment" line is skipped and the "\r" of each line end is not part of the text.
  WriteIn(folder, "lang_7.lng",
          "# comment\r\n"
          "40057=Zu viele %s Anmeldeversuche.\r\n"  // asks for an argument the program never gives
          "40048=Anmeldung zu 100%% fehlgeschlagen\r\n"
          "40072=Falsches Kennwort%n\r\n"
          "99999=kein solcher Text\r\n"
          "40070=Unbekannter\\tBenutzer\\\\name\r\n");
  ASSERT_TRUE(LoadLanguageResources(7, {folder}));
  // 40057 adds a %s the built-in text lacks and 40072 adds %n, so both are refused and their
  // English stays.
  EXPECT_EQ(LoadString(IDS_TOO_MANY_LOGINS), "Too many login attempts.");
  EXPECT_EQ(LoadString(IDS_INCORRECT_PASSWORD), "Incorrect password");
  // "%%" is no conversion, so the line is accepted and its text is returned as written, both
  // percent signs kept.
  EXPECT_EQ(LoadString(IDS_LOGIN_FAILED), "Anmeldung zu 100%% fehlgeschlagen");
  EXPECT_EQ(LoadString(IDS_UNKNOWN_USER), "Unbekannter\tBenutzer\\name");
  const std::string file = folder + "/lang_7.lng";
  for (const int id : {40057, 40072})
    EXPECT_NE(debugger.find("Language file " + file + ": text " + std::to_string(id) +
                            " has other conversions than the built-in text - using the built-in "
                            "text\r\n"),
              std::string::npos)
        << id << debugger;
  // A line whose number has no built-in text is reported instead of being stored.
  EXPECT_NE(debugger.find("no built-in text 99999"), std::string::npos);
}

TEST_F(LanguageTest, ShippedGermanFileTakesEveryTextAndTranslatesTheUserVisibleOnes) {
  const std::string shipped = std::string(HALVORA_SOURCE_DIR) + "/resources";
  ASSERT_TRUE(LoadLanguageResources(1031, {shipped}));
  // Any "Language file" line would mean the shipped file had a text refused.
  EXPECT_EQ(debugger.find("Language file"), std::string::npos) << "no text refused: " << debugger;
  EXPECT_EQ(LoadString(IDS_REUSE_CAPTION), "Verbindung kann nicht weiterverwendet werden");
  EXPECT_EQ(LoadString(IDS_CAPTION), "Halvora");
  EXPECT_EQ(LoadString(IDS_CERT_HOST_MISMATCH),
            "Das Hostzertifikat passt nicht zum Hostnamen '%s'. Zertifikatsdetails:\n\nInhaber: "
            "%s\nAussteller: %s\nGültigkeit: %s - %s\n\nMöchten Sie trotzdem fortfahren?");
  // Every text is translated, the certificate questions included; only the program's name
  // stays as it is.
  std::map<int, std::string> german;
  // The German texts are collected before the unload, since LoadString only returns the texts
  // loaded at the time.
  for (const int id : BuiltInStringIds()) german[id] = LoadString(id);
  UnloadLanguageFile();
  for (const int id : BuiltInStringIds()) {
    // These two are the texts expected to stay the same in German.
    if (id == IDS_TRAY_TIP || id == IDS_CAPTION) continue;
    EXPECT_NE(german[id], LoadString(id)) << id << " is not translated";
  }
}

// The program's own folders, never the folder it was started in.
TEST_F(LanguageTest, FoldersAreTheDataFoldersThenTheProgramsNeverTheCurrentOne) {
  const std::string cwd = Folder("cwd");
  const auto previous = std::filesystem::current_path();
  // Moving into cwd would make any folder taken from the current one equal cwd; the old path is
  // restored before the first ASSERT so a failure cannot leave the process there.
  std::filesystem::current_path(cwd);
  const std::vector<std::string> folders = LanguageFolders();
  std::filesystem::current_path(previous);
  ASSERT_FALSE(folders.empty());
  for (const std::string& f : folders) EXPECT_NE(f, cwd);
  EXPECT_EQ(folders.back(), QCoreApplication::applicationDirPath().toStdString());
  // The last eight characters; the first folder is expected to end in a folder named halvora.
  EXPECT_EQ(folders.front().substr(folders.front().size() - 8), "/halvora");
}

using namespace programtest;

// The real program: German texts from the file beside it; a language file in the folder it
// starts in is not looked at.
TEST(LanguageProgramTest, ProgramSpeaksGermanFromItsOwnFolderOnly) {
  Sandbox box;
  // Refuses connections for as long as it is held: bound, never listening.
  const int refuser = ::socket(AF_INET, SOCK_STREAM, 0);
  // Port 0 lets bind pick a free loopback port, which getsockname then reads back for the display
  // argument.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(refuser, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t n = sizeof a;
  ::getsockname(refuser, reinterpret_cast<sockaddr*>(&a), &n);
  const std::string display = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));

  // The connection is refused, so the program ends with status 1 after printing its error in
  // German from lang_7.lng beside the binary.
  const Finished german = RunToEnd(box, {"-language", "1031", "-renderdisplay", display},
                                   box.Env({{"HALVORA_DEBUG_OUTPUT", "1"}}));
  EXPECT_EQ(german.status, 1);
  EXPECT_NE(german.err.find("Loaded: " + std::string(HALVORA_BINARY_DIR) + "/lang_7.lng"),
            std::string::npos)
      << german.err;
  EXPECT_NE(german.err.find("Loaded satellite resources for language ID: 1031"), std::string::npos);
  EXPECT_NE(german.err.find("Halvora: Verbindung zum Server-Cluster fehlgeschlagen: "),
            std::string::npos)
      << german.err;

  // French from the current folder: not taken.
  box.Write("lang_12.lng", "40065=Connexion au cluster impossible\n");
  // sh gets the sandbox path, the binary and the display as $0, $1 and $2. cd makes the sandbox
  // the current folder, exec lets the spawned pid be the program itself, and 2>&1 puts its error
  // output into french.out.
  const std::vector<std::string> argv = {"/bin/sh",
                                         "-c",
                                         "cd \"$0\" && exec \"$1\" -language 1036 -renderdisplay "
                                         "\"$2\" 2>&1",
                                         box.Path(""),
                                         HALVORA_VIEWER_BINARY,
                                         display};
  const pid_t pid =
      e2e::Spawn(argv, box.Path("french.out"), box.Env({{"HALVORA_DEBUG_OUTPUT", "1"}}));
  EXPECT_EQ(e2e::Wait(pid, Clock::now() + kTimeLimit), 1);
  const std::string french = e2e::Slurp(box.Path("french.out"));
  // No file for 1036 or 12 is found in the program's folders, so the English text is used.
  EXPECT_NE(french.find("No satellite resources available for language ID 1036"), std::string::npos)
      << french;
  EXPECT_EQ(french.find("Connexion"), std::string::npos) << french;
  EXPECT_NE(french.find("Halvora: Connection to server cluster failed: "), std::string::npos);
  ::close(refuser);
}

}  // namespace
