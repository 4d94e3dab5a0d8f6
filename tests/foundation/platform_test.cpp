/*
 * Covers platform services in a headless process: the settings store redirected to a temporary
 * folder through an environment variable, the owner-only permissions of that store, a window
 * message queue fed from another thread, the counter and memory queries, and the parsing of
 * host:display text into a host name and TCP port. The store tests hold the ScopedEnvironment in a
 * std::optional so they can end the redirect before deleting the folder.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "core/host_display.h"
#include "platform/registry.h"
#include "platform/system_info.h"
#include "platform/window_message.h"
#include "support/scoped_environment.h"

TEST(RegistryTest, ValuesLiveUnderTheirKeyPathInTheRedirectedStore) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("halvora-reg-" + std::to_string(::getpid()));
  std::optional<ScopedEnvironment> store(std::in_place, "HALVORA_CONFIG_DIR", dir.string());
  const std::string key = "Software\\Halvora\\USER";
  // Nothing has been written yet, so reading the absent value gives an empty optional rather than
  // a string.
  EXPECT_FALSE(platform::Registry::ReadString(key, "0").has_value());
  EXPECT_TRUE(platform::Registry::WriteString(key, "0", "alice"));
  EXPECT_TRUE(platform::Registry::WriteDword("Software\\Halvora", "loginpos", 42));
  EXPECT_EQ(platform::Registry::ReadString(key, "0").value_or(""), "alice");
  EXPECT_EQ(platform::Registry::ReadDword("Software\\Halvora", "loginpos").value_or(0), 42u);
  EXPECT_EQ(platform::Registry::ValueNames(key), std::vector<std::string>{"0"});
  EXPECT_TRUE(platform::Registry::DeleteValue(key, "0"));
  EXPECT_FALSE(platform::Registry::ReadString(key, "0").has_value());
  EXPECT_TRUE(std::filesystem::exists(platform::Registry::StorePath()));
  // rfind starting at 0 checks for a prefix: the store file must lie inside the redirected folder.
  EXPECT_EQ(platform::Registry::StorePath().rfind(dir.string(), 0), 0u);
  store.reset();
  std::filesystem::remove_all(dir);
}

// The store names users, clusters and hosts: a new store's folders are 0700 and its file 0600
// whatever the umask, the mode survives the rewrites of the store, and a store an older version
// left readable by all is narrowed when it is opened.
TEST(RegistryTest, StoreAndItsFolderAreTheOwnersOnly) {
  const auto modeOf = [](const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
  };
  const auto base =
      std::filesystem::temp_directory_path() / ("halvora-regmode-" + std::to_string(::getpid()));
  // With umask 0, the modes checked below can only come from the store's own code.
  const mode_t oldMask = ::umask(0);
  // Two folder levels are missing, so both the parent and the store folder must come out 0700.
  const auto fresh = base / "new" / "Halvora";
  std::optional<ScopedEnvironment> store(std::in_place, "HALVORA_CONFIG_DIR", fresh.string());
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(platform::Registry::WriteDword("Software\\Halvora", "n", static_cast<uint32_t>(i)));
  EXPECT_TRUE(platform::Registry::DeleteValue("Software\\Halvora", "n"));
  EXPECT_EQ(modeOf(base / "new"), 0700u);
  EXPECT_EQ(modeOf(fresh), 0700u);
  EXPECT_EQ(modeOf(platform::Registry::StorePath()), 0600u);
  // A store removed while the program runs is made anew by the next write, just as private.
  std::filesystem::remove(platform::Registry::StorePath());
  EXPECT_TRUE(platform::Registry::WriteString("Software\\Halvora", "loginhost", "again"));
  EXPECT_EQ(modeOf(platform::Registry::StorePath()), 0600u);

  const auto old = base / "old";
  std::filesystem::create_directories(old);
  { std::ofstream(old / "registry.ini") << "[Software]\n"; }
  ::chmod((old / "registry.ini").c_str(), 0644);
  // emplace first destroys the previous redirect, restoring the variable, then points the store at
  // the old folder.
  store.emplace("HALVORA_CONFIG_DIR", old.string());
  // The left-over 0644 file is narrowed when this write opens the store.
  EXPECT_TRUE(platform::Registry::WriteString("Software\\Halvora", "loginhost", "cluster"));
  EXPECT_EQ(modeOf(old / "registry.ini"), 0600u);
  EXPECT_EQ(platform::Registry::ReadString("Software\\Halvora", "loginhost").value_or(""),
            "cluster");
  ::umask(oldMask);
  store.reset();
  std::filesystem::remove_all(base);
}

TEST(WindowMessageTest, HeadlessHostReceivesPostsFromAnotherThreadInOrder) {
  platform::HeadlessWindowHost host;
  std::thread poster([&] {
    platform::postToWindow(&host, {platform::kRegionUpdated, 1, 2});
    platform::postToWindow(&host, {platform::kCloseRequest, 0, 0});
  });
  // Joining before waiting puts both posts in the queue first, so the check is about their order
  // rather than timing.
  poster.join();
  platform::postToWindow(nullptr, {platform::kCloseRequest, 0, 0});  // no window: dropped
  const auto first = host.Wait(std::chrono::seconds(1));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->id, platform::kRegionUpdated);
  EXPECT_EQ(first->wParam, 1);
  EXPECT_TRUE(host.WaitFor(platform::kCloseRequest, std::chrono::seconds(1)));
  // The queue is empty after the two posts, showing the null-window post added nothing.
  EXPECT_FALSE(host.Wait(std::chrono::milliseconds(10)));
}

TEST(SystemInfoTest, CounterIsMonotonicAndMemoryIsKnown) {
  const auto a = platform::HighResolutionCounter();
  const auto b = platform::HighResolutionCounter();
  // Two back-to-back reads may be equal, so only non-decreasing order is required.
  EXPECT_LE(a, b);
  EXPECT_GT(platform::HighResolutionFrequency(), 0);
  EXPECT_GT(platform::PhysicalMemoryBytes(), 0u);
}

TEST(SplitHostDisplayTest, DisplaysBecomePortsAndBadTextFails) {
  // Small display numbers such as 1 and 99 are added to 5900; 100 and 5901 are taken as the port
  // itself.
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    int port;
  } cases[] = {
      {"render1", true, "render1", 5900},
      {"render1:1", true, "render1", 5901},
      {"render1:99", true, "render1", 5999},
      {"render1:5901", true, "render1", 5901},
      {"10.0.0.1:100", true, "10.0.0.1", 100},
      {"render1:", false, "", 0},
      {"render1:x1", false, "", 0},
      {"render1:458759", true, "render1", 7 * 65536 + 7},  // multiplexer port 7, display 7
      {"render1:4294967296", false, "", 0},                // fits no int: no wrapped port
  };
  for (const auto& c : cases) {
    std::string host;
    int port = -1;
    EXPECT_EQ(SplitHostDisplay(c.text, &host, &port), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(host, c.host) << c.text;
      EXPECT_EQ(port, c.port) << c.text;
    }
  }
  std::string host;
  int port;
  // 256 characters are refused, while 255 are accepted but the stored host is cut to 250
  // characters.
  EXPECT_FALSE(SplitHostDisplay(std::string(256, 'h'), &host, &port));
  EXPECT_TRUE(SplitHostDisplay(std::string(255, 'h'), &host, &port));
  EXPECT_EQ(host.size(), 250u);
}
