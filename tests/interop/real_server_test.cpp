// The client against a real RFB server from the distribution: x11vnc serving an Xvfb display,
// reached through the relay that presents it at protocol level 3.42. The client's framebuffer
// must equal the X display pixel for pixel, for each encoding asked for.
#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/exceptions.h"
#include "app/session_list.h"
#include "display/decoders.h"
#include "platform/message_box.h"
#include "session/client_connection.h"
#include "session/headless_window.h"
#include "session/rectangle_decoder.h"
#include "session/viewer_window.h"

// Declared here because posix_spawnp in Child passes the test's own environment to each child, so
// PATH and the variables the test sets reach Xvfb, x11vnc and the relay.
extern char** environ;

namespace {

// Searches PATH as a shell would and returns the first executable candidate. An empty entry, as in
// "a::b" or a trailing colon, means the current directory, and without PATH it tries /usr/bin then
// /bin. Example: PATH "/opt/x:" with "Xvfb" tries /opt/x/Xvfb, then ./Xvfb.
std::optional<std::string> FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  // Runs once more when start equals the size, so a trailing colon still yields its empty,
  // current-directory entry: with "/opt/x:" (size 7) start becomes 7, find gives npos and
  // substr(7) is "".
  while (start <= dirs.size()) {
    const size_t end = dirs.find(':', start);
    const std::string dir =
        dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

// A child process whose standard output (and optionally one more descriptor, as fd 3) the
// test reads line by line; it is terminated when the object goes.
class Child {
 public:
  // Spawns argv[0] through PATH with stdout sent into a pipe. With extraPipeAsFd3, a second pipe's
  // write end is placed at descriptor 3, where Xvfb's -displayfd 3 writes its display number.
  // Throws if a pipe or the spawn fails.
  Child(const std::vector<std::string>& argv, bool extraPipeAsFd3 = false) {
    int out[2], extra[2] = {-1, -1};
    if (::pipe(out) != 0 || (extraPipeAsFd3 && ::pipe(extra) != 0))
      throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (extraPipeAsFd3) posix_spawn_file_actions_adddup2(&actions, extra[1], 3);
    std::vector<char*> args;
    // posix_spawnp takes non-const char*; the strings in argv outlive the call, so pointing into
    // them is enough.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // posix_spawnp returns an error number instead of setting errno, which is why rc itself goes
    // to strerror below.
    const int rc = ::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
    // The parent then closes its copies of the write ends; while they stay open, a read would
    // never see end-of-file after the child dies.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (extraPipeAsFd3) ::close(extra[1]);
    out_ = out[0];
    extra_ = extra[0];
    if (rc != 0) {
      pid_ = -1;
      throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
    }
  }
  // Sends SIGTERM and polls for up to about 2 s (200 × 10 ms). Only then does it send SIGKILL and
  // wait, so the child is reaped either way.
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      for (int i = 0; i < 200; ++i) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
          pid_ = -1;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
      }
    }
    if (out_ >= 0) ::close(out_);
    if (extra_ >= 0) ::close(extra_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The first line on standard output (or fd 3) that starts with `prefix`, without it.
  std::optional<std::string> WaitForLine(const std::string& prefix, int timeoutMs,
                                         bool fromFd3 = false) {
    const int fd = fromFd3 ? extra_ : out_;
    // Each stream keeps its own buffer, so bytes read past a matched line stay for the next call.
    std::string& buffer = fromFd3 ? extraBuffer_ : outBuffer_;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      // Lines already buffered are consumed first. Lines without the prefix are dropped for good,
      // so a later call cannot see them. An empty prefix matches the very first line, as the Xvfb
      // display read uses.
      for (size_t nl; (nl = buffer.find('\n')) != std::string::npos;) {
        const std::string line = buffer.substr(0, nl);
        buffer.erase(0, nl + 1);
        if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
      }
      // The time left is recomputed on each pass, so many short reads still end at the one
      // deadline.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{fd, POLLIN, 0};
      // A timeout (0) or an error from poll ends the wait with nothing.
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[512];
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      // End-of-file or a read error means the stream is closed; a last line without a newline is
      // never returned.
      if (n <= 0) return std::nullopt;
      buffer.append(chunk, static_cast<size_t>(n));
    }
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int extra_ = -1;
  std::string outBuffer_;
  std::string extraBuffer_;
};

int FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
  ::close(fd);
  return ntohs(a.sin_port);
}

