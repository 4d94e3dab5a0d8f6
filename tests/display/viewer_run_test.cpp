/*
 * Runs the viewer end to end in a separate process against a loopback server that a thread plays,
 * then checks the exit status, the standard error and the PNG the viewer writes. RunProgram starts
 * this same test binary again, filtered to the disabled program test. It passes the server
 * address, the update limit and the snapshot path in environment variables, which that test reads.
 * Meanwhile the script thread accepts the connection on Server and writes and reads protocol bytes
 * in the order the viewer sends and expects them. Any exception it throws is kept as a string and
 * checked after the thread is joined.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/session_list.h"
#include "display/viewer_run.h"
#include "qt_session.h"
#include "session/pixel_format.h"
#include "support/wire_builder.h"

// The headless run as a script uses it: the viewer in a process of its own, connecting to a
// server given on its options, capturing the screen into a PNG file and ending with an exit
// status that tells whether anything went wrong.

namespace {

// ---- the child: the viewer program -----------------------------------------------------------

// Not a test of its own: the run tests start it in a child process, whose exit status is the
// viewer's.
TEST(ViewerRun, DISABLED_Program) {
  const char* display = std::getenv("HALVORA_RUN_DISPLAY");
  // When disabled tests are run without this variable, the test skips instead of trying to
  // connect.
  if (!display) GTEST_SKIP() << "runs inside the headless run tests";
  ::setenv("HALVORA_CONNECT_PAUSE_MS", "0", 1);
  displaytest::EnsureApplication();
  QRDOptions options;
  options.renderDisplay = display;
  // Both run tests pass 1 here, so the test expects the viewer to end after the first update.
  options.updateLimit = std::atoi(std::getenv("HALVORA_RUN_UPDATES"));
  options.snapshotFile = std::getenv("HALVORA_RUN_SNAPSHOT");
  SessionList application(options);
  InstallQtViewer();
  const int status = RunViewerSession(application);
  // stdio is flushed by hand because _exit skips that. _exit also makes the process status the
  // viewer's status rather than gtest's own pass or fail result.
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(status);
}

// ---- a minimal server ------------------------------------------------------------------------

class Server {
 public:
  Server() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // The value-initialised address leaves the port at zero, so bind picks a free loopback port
    // and getsockname reads it back for Port().
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener_, 1);
    socklen_t n = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
  }
  ~Server() {
    if (connection_ >= 0) ::close(connection_);
    ::close(listener_);
  }
  int Port() const { return port_; }

  bool Accept() {
    pollfd p{listener_, POLLIN, 0};
    // Waits up to 30 s for the viewer to connect; returns false on a timeout or a failed accept.
    if (::poll(&p, 1, 30000) != 1) return false;
    connection_ = ::accept(listener_, nullptr, nullptr);
    return connection_ >= 0;
  }
  void Send(const rfbtest::WireBuilder& b) {
    size_t off = 0;
    while (off < b.Size()) {
      // send may write only part of the buffer, so the loop resumes at off. MSG_NOSIGNAL makes a
      // closed peer an error return rather than a SIGPIPE that would kill the test.
      const ssize_t r = ::send(connection_, b.Data().data() + off, b.Size() - off, MSG_NOSIGNAL);
      if (r <= 0) throw std::runtime_error("send failed");
      off += static_cast<size_t>(r);
    }
  }
  // Blocks until exactly n bytes have arrived, joining partial reads. It throws after 30 s of
  // silence, or when recv reports the peer closed (0) or failed.
  std::vector<uint8_t> Receive(size_t n) {
    std::vector<uint8_t> out(n);
    size_t got = 0;
    while (got < n) {
      pollfd p{connection_, POLLIN, 0};
      if (::poll(&p, 1, 30000) != 1) throw std::runtime_error("timed out");
      const ssize_t r = ::recv(connection_, out.data() + got, n - got, 0);
      if (r <= 0) throw std::runtime_error("client closed");
      got += static_cast<size_t>(r);
    }
    return out;
  }
  // True when the client closes the connection within the time.
  bool ClientCloses() {
    for (;;) {
      pollfd p{connection_, POLLIN, 0};
      if (::poll(&p, 1, 30000) != 1) return false;
      uint8_t scratch[256];
      const ssize_t r = ::recv(connection_, scratch, sizeof scratch, 0);
      // Anything the client still sends is discarded. recv returning 0 or an error counts as
      // closed; a 30 s silence makes poll fail, so the result is false.
      if (r <= 0) return true;
    }
  }

 private:
  int listener_ = -1;
  int connection_ = -1;
  int port_ = 0;
};

struct Outcome {
  int exitCode = -1;
  std::string standardError;
};

// exitCode stays -1 when the child runs past 120 s and is killed, or ends abnormally, so callers
// can tell that apart from a clean nonzero status.
Outcome RunProgram(int port, int updates, const QString& snapshot) {
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // No display at all: the viewer must find its way without one.
  env.remove("DISPLAY");
  env.remove("WAYLAND_DISPLAY");
  env.remove("QT_QPA_PLATFORM");
  env.insert("HALVORA_RUN_DISPLAY", QString("127.0.0.1:%1").arg(port));
  env.insert("HALVORA_RUN_UPDATES", QString::number(updates));
  env.insert("HALVORA_RUN_SNAPSHOT", snapshot);
  child.setProcessEnvironment(env);
  // Re-runs this binary limited to the disabled program test, which reads the variables set above.
  child.start(QStringLiteral("/proc/self/exe"),
              {"--gtest_also_run_disabled_tests", "--gtest_filter=ViewerRun.DISABLED_Program"});
  Outcome o;
  if (!child.waitForFinished(120000)) {
    child.kill();
    child.waitForFinished(5000);
    return o;
  }
  o.exitCode = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
  o.standardError = child.readAllStandardError().toStdString();
  return o;
}

TEST(ViewerRun, HeadlessCaptureWritesTheScreenAndEndsWithStatusZero) {
  QTemporaryDir dir;
  const QString snapshot = dir.filePath("screen.png");
  Server server;
  std::string failure;
  std::thread script([&] {
    try {
      if (!server.Accept()) throw std::runtime_error("no connection");
      server.Send(rfbtest::WireBuilder().Text("RFB 004.001\n"));
      // The client's 12-byte version reply.
      server.Receive(12);
      server.Send(rfbtest::WireBuilder().U32(1));  // no authentication
      server.Receive(1);                           // ClientInit
      uint8_t format[16];
      pixel_formats::k32Bit.ToWire(format);
      // ServerInit: an 8 x 4 framebuffer, the 16-byte pixel format, then the name length 4 and the
      // 4-byte name.
      server.Send(rfbtest::WireBuilder().U16(8).U16(4).Bytes(format, 16).U32(4).Text("node"));
      server.Receive(20);  // SetPixelFormat
      const std::vector<uint8_t> encodings = server.Receive(4);
      // Bytes 2 and 3 of the SetEncodings header are the big-endian count of 4-byte encodings that
      // follow; a count of 00 05 means 20 more bytes.
      server.Receive(4u * ((encodings[2] << 8) | encodings[3]));
      server.Receive(10);  // the first update request
      rfbtest::WireBuilder update;
      update.UpdateHeader(1).RectHeader(0, 0, 8, 4, 0);
      // A Raw rectangle (encoding 0) is row-major with 8 pixels a row. The first 16 pixels fill
      // rows 0 and 1, and the rest fill rows 2 and 3, which is what pixels (0,0) and (7,3) are
      // checked against.
      for (int i = 0; i < 32; ++i) update.Pixel(i < 16 ? 0x3366CC : 0xCC6633, 4);
      server.Send(update);
      if (!server.ClientCloses())
        throw std::runtime_error("the viewer did not close after the update");
    } catch (const std::exception& e) {
      failure = e.what();
    }
  });
  // Runs in this thread while the script thread plays the server; the join comes only after the
  // child has ended.
  const Outcome o = RunProgram(server.Port(), 1, snapshot);
  script.join();
  EXPECT_TRUE(failure.empty()) << failure;
  EXPECT_EQ(o.exitCode, 0) << o.standardError;
  const QImage png(snapshot);
  ASSERT_FALSE(png.isNull()) << o.standardError;
  EXPECT_EQ(png.size(), QSize(8, 4));
  EXPECT_EQ(png.pixel(0, 0) & 0xFFFFFF, 0x3366CCu);
  EXPECT_EQ(png.pixel(7, 3) & 0xFFFFFF, 0xCC6633u);
}

TEST(ViewerRun, RefusedConnectionEndsWithTheBoxOnStandardErrorAndANonZeroStatus) {
  QTemporaryDir dir;
  Server server;
  std::thread script([&] {
    try {
      // With no connection the thread just returns, and the exit-status checks report the failure.
      if (!server.Accept()) return;
      server.Send(rfbtest::WireBuilder().Text("RFB 004.001\n"));
      server.Receive(12);
      // Security type 0 refuses the connection; the U32 13 is the byte length of the reason text
      // that follows.
      server.Send(rfbtest::WireBuilder().U32(0).U32(13).Text("go away today"));
    } catch (const std::exception&) {
    }
  });
  const Outcome o = RunProgram(server.Port(), 1, dir.filePath("none.png"));
  script.join();
  EXPECT_NE(o.exitCode, 0);
  // RunProgram returns -1 only for a timeout or an abnormal exit.
  EXPECT_NE(o.exitCode, -1) << "the viewer hung or crashed";
  EXPECT_NE(o.standardError.find("Halvora"), std::string::npos) << o.standardError;
}

}  // namespace
