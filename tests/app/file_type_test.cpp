/*
 * Checks file-type registration against a private data folder. SetUp points XDG_DATA_HOME at
 * dir/data and HOME at an empty dir/home, and each test sets a program path with
 * SetRegisteredProgramPath. Registration then runs through the -register switch or
 * RegisterFileType, and the tests read back the desktop entries, icon and MIME package, plus the
 * database shared-mime-info builds when present. TearDown clears the path and restores the
 * environment.
 */
#include <QStandardPaths>

#include "app/command_line.h"
#include "app/file_type.h"
#include "app/program_icon.h"
#include "app_fixture.h"

namespace {

// Reads the whole file as raw bytes; a missing file reads as an empty string, so the checks after
// it fail on their find instead of throwing.
std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class FileTypeTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    data = dir / "data";
    home = dir / "home";
    std::filesystem::create_directories(home);
    oldHome = getenv("HOME") ? getenv("HOME") : "";
    // Registration must write under XDG_DATA_HOME only; HOME is an empty folder so the first test
    // can check at its end that nothing landed there.
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    setenv("HOME", home.c_str(), 1);
  }
  void TearDown() override {
    SetRegisteredProgramPath("");
    unsetenv("XDG_DATA_HOME");
    setenv("HOME", oldHome.c_str(), 1);
    AppTest::TearDown();
  }
  std::filesystem::path data, home;
  std::string oldHome;
};

TEST_F(FileTypeTest, RegisterSwitchWritesDesktopEntriesAndMimeTypesInTheDataFolderOnly) {
  // The space and the "$1" test quoting: the expected Exec lines quote the path and write the $ as
  // \\$ (four backslashes in the C literal).
  SetRegisteredProgramPath("/opt/Halvora Viewer/bin/halvora$1");
  QRDOptions o;
  // The switch does its work and asks the program to end with status 0 instead of starting.
  const CommandLineResult r = ParseCommandLine("-register", o);
  EXPECT_TRUE(r.quit);
  EXPECT_EQ(r.exitCode, 0);

  // Options files open with the config switch; message files are the program's argument.
  const struct {
    const char* file;
    const char* exec;
    const char* mimeType;
  } entries[] = {
      {"halvora-config.desktop", "\nExec=\"/opt/Halvora Viewer/bin/halvora\\\\$1\" -config %f\n",
       kOptionsFileMimeType},
      {"halvora.desktop", "\nExec=\"/opt/Halvora Viewer/bin/halvora\\\\$1\" %f\n",
       kMessageFileMimeType},
  };
  for (const auto& e : entries) {
    SCOPED_TRACE(e.file);
    const std::string entry = ReadText(data / "applications" / e.file);
    EXPECT_EQ(entry.rfind("[Desktop Entry]\n", 0), 0u);
    EXPECT_NE(entry.find(e.exec), std::string::npos) << entry;
    EXPECT_NE(entry.find(std::string("\nMimeType=") + e.mimeType + ";\n"), std::string::npos);
    EXPECT_NE(entry.find("\nIcon=halvora\n"), std::string::npos) << entry;
  }
  const std::string icon =
      ReadText(data / "icons" / "hicolor" / "scalable" / "apps" / "halvora.svg");
  EXPECT_EQ(icon, ProgramIconSvg());
  EXPECT_NE(icon.find("<svg"), std::string::npos);

  const std::string mime = ReadText(data / "mime" / "packages" / "halvora.xml");
  EXPECT_NE(mime.find("<glob pattern=\"*.qrd\"/>"), std::string::npos);
  EXPECT_NE(mime.find(std::string("type=\"") + kOptionsFileMimeType + "\""), std::string::npos);
  EXPECT_NE(mime.find(std::string("type=\"") + kMessageFileMimeType + "\""), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_empty(home)) << "nothing outside the data folder";
}

TEST_F(FileTypeTest, MimeDatabaseAcceptsThePattern) {
  // globs2 and XMLnamespaces are built from mime/packages/halvora.xml by update-mime-database, so
  // without it there is nothing to read.
  if (QStandardPaths::findExecutable("update-mime-database").isEmpty())
    GTEST_SKIP() << "shared-mime-info is not installed";
  SetRegisteredProgramPath("/usr/bin/halvora");
  ASSERT_TRUE(RegisterFileType());
  const std::string globs = ReadText(data / "mime" / "globs2");
  EXPECT_NE(globs.find(std::string(kOptionsFileMimeType) + ":*.qrd"), std::string::npos) << globs;
  const std::string roots = ReadText(data / "mime" / "XMLnamespaces");
  // XMLnamespaces lines end in local name then type, so the message type is recognised by a root
  // element named halvora-msg.
  EXPECT_NE(roots.find(std::string(" halvora-msg ") + kMessageFileMimeType), std::string::npos)
      << roots;
}

TEST_F(FileTypeTest, ProgramPathWithLineBreakWritesNoEntry) {
  // A line break in the program path makes registration fail before either desktop entry is
  // written, with the error in the captured debug text.
  SetRegisteredProgramPath("/tmp/evil\nExec=/bin/sh");
  EXPECT_FALSE(RegisterFileType());
  EXPECT_FALSE(std::filesystem::exists(data / "applications" / "halvora-config.desktop"));
  EXPECT_FALSE(std::filesystem::exists(data / "applications" / "halvora.desktop"));
  EXPECT_NE(debugger.find("Error getting qrdviewer filename\r\n"), std::string::npos);
}

}  // namespace