// The X display's contents, read back from the file the drawing script is given; Compare checks
// the framebuffer against it.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;  // as the X server stores them: 0x00RRGGBB
};

// Expects two 32-bit words (width, height) in host byte order, then width × height 32-bit pixels
// row by row. A short file yields nullopt. Example: 333 × 251 needs 8 + 83,583 × 4 = 334,340
// bytes.
std::optional<Picture> ReadPicture(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  uint32_t size[2];
  if (!in.read(reinterpret_cast<char*>(size), sizeof size)) return std::nullopt;
  Picture p;
  p.width = static_cast<int>(size[0]);
  p.height = static_cast<int>(size[1]);
  p.pixels.resize(static_cast<size_t>(p.width) * p.height);
  if (!in.read(reinterpret_cast<char*>(p.pixels.data()),
               static_cast<std::streamsize>(p.pixels.size() * 4)))
    return std::nullopt;
  return p;
}

// Counts the rectangles each real decoder handles, to show which encoding the server used.
RectangleDecoder realDecoders[9] = {};
// Slots 0 to 8, indexed by encoding number. Each test resets them all first, because they are
// global and keep counts from earlier tests.
std::atomic<int> rectanglesByEncoding[9] = {};

// Registered in place of the real decoder for Encoding. It counts the rectangle, then delegates,
// so decoding itself is unchanged.
template <int Encoding>
RectangleFidelity CountingDecoder(ClientConnection& session, const RectangleHeader& rect) {
  ++rectanglesByEncoding[Encoding];
  return realDecoders[Encoding](session, rect);
}

// Saves the decoder registered for Encoding and installs the counter in its place. It must follow
// RegisterDisplayDecoders so there is a real decoder to save, and it must run once only: a second
// call would save the counter as the "real" decoder.
template <int Encoding>
void CountRectangles() {
  realDecoders[Encoding] = FindRectangleDecoder(Encoding);
  // ASSERT_NE returns only from this function, so SetUpTestSuite goes on to the next encoding
  // after the failure is recorded.
  ASSERT_NE(realDecoders[Encoding], nullptr) << "no decoder for encoding " << Encoding;
  RegisterRectangleDecoder(Encoding, CountingDecoder<Encoding>);
}

// Largest absolute difference over the three low bytes (shifts 0, 8 and 16); the top byte is
// ignored. Example: 0x102030 against 0x0F2A30 gives max(0, 10, 1) = 10.
int ChannelDistance(uint32_t a, uint32_t b) {
  int worst = 0;
  for (int shift = 0; shift < 24; shift += 8)
    worst = std::max(worst, std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)));
  return worst;
}

// Given to x11vnc with -passwd and to the client, so both sides share the RFB password.
constexpr const char* kPassword = "secret12";
constexpr int kScreenWidth = 333;  // not a multiple of 16, so Hextile has narrow tiles
// 251 is not a multiple of 16 either, so the last row of tiles is short too.
constexpr int kScreenHeight = 251;

