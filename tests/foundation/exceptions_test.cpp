/*
 * Checks how the exception classes present themselves through the platform message-box hook, that
 * the close flag given at construction survives a throw, and that numbered texts come from a
 * built-in table that a language file overrides entry by entry until it is unloaded. The hook is
 * installed before any Show call and removed afterwards, so no later test keeps the capturing
 * lambda.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/exceptions.h"
#include "core/strings.h"
#include "platform/message_box.h"

namespace {

struct Box {
  platform::MessageKind kind;
  std::string caption, text;
};

TEST(ExceptionsTest, EachClassShowsItselfAsItsKindWithTheProductCaption) {
  std::vector<Box> shown;
  // Records each box and answers with the default result it was offered, so no box waits for a
  // button.
  platform::SetMessageBoxHandler([&](platform::MessageKind k, const std::string& c,
                                     const std::string& t, platform::MessageButtons,
                                     platform::MessageResult d) {
    shown.push_back({k, c, t});
    return d;
  });
  QuietException("quiet").Show();
  WarningException("warn", true).Show();
  ErrorException("err").Show();
  AuthException("auth").Show();
  VersionException("old").Show();
  platform::SetMessageBoxHandler(nullptr);

  // Five exceptions are shown but only four boxes appear because the quiet one shows nothing, so
  // shown[0] is the warning.
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_EQ(shown[0].kind, platform::MessageKind::Warning);
  EXPECT_EQ(shown[0].text, "warn");
  EXPECT_EQ(shown[1].kind, platform::MessageKind::Error);
  EXPECT_EQ(shown[2].kind, platform::MessageKind::Warning);
  EXPECT_EQ(shown[3].kind, platform::MessageKind::Error);
  for (const auto& b : shown) EXPECT_EQ(b.caption, "Halvora");
}

TEST(ExceptionsTest, CloseFlagTravelsWithTheException) {
  try {
    throw WarningException("w", true);
  } catch (const Exception& e) {
    EXPECT_TRUE(e.CloseFlag());
    EXPECT_EQ(e.Text(), "w");
  }
  EXPECT_FALSE(ErrorException("e").CloseFlag());
}

TEST(StringTableTest, TextsLoadByNumberAndLanguageFilesOverrideThem) {
  EXPECT_EQ(LoadString(40053), "Halvora");
  EXPECT_EQ(LoadString(40057), "Too many login attempts.");
  EXPECT_EQ(LoadString(12345), "");
  const std::string path = ::testing::TempDir() + "/lang_1031.txt";
  {
    FILE* f = std::fopen(path.c_str(), "w");
    // The doubled backslash writes a literal backslash-n, which the loader turns into a newline;
    // the line without '=' is skipped and the load still succeeds.
    std::fputs("40057=Zu viele Versuche.\\nBitte warten.\nbad line\n", f);
    std::fclose(f);
  }
  ASSERT_TRUE(LoadLanguageFile(path));
  EXPECT_EQ(LoadString(40057), "Zu viele Versuche.\nBitte warten.");
  EXPECT_EQ(LoadString(40053), "Halvora");
  UnloadLanguageFile();
  EXPECT_EQ(LoadString(40057), "Too many login attempts.");
}

}  // namespace
