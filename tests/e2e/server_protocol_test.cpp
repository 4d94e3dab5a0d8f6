// The render server against a scripted client on a raw socket: a faulty or hostile message
// ends that session with a reason, never the server, and the next client is served.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/process.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Owns one render server with a 64x48 Raw screen in its own temporary folder, for the lifetime of
// a test. The server is stopped with SIGTERM on destruction and killed if it outlives 10 seconds.
class ServerProcess {
 public:
  ServerProcess() {
    char pattern[] = "/tmp/halvora-e2e-protocol-XXXXXX";
    // mkdtemp fills in pattern itself, so the created path is read back from pattern.
    dir_ = ::mkdtemp(pattern) ? pattern : "/tmp";
    pid_ = e2e::Spawn({HALVORA_SERVER_BINARY, "--port", "0", "--port-file", dir_ + "/port",
                       "--size", "64x48", "--encoding", "raw", "--encode-factor", "1"},
                      dir_ + "/server.out");
    // atoi of the empty string left by a failed wait gives 0, which the test rejects with
    // ASSERT_GT.
    port_ = std::atoi(e2e::WaitForFile(dir_ + "/port", pid_,
                                       std::chrono::steady_clock::now() + std::chrono::seconds(60))
                          .c_str());
  }
  ~ServerProcess() {
    ::kill(pid_, SIGTERM);
    e2e::Wait(pid_, std::chrono::steady_clock::now() + std::chrono::seconds(10));
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  int Port() const { return port_; }
  // waitpid with WNOHANG returns 0 only while the child is still alive; an exited server is reaped
  // here.
  bool Running() const { return ::waitpid(pid_, nullptr, WNOHANG) == 0; }
  std::string Output() const { return e2e::Slurp(dir_ + "/server.out"); }

 private:
  std::string dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

class Client {
 public:
  explicit Client(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // Bounds every recv to 20 seconds, so Receive returns short and Closed returns false instead
    // of blocking when the server goes quiet.
    timeval timeout{20, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Client() { ::close(fd_); }
  bool Connected() const { return connected_; }
  // MSG_NOSIGNAL turns a send to a closed peer into an error instead of SIGPIPE. The ASSERT
  // returns only from Send, not from the test.
  void Send(const Bytes& b) {
    ASSERT_EQ(::send(fd_, b.data(), b.size(), MSG_NOSIGNAL), ssize_t(b.size()));
  }
  void Send(const std::string& s) { Send(Bytes(s.begin(), s.end())); }
  // Returns fewer than n bytes on close, timeout or error; callers check the size.
  Bytes Receive(size_t n) {
    Bytes b(n);
    size_t got = 0;
    while (got < n) {
      const ssize_t r = ::recv(fd_, b.data() + got, n - got, 0);
      if (r <= 0) break;
      got += size_t(r);
    }
    b.resize(got);
    return b;
  }
  // True when the server closed the connection (and did not just go quiet).
  bool Closed() {
    // Any bytes still sent are read and discarded until EOF. A reset also counts as closed, while
    // a timeout does not.
    uint8_t byte;
    for (;;) {
      const ssize_t r = ::recv(fd_, &byte, 1, 0);
      if (r == 0) return true;
      if (r < 0) return errno == ECONNRESET;
    }
  }
  void Handshake() {
    ASSERT_EQ(Receive(12), Bytes({'R', 'F', 'B', ' ', '0', '0', '3', '.', '0', '4', '2', '\n'}));
    Send("RFB 003.042\n");
    ASSERT_EQ(Receive(4), Bytes({0, 0, 0, 1}));  // no authentication
    Send(Bytes{1});
    const Bytes init = Receive(24);
    ASSERT_EQ(init.size(), 24u);
    // The name length is big-endian in the last 4 of the 24 init bytes; the name is read and
    // discarded.
    const uint32_t nameLength =
        (uint32_t(init[20]) << 24) | (init[21] << 16) | (init[22] << 8) | init[23];
    ASSERT_EQ(Receive(nameLength).size(), nameLength);
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// A SetPixelFormat message with depth 24, 8-bit channels at shifts 16, 8 and 0, and the given bits
// per pixel and true-colour flag.
Bytes PixelFormatMessage(uint8_t bpp, uint8_t trueColour) {
  return {0, 0, 0, 0, bpp, 24, 0, trueColour, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0};
}

TEST(ServerProtocolTest, FaultyMessagesEndOnlyTheirSession) {
  ServerProcess server;
  ASSERT_GT(server.Port(), 0) << server.Output();
  const struct {
    const char* name;
    Bytes message;
    const char* reason;
  } cases[] = {
      {"unknown message type", {99, 0, 0, 0}, "unknown client message type 99"},
      {"24 bits per pixel", PixelFormatMessage(24, 1), "pixel format"},
      {"colour map format", PixelFormatMessage(32, 0), "pixel format"},
      {"cut text of 4 GiB", {6, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, "cut text too long"},
      {"application message of 2 GiB",
       {254, 3, 2, 0, 0x7F, 0xFF, 0xFF, 0xFF},
       "application message too long"},
  };
  // Each case gets a fresh connection after a clean handshake, so only its one bad message can
  // cause the close.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Client client(server.Port());
    ASSERT_TRUE(client.Connected());
    client.Handshake();
    client.Send(c.message);
    EXPECT_TRUE(client.Closed());
  }
  {
    // Sends a version line that is not RFB, which the server must log with "version line is not
    // RFB".
    Client garbled(server.Port());
    garbled.Receive(12);
    garbled.Send("HELLO WORLD\n");
    EXPECT_TRUE(garbled.Closed());
  }
  // The server is still there and serves a well-behaved client: a full update of Raw pixels.
  Client client(server.Port());
  client.Handshake();
  // SetEncodings with a single encoding, 0 (Raw).
  client.Send(Bytes{2, 0, 0, 1, 0, 0, 0, 0});
  // A non-incremental update request for the whole 64x48 screen.
  client.Send(Bytes{3, 0, 0, 0, 0, 0, 0, 64, 0, 48});
  const Bytes header = client.Receive(4);
  ASSERT_EQ(header.size(), 4u);
  EXPECT_EQ(header[0], 0);
  // The rectangle count is big-endian in bytes 2 and 3 of the update header.
  EXPECT_GE((header[2] << 8) | header[3], 1);
  EXPECT_TRUE(server.Running());
  const std::string output = server.Output();
  // Checked after every session has ended, since each reason must be in the server's own output.
  for (const auto& c : cases)
    EXPECT_NE(output.find(c.reason), std::string::npos) << c.reason << "\n" << output;
  EXPECT_NE(output.find("version line is not RFB"), std::string::npos) << output;
}

}  // namespace