// Xvfb with the test picture, and x11vnc serving it; started once for all tests.
class RealServerTest : public ::testing::Test {
 protected:
  // Runs once before the suite. A missing program only records skipReason_, and SetUp then skips
  // every test. Otherwise it installs the counting decoders, starts Xvfb, draws the picture, and
  // starts x11vnc on a free loopback port. A failed assertion here leaves x11vnc_ null, which
  // SetUp reports.
  static void SetUpTestSuite() {
    for (const char* program : {"Xvfb", "x11vnc", "python3"}) {
      if (!FindProgram(program)) {
        skipReason_ = std::string(program) +
                      " is not installed (scripts/setup.sh installs xvfb, x11vnc and python3)";
        return;
      }
    }
    ::setenv("HALVORA_CONNECT_PAUSE_MS", "0", 1);
    RegisterDisplayDecoders();
    // 0 is Raw and 5 is Hextile, as the test names below show; 6 to 8 are the zlib-based
    // encodings, and 7 is also the one used with a JPEG quality.
    CountRectangles<0>();
    CountRectangles<5>();
    CountRectangles<6>();
    CountRectangles<7>();
    CountRectangles<8>();
    const std::string geometry =
        std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24";
    xvfb_ =
        new Child({"Xvfb", "-displayfd", "3", "-screen", "0", geometry, "-nolisten", "tcp", "-ac",
                   // without -noreset the server clears the picture when its drawing client leaves
                   "-noreset"},
                  true);
    // With an empty prefix, the whole first line on fd 3 is the display number. Xvfb gets up to 20
    // s.
    const auto display = xvfb_->WaitForLine("", 20000, true);
    ASSERT_TRUE(display) << "Xvfb did not report its display";
    display_ = std::stoi(*display);

    // The pid in the name keeps parallel runs from sharing one picture file.
    picturePath_ = ::testing::TempDir() + "interop_picture_" + std::to_string(::getpid()) + ".raw";
    const std::string canvas = std::string(HALVORA_SOURCE_DIR) + "/tests/interop/x11_canvas.py";
    const std::string draw =
        "python3 '" + canvas + "' " + std::to_string(display_) + " '" + picturePath_ + "'";
    // Both paths are single-quoted for the shell; system returns 0 only when python3 exits with 0.
    ASSERT_EQ(std::system(draw.c_str()), 0) << "drawing the test picture failed";

    // x11vnc is told to use this port; -localhost keeps it on loopback, where the relay reaches
    // it.
    serverPort_ = FreeLoopbackPort();
    x11vnc_ = new Child({"x11vnc",
                         "-display",
                         ":" + std::to_string(display_),
                         "-rfbport",
                         std::to_string(serverPort_),
                         "-localhost",
                         "-passwd",
                         kPassword,
                         "-forever",
                         "-shared",
                         "-norc",
                         "-noxdamage",
                         "-nocursor",
                         "-nocursorshape",
                         "-nocursorpos",
                         "-noxfixes",
                         "-noxrecord",
                         "-nowf",
                         "-noscr",
                         "-nosel",
                         "-noclipboard",
                         "-nosetclipboard",
                         "-nobell",
                         "-quiet"});
    // Waiting for x11vnc's PORT= line means the relay connects only once the server listens; it
    // gets up to 30 s.
    ASSERT_TRUE(x11vnc_->WaitForLine("PORT=", 30000)) << "x11vnc did not start";
  }

  // x11vnc is stopped before the display it serves; each Child destructor terminates and reaps its
  // process. The picture file is removed only if a path was chosen.
  static void TearDownTestSuite() {
    delete x11vnc_;
    x11vnc_ = nullptr;
    delete xvfb_;
    xvfb_ = nullptr;
    if (!picturePath_.empty()) std::remove(picturePath_.c_str());
  }

  // Every viewer the session opens becomes a HeadlessWindow. Every message box is recorded and
  // answered with its default result, so no dialog blocks and tests can assert that none was
  // shown.
  void SetUp() override {
    if (!skipReason_.empty()) GTEST_SKIP() << skipReason_;
    ASSERT_TRUE(x11vnc_) << "the server stack did not start";
    SetViewerWindowFactory(
        [](ClientConnection& s) { return std::make_unique<HeadlessWindow>(s, 32); });
    platform::SetMessageBoxHandler([this](platform::MessageKind, const std::string&,
                                          const std::string& text, platform::MessageButtons,
                                          platform::MessageResult d) {
      // Boxes copies the list under the same mutex.
      std::lock_guard lock(boxesMutex_);
      boxes_.push_back(text);
      return d;
    });
  }

