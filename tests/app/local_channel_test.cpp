#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <cstring>
#include <filesystem>
#include <functional>

#include "app_fixture.h"
#include "platform/local_channel.h"

// The launch channel's socket between processes of one user, in-process: frames, the private
// folder, delivery, a stale socket and another user.

namespace {

using platform::LocalChannel;

constexpr const char* kName = "{test-channel}";

bool PumpUntil(const std::function<bool()>& done, int limitMs = 10000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > limitMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

int ConnectUnix(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    const int code = errno;
    ::close(fd);
    errno = code;
    return -1;
  }
  return fd;
}

class LocalChannelTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    run = dir / "run";
    std::filesystem::create_directories(run);
    ::chmod(run.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    setenv("TMPDIR", (dir / "tmp").c_str(), 1);
    std::filesystem::create_directories(dir / "tmp");
  }
  void TearDown() override {
    unsetenv("XDG_RUNTIME_DIR");
    unsetenv("TMPDIR");
    AppTest::TearDown();
  }
  std::unique_ptr<LocalChannel> Open(const std::vector<std::string>& arguments) {
    std::string error;
    auto channel = LocalChannel::Open(kName, arguments, &error);
    EXPECT_TRUE(channel) << error;
    return channel;
  }
  std::filesystem::path run;
};

TEST(LocalChannelFrameTest, ArgumentListsTravelWhole) {
  const std::vector<std::vector<std::string>> lists = {
      {},
      {""},
      {"-username", "John Smith", "/tmp/a b.xml"},
      {"Grüße", "\t\n"},
      {std::string(LocalChannel::kMaxArgumentBytes - 1, 'x')}};
  for (const auto& list : lists) {
    const std::string frame = platform::EncodeArguments(list);
    ASSERT_FALSE(frame.empty());
    std::vector<std::string> back{"stale"};
    EXPECT_TRUE(platform::DecodeArguments(frame, &back));
    EXPECT_EQ(back, list);
  }
  EXPECT_TRUE(
      platform::EncodeArguments({std::string(LocalChannel::kMaxArgumentBytes, 'x')}).empty());
  EXPECT_TRUE(platform::EncodeArguments({std::string("a\0b", 3)}).empty());
}

TEST(LocalChannelFrameTest, AnythingButOneWholeFrameIsRefused) {
  const std::string good = platform::EncodeArguments({"ab", "c"});  // 00 00 00 05 a b \0 c \0
  const std::string over = std::string("\x00\x01\x00\x01", 4) + std::string(65537, '\0');
  const struct {
    const char* name;
    std::string frame;
  } cases[] = {
      {"header cut", good.substr(0, 3)},
      {"body short", good.substr(0, good.size() - 1)},
      {"body long", good + "x"},
      {"no terminator", std::string("\x00\x00\x00\x02", 4) + "ab"},
      {"over the limit", over},
  };
  for (const auto& c : cases) {
    std::vector<std::string> out;
    EXPECT_FALSE(platform::DecodeArguments(c.frame, &out)) << c.name;
    EXPECT_TRUE(out.empty()) << c.name;
  }
}