  // Resetting both hooks keeps this fixture's window factory, and the handler capturing this, from
  // outliving the test object.
  void TearDown() override {
    SetViewerWindowFactory(nullptr);
    platform::SetMessageBoxHandler(nullptr);
  }

  // Connects through a fresh relay asking for `encoding` first, and waits until the
  // framebuffer shows the picture; returns the pixels that still differ (empty on success).
  // With a JPEG quality the server may send lossy Tight rectangles; each channel may then
  // differ by up to `tolerance`.
  std::string ViewWith(int32_t encoding, int quality = -1, int tolerance = 0) {
    // The picture is read again on every call; any failure is returned as text, so the test's
    // EXPECT_EQ prints it.
    const std::optional<Picture> picture = ReadPicture(picturePath_);
    if (!picture) return "the picture file cannot be read";
    const std::string relayScript = std::string(HALVORA_SOURCE_DIR) + "/tests/interop/rfb_relay.py";
    // A new relay for each call, terminated when relay leaves scope on return. It reports the port
    // it listens on in a "PORT " line.
    Child relay({"python3", relayScript, "127.0.0.1", std::to_string(serverPort_)});
    const auto relayPort = relay.WaitForLine("PORT ", 20000);
    if (!relayPort) return "the relay did not start";

    QRDOptions options;
    options.renderDisplay = "127.0.0.1:" + *relayPort;
    options.password = kPassword;
    // Every encoding is switched off first, so the server can choose only between Raw and the one
    // under test.
    for (bool& e : options.useEncoding) e = false;
    options.useEncoding[0] = true;  // Raw stays allowed, as RFB requires
    // encoding indexes useEncoding directly; the tests pass only 0 and 5 to 8.
    options.useEncoding[encoding] = true;
    options.preferredEncoding = encoding;
    options.cursorShape = false;  // the picture must not carry a drawn pointer
    // A quality of -1 (the default) leaves the quality setting off.
    if (quality >= 0) {
      options.useQuality = true;
      options.qualityLevel = quality;
    }
    SessionList sessions(options);
    // End's destructor calls ClientConnection::Destroy on every return path below, including the
    // early ones.
    auto* session = new ClientConnection(&sessions);
    struct End {
      ClientConnection* s;
      ~End() { ClientConnection::Destroy(s); }
    } end{session};
    try {
      session->Run();
    } catch (const Exception& e) {
      return "Run raised: " + e.Text();
    }
    auto* window = dynamic_cast<HeadlessWindow*>(session->Viewer());
    if (!window) return "no headless window";

    // Stays "no update arrived" if no region update is acknowledged within the 30 s.
    std::string differences = "no update arrived";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      // Waits up to 1 s for an update and compares only after one arrives, since the screen may
      // come in several rounds; the loop stops at the first full match.
      if (!window->AcknowledgeRegionUpdated(1000)) continue;
      differences = Compare(*session, *picture, tolerance);
      if (differences.empty()) break;
    }
    return differences;
  }

  // Holds the session's bitmap lock for the whole scan so the framebuffer cannot change under it.
  // A size or depth mismatch returns at once; otherwise it counts differing pixels and describes
  // the first one in row order. Only the low 24 bits are compared on both sides.
  static std::string Compare(ClientConnection& session, const Picture& picture, int tolerance) {
    omni_mutex_lock lock(session.BitmapLock());
    Framebuffer& fb = session.GetFramebuffer();
    if (fb.Width() != picture.width || fb.Height() != picture.height)
      return "framebuffer " + std::to_string(fb.Width()) + "x" + std::to_string(fb.Height());
    if (fb.BytesPerPixel() != 4) return "framebuffer is not 32 bits per pixel";
    int wrong = 0;
    std::string first;
    for (int y = 0; y < fb.Height(); ++y)
      for (int x = 0; x < fb.Width(); ++x) {
        // Stride is the byte length of a row, so the address is the row's start plus 4 bytes per
        // pixel.
        const uint32_t got = fb.ReadPixel(fb.Bits() + y * fb.Stride() + 4 * x) & 0xFFFFFF;
        const uint32_t want = picture.pixels[static_cast<size_t>(y) * picture.width + x] & 0xFFFFFF;
        if (got == want) continue;
        // A tolerance of 0 demands exact equality. Example: with 48, 0x808080 read back as
        // 0x8FA070 passes, since its worst channel differs by 0x20 = 32.
        if (tolerance > 0 && ChannelDistance(got, want) <= tolerance) continue;
        if (wrong++ == 0) {
          char text[96];
          std::snprintf(text, sizeof text, "first at (%d,%d): %06x instead of %06x", x, y, got,
                        want);
          first = text;
        }
      }
    // An empty string means a match, which is what the tests compare against.
    return wrong ? std::to_string(wrong) + " pixels differ, " + first : std::string();
  }

  // Returns a copy taken under the lock, so the caller can inspect it while the handler keeps
  // appending.
  std::vector<std::string> Boxes() {
    std::lock_guard lock(boxesMutex_);
    return boxes_;
  }

  std::mutex boxesMutex_;
  std::vector<std::string> boxes_;
  // The static members live for the whole suite, shared by SetUpTestSuite, TearDownTestSuite and
  // every test; the mutex and boxes_ are per test.
  static inline std::string skipReason_;
  static inline Child* xvfb_ = nullptr;
  static inline Child* x11vnc_ = nullptr;
  static inline int display_ = -1;
  static inline int serverPort_ = 0;
  static inline std::string picturePath_;
};

TEST_F(RealServerTest, RawUpdatesReproduceTheDisplay) {
  // Only Raw is enabled, so Raw rectangles must arrive and no Hextile ones.
  for (auto& n : rectanglesByEncoding) n = 0;
  EXPECT_EQ(ViewWith(0), "");
  EXPECT_TRUE(Boxes().empty());
  EXPECT_GT(rectanglesByEncoding[0], 0);
  EXPECT_EQ(rectanglesByEncoding[5], 0);
}

TEST_F(RealServerTest, HextileUpdatesReproduceTheDisplay) {
  for (auto& n : rectanglesByEncoding) n = 0;
  EXPECT_EQ(ViewWith(5), "");
  EXPECT_TRUE(Boxes().empty());
  EXPECT_GT(rectanglesByEncoding[5], 0);
}

// The zlib-based encodings: lossless, so the picture must come back exactly.
TEST_F(RealServerTest, ZlibFamilyUpdatesReproduceTheDisplay) {
  // Each pass gets its own relay and session through ViewWith.
  for (int encoding : {6, 7, 8}) {
    SCOPED_TRACE("encoding " + std::to_string(encoding));
    for (auto& n : rectanglesByEncoding) n = 0;
    EXPECT_EQ(ViewWith(encoding), "");
    EXPECT_TRUE(Boxes().empty());
    // x11vnc does not offer ZlibHex; the server then falls back to Raw, which must still
    // reproduce the display.
    if (encoding != 8) {
      EXPECT_GT(rectanglesByEncoding[encoding], 0);
    }
  }
}

// Tight with a JPEG quality: JPEG's rounding is allowed, nothing more.
TEST_F(RealServerTest, TightWithJpegStaysWithinJpegError) {
  // Quality level 9, with each channel allowed to differ by up to 48 for JPEG's rounding; Tight
  // (7) must still have sent rectangles.
  for (auto& n : rectanglesByEncoding) n = 0;
  EXPECT_EQ(ViewWith(7, 9, 48), "");
  EXPECT_TRUE(Boxes().empty());
  EXPECT_GT(rectanglesByEncoding[7], 0);
}

}  // namespace