TEST_F(LocalChannelTest, FolderIsTheRuntimeFolderOnlyWhenNobodyElseMayEnterIt) {
  std::string error;
  EXPECT_EQ(platform::PrivateRuntimeFolder(&error), run.string());

  // A runtime folder others may enter is not used; our own folder in the temporary folder is.
  ::chmod(run.c_str(), 0755);
  const std::string own = (dir / "tmp").string() + "/halvora-" + std::to_string(::geteuid());
  EXPECT_EQ(platform::PrivateRuntimeFolder(&error), own) << error;
  struct stat st {};
  ASSERT_EQ(::lstat(own.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Our own folder made accessible to others, or replaced by a link, is refused.
  ::chmod(own.c_str(), 0711);
  EXPECT_EQ(platform::PrivateRuntimeFolder(&error), "");
  EXPECT_NE(error.find("not a folder of this user closed to others"), std::string::npos);
  std::filesystem::remove(own);
  std::filesystem::create_directories(dir / "elsewhere");
  ::chmod((dir / "elsewhere").c_str(), 0700);
  std::filesystem::create_directory_symlink(dir / "elsewhere", own);
  EXPECT_EQ(platform::PrivateRuntimeFolder(&error), "");
  EXPECT_FALSE(LocalChannel::Open(kName, {"x"}, &error));
}

TEST_F(LocalChannelTest, LaterOpenHandsItsArgumentsToTheFirstInOrder) {
  auto first = Open({"first"});
  ASSERT_TRUE(first && first->IsFirst());
  EXPECT_EQ(first->Path(), (run / kName).string());

  // Lists that arrive before a receiver is set wait for it.
  auto second = Open({"-renderdisplay", "h:1", "two words.xml"});
  ASSERT_TRUE(second);
  EXPECT_EQ(second->GetRole(), LocalChannel::Role::HandedOver);
  auto third = Open({"third"});
  ASSERT_TRUE(third && !third->IsFirst());

  std::vector<std::vector<std::string>> received;
  first->SetReceiver([&](const std::vector<std::string>& a) { received.push_back(a); });
  ASSERT_TRUE(PumpUntil([&] { return received.size() == 2; }));
  EXPECT_EQ(received[0], (std::vector<std::string>{"-renderdisplay", "h:1", "two words.xml"}));
  EXPECT_EQ(received[1], std::vector<std::string>{"third"});

  // The socket goes with the first instance; the next open is first again.
  first.reset();
  EXPECT_FALSE(std::filesystem::exists(run / kName));
  auto again = Open({"again"});
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->IsFirst());
}

TEST_F(LocalChannelTest, ReceiverThatWaitsInADialogGetsTheNextListAfterwards) {
  auto first = Open({});
  ASSERT_TRUE(first);
  std::vector<std::string> order;
  bool nested = false;
  first->SetReceiver([&](const std::vector<std::string>& a) {
    order.push_back("begin " + a[0]);
    if (a[0] == "one") {
      // A dialog's own event loop runs while the second list arrives.
      Open({"two"});
      nested = true;
      QEventLoop loop;
      QTimer::singleShot(300, &loop, &QEventLoop::quit);
      loop.exec();
    }
    order.push_back("end " + a[0]);
  });
  Open({"one"});
  ASSERT_TRUE(PumpUntil([&] { return order.size() == 4; }));
  EXPECT_TRUE(nested);
  EXPECT_EQ(order, (std::vector<std::string>{"begin one", "end one", "begin two", "end two"}));
}

TEST_F(LocalChannelTest, BadSendersAreDroppedAndTheChannelGoesOn) {
  auto first = Open({});
  ASSERT_TRUE(first);
  std::vector<std::vector<std::string>> received;
  first->SetReceiver([&](const std::vector<std::string>& a) { received.push_back(a); });

  // A length over the limit, and a frame with bytes after its end.
  const int big = ConnectUnix(first->Path());
  ASSERT_GE(big, 0);
  ASSERT_EQ(::write(big, "\x00\x01\x00\x01", 4), 4);
  const std::string extra = platform::EncodeArguments({"extra"}) + "junk";
  const int trailing = ConnectUnix(first->Path());
  ASSERT_GE(trailing, 0);
  ASSERT_EQ(::write(trailing, extra.data(), extra.size()), static_cast<ssize_t>(extra.size()));
  // A sender that stops halfway and goes away.
  const std::string half = platform::EncodeArguments({"half"}).substr(0, 6);
  const int quitter = ConnectUnix(first->Path());
  ASSERT_EQ(::write(quitter, half.data(), half.size()), static_cast<ssize_t>(half.size()));
  ::close(quitter);

  Open({"good"});
  ASSERT_TRUE(PumpUntil([&] { return !received.empty(); }));
  QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
  EXPECT_EQ(received, (std::vector<std::vector<std::string>>{{"good"}}));
  ::close(big);
  ::close(trailing);
}

TEST_F(LocalChannelTest, StaleSocketNobodyListensOnIsTakenOver) {
  // What a killed instance leaves: a socket file without a listener.
  const std::string path = (run / kName).string();
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::close(fd);
  ASSERT_TRUE(std::filesystem::exists(path));
  ASSERT_LT(ConnectUnix(path), 0);

  auto channel = Open({"x"});
  ASSERT_TRUE(channel);
  EXPECT_TRUE(channel->IsFirst());
  const int probe = ConnectUnix(path);
  EXPECT_GE(probe, 0) << "the new instance listens on the name";
  if (probe >= 0) ::close(probe);
}

// Another user can neither reach the listener nor put a socket of its own under the name: the
// folder lets nobody else in. Needs root to become that other user.
TEST_F(LocalChannelTest, AnotherUserCanNeitherConnectNorTakeTheName) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
  auto first = Open({});
  ASSERT_TRUE(first);
  std::vector<std::vector<std::string>> received;
  first->SetReceiver([&](const std::vector<std::string>& a) { received.push_back(a); });
  const std::string path = first->Path();

  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
    int result = 0;
    const int fd = ConnectUnix(path);
    if (fd >= 0 || errno != EACCES) result |= 1;  // reaching the listener
    const int own = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, (path + ".mine").c_str(), sizeof a.sun_path - 1);
    if (::bind(own, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 || errno != EACCES)
      result |= 2;  // a socket of its own in the folder
    if (::unlink(path.c_str()) == 0 || errno != EACCES) result |= 4;  // removing ours
    // The other user's own channel lives in a folder of its own and never meets ours.
    ::_exit(result);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "1: connected, 2: bound in the folder, 4: removed the socket";
  QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
  EXPECT_TRUE(received.empty());
  EXPECT_TRUE(std::filesystem::exists(path));
}

}  // namespace
