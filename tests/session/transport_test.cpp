/*
 * Tests the session's byte transport by handing one end of a socketpair, or an accepted TCP
 * socket, to a ClientConnection while the test plays the server on the other end. Reads pass
 * through three sources that must stay in stream order: left-over bytes handed back by a codec
 * reader, a read-ahead buffer filled by single receives, and the socket itself. The tests also pin
 * down how a TLS layer may be switched in, how a closed peer or a failed write ends the session,
 * how the network and zlib buffers grow, and how sessions register with their SessionList.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "core/exceptions.h"
#include "app/session_list.h"
#include "platform/tcp.h"
#include "session/client_connection.h"
#include "session/tls_connection.h"

namespace {

// A session on one end of a socketpair; the test plays the server on the other end.
class TransportTest : public ::testing::Test {
 protected:
  // Only the session's end is given to ClientConnection; TearDown closes the peer end and leaves
  // the other to the session.
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    session = new ClientConnection(&sessions, fds[0]);
    peer = fds[1];
  }
  void TearDown() override {
    delete session;
    if (peer >= 0) ::close(peer);
  }
  // One send must take all n bytes, so a large Send blocks until the session reads enough; the
  // read-ahead test runs it on its own thread for that reason.
  void Send(const void* data, size_t n) {
    ASSERT_EQ(::send(peer, data, n, 0), static_cast<ssize_t>(n));
  }

  // Members are built in declaration order, so options must come before the SessionList
  // constructed from it.
  QRDOptions options;
  SessionList sessions{options};
  ClientConnection* session = nullptr;
  int peer = -1;
};

// Ten left-over bytes 0..9 are queued ahead of "XY" on the socket: a 4-byte read takes 0..3 and
// leaves count 6 at start+4; an 8-byte read takes the remaining 4..9 and then "XY" from the
// socket, after which count is 0 and the position is back at the start.
TEST_F(TransportTest, ReadExactServesLeftOverBytesBeforeTheSocket) {
  Transport& t = session->GetTransport();
  for (int i = 0; i < 10; ++i) t.LeftOverStart()[i] = static_cast<uint8_t>(i);
  t.LeftOverCount() = 10;
  Send("XY", 2);

  uint8_t four[4];
  session->ReadExact(four, 4);
  EXPECT_EQ(std::memcmp(four, "\0\1\2\3", 4), 0);
  EXPECT_EQ(t.LeftOverCount(), 6);
  EXPECT_EQ(t.LeftOverPosition(), t.LeftOverStart() + 4);

  uint8_t eight[8];
  session->ReadExact(eight, 8);
  EXPECT_EQ(std::memcmp(eight, "\4\5\6\7\x8\x9XY", 8), 0);
  EXPECT_EQ(t.LeftOverCount(), 0);
  EXPECT_EQ(t.LeftOverPosition(), t.LeftOverStart());
}

// Small reads are served from what one receive brought in, large ones go straight to the
// caller; whichever path a byte takes (read-ahead, left-over bytes handed back by the codec
// reader, the codec reader's own reads, a peek), the stream comes out in order.
TEST_F(TransportTest, ReadAheadKeepsTheByteOrderAcrossEveryReader) {
  Transport& t = session->GetTransport();
  std::vector<uint8_t> stream(200000);
  // The i/251 term keeps the byte pattern from repeating every 256 bytes, so a byte served out of
  // order would show up in the final comparison.
  for (size_t i = 0; i < stream.size(); ++i) stream[i] = static_cast<uint8_t>(i * 7 + i / 251);
  // 200000 bytes exceed what the socketpair buffers, so the sender must run while the reads below
  // drain it.
  std::thread server([&] { Send(stream.data(), stream.size()); });

  std::vector<uint8_t> got;
  auto take = [&](int n) {
    std::vector<uint8_t> b(static_cast<size_t>(n));
    session->ReadExact(b.data(), n);
    got.insert(got.end(), b.begin(), b.end());
  };
  take(1);
  take(3);
  uint8_t peeked = 0;
  // Peek does not consume: after 1+3 bytes the next byte is stream[4], and the following take(12)
  // must still begin with it.
  ASSERT_EQ(t.Peek(&peeked), 1);
  EXPECT_EQ(peeked, stream[4]);
  take(12);
  // A read larger than kDirectRead takes the direct path to the caller rather than the read-ahead
  // buffer.
  take(Transport::kDirectRead + 5);
  // The codec reader reads on its own and hands back what it read beyond its stream.
  uint8_t block[5000];
  int read = 0;
  // ReadSome may return fewer bytes than asked, so it loops until at least 3000 are in block.
  while (read < 3000) {
    const int r = t.ReadSome(block + read, 5000 - read);
    ASSERT_GT(r, 0);
    read += r;
  }
  // The first 1000 bytes count as the codec's own stream; the other read-1000 bytes are handed
  // back as left-over.
  got.insert(got.end(), block, block + 1000);
  std::memcpy(t.LeftOverStart(), block + 1000, static_cast<size_t>(read - 1000));
  // Position and count are reset together so the next ReadExact or Peek is served from these bytes
  // before the socket.
  t.LeftOverPosition() = t.LeftOverStart();
  t.LeftOverCount() = read - 1000;
  ASSERT_EQ(t.Peek(&peeked), 1);
  EXPECT_EQ(peeked, block[1000]);
  while (got.size() + 9 <= stream.size()) take(9);
  take(static_cast<int>(stream.size() - got.size()));
  server.join();
  EXPECT_TRUE(got == stream);
}

// Every operation fails with -1; the tests only check whether SetTls accepts this object and never
// read through it.
class NoTls : public TlsConnection {
 public:
  int Read(void*, int) override { return -1; }
  int Peek(void*, int) override { return -1; }
  int Write(const void*, int) override { return -1; }
};

// Bytes a plain peer sent ahead of the TLS switch would be read as if they had come through
// TLS: the switch is refused while any are buffered.
TEST_F(TransportTest, PlainBytesReadAheadBeforeTlsAreRefused) {
  Transport& t = session->GetTransport();
  NoTls tls;
  Send("ab", 2);
  uint8_t one;
  session->ReadExact(&one, 1);  // "b" now waits in the read-ahead buffer
  try {
    t.SetTls(&tls);
    FAIL() << "no exception";
  } catch (const WarningException& e) {
    EXPECT_TRUE(e.CloseFlag());
  }
  EXPECT_EQ(t.Tls(), nullptr);
  session->ReadExact(&one, 1);
  EXPECT_EQ(one, 'b');
  t.SetTls(&tls);  // nothing buffered now
  EXPECT_EQ(t.Tls(), &tls);
  // Clears the layer so the transport holds no pointer to the local NoTls once the test returns.
  t.SetTls(nullptr);
}

// Three of the eight bytes arrive before the peer closes; end of stream mid-read gives a
// QuietException, not a warning.
TEST_F(TransportTest, PeerClosingMidMessageIsQuiet) {
  Send("abc", 3);
  ::close(peer);
  peer = -1;
  char buffer[8];
  try {
    session->ReadExact(buffer, 8);
    FAIL() << "no exception";
  } catch (const QuietException& e) {
    EXPECT_EQ(e.Text(), "Connection closed.");
  }
}

// A failed write raises a warning with the close flag set and also stops the session, as Running
// shows afterwards.
TEST_F(TransportTest, WriteAfterPeerWentAwayRaisesWarningWithCloseFlag) {
  ::close(peer);
  peer = -1;
  const std::string big(1 << 20, 'x');
  try {
    session->WriteExact(big.data(), static_cast<int>(big.size()));
    FAIL() << "no exception";
  } catch (const WarningException& e) {
    EXPECT_EQ(e.Text(), "WriteExact: Socket error while writing.");
    EXPECT_TRUE(e.CloseFlag());
  }
  EXPECT_FALSE(session->Running());
}

// The test thread holds the write lock; if a zero-byte WriteExact tried to take it, the async call
// would still be blocked after two seconds.
TEST_F(TransportTest, ZeroByteWriteTakesNoLock) {
  omni_mutex_lock held(session->GetTransport().WriteLock());
  auto done = std::async(std::launch::async, [&] { session->WriteExact("", 0); });
  EXPECT_EQ(done.wait_for(std::chrono::seconds(2)), std::future_status::ready);
}

TEST_F(TransportTest, WritesArriveWhole) {
  session->WriteExact("hello", 5);
  char got[5];
  ASSERT_EQ(::recv(peer, got, 5, MSG_WAITALL), 5);
  EXPECT_EQ(std::memcmp(got, "hello", 5), 0);
}

// The buffer starts at 4096+256=4352; a request of 100 fits and changes nothing, while a request
// equal to the current size still grows it to 4352+256=4608. The zlib buffer starts empty and a
// request of 1000 makes it 1256.
TEST_F(TransportTest, NetworkBufferGrowsToRequestPlus256AndNeverShrinks) {
  EXPECT_EQ(session->NetworkBufferSize(), 4096u + 256);
  session->EnsureNetworkBuffer(100);
  EXPECT_EQ(session->NetworkBufferSize(), 4352u);
  session->EnsureNetworkBuffer(4352);
  EXPECT_EQ(session->NetworkBufferSize(), 4352u + 256);
  EXPECT_EQ(session->ZlibBufferSize(), 0u);
  session->EnsureZlibBuffer(1000);
  EXPECT_EQ(session->ZlibBufferSize(), 1256u);
}

// The zlib buffer is grown first so the check that a refused request leaves the size unchanged
// covers a non-zero size. SIZE_MAX is a request where adding 256 would overflow.
TEST_F(TransportTest, BuffersRefuseToGrowBeyondTheirLimitAndStayAsTheyWere) {
  session->EnsureZlibBuffer(1000);
  const struct {
    const char* name;
    std::function<void()> grow;
    std::function<size_t()> size;
    const char* text;
  } buffers[] = {
      {"network", [&] { session->EnsureNetworkBuffer(CappedBuffer::kMaxBytes + 1); },
       [&] { return session->NetworkBufferSize(); },
       "Insufficient memory to allocate network buffer."},
      {"zlib", [&] { session->EnsureZlibBuffer(SIZE_MAX); },
       [&] { return session->ZlibBufferSize(); }, "Insufficient memory to allocate zlib buffer."},
  };
  for (const auto& b : buffers) {
    SCOPED_TRACE(b.name);
    const size_t before = b.size();
    try {
      b.grow();
      ADD_FAILURE() << "the buffer grew beyond its limit";
    } catch (const ErrorException& e) {
      EXPECT_EQ(e.Text(), b.text);
    }
    EXPECT_EQ(b.size(), before);
  }
}

// After the first Close a new socketpair may be given the same descriptor number; the send on
// reused[0] succeeding shows the second Close left it open. MSG_NOSIGNAL keeps a failing send from
// raising SIGPIPE.
TEST_F(TransportTest, CloseTwiceClosesTheSocketOnce) {
  const int fd = session->Socket();
  session->Close();
  EXPECT_EQ(session->Socket(), -1);
  EXPECT_TRUE(session->Killed());
  // A new descriptor may reuse the number; the second Close must not touch it.
  int reused[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, reused), 0);
  session->Close();
  EXPECT_EQ(::send(reused[0], "x", 1, MSG_NOSIGNAL), 1);
  ::close(reused[0]);
  ::close(reused[1]);
  (void)fd;
}

// A Unix-domain peer has no address, so Host is "(unknown)" and Port is 0; a TCP peer reports the
// address and port seen from the client's side.
TEST(ClientConnectionTest, AcceptedSocketNamesItsPeerOrUnknown) {
  QRDOptions options;
  SessionList sessions(options);
  {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    ClientConnection unixPeer(&sessions, fds[0]);
    EXPECT_STREQ(unixPeer.Host(), "(unknown)");
    EXPECT_EQ(unixPeer.Port(), 0);
    ::close(fds[1]);
  }
  std::string error;
  // Port 0 lets the system choose a free port, which getsockname then reports.
  const int listener = platform::ListenTcp(0, true, &error);
  ASSERT_GE(listener, 0) << error;
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  const int client = platform::ConnectTcp("127.0.0.1", ntohs(addr.sin_port), 2000, &error);
  ASSERT_GE(client, 0) << error;
  const int accepted = ::accept(listener, nullptr, nullptr);
  sockaddr_in local{};
  len = sizeof local;
  ::getsockname(client, reinterpret_cast<sockaddr*>(&local), &len);
  ClientConnection tcpPeer(&sessions, accepted);
  EXPECT_STREQ(tcpPeer.Host(), "127.0.0.1");
  EXPECT_EQ(tcpPeer.Port(), ntohs(local.sin_port));
  // The Unix-domain session was destroyed at the end of its block, so only tcpPeer is still
  // registered.
  EXPECT_EQ(sessions.Count(), 1);
  ::close(client);
  ::close(listener);
}

// Constructing with a host and port registers the session and gives it the list's options;
// deleting it removes it from the count.
TEST(ClientConnectionTest, SessionsRegisterAndDeregisterWithTheApplication) {
  QRDOptions options;
  options.userName = "bob";
  SessionList sessions(options);
  auto* session = new ClientConnection(&sessions, "render1", 5901);
  EXPECT_EQ(sessions.Count(), 1);
  EXPECT_EQ(session->Options().userName, "bob");
  EXPECT_STREQ(session->Host(), "render1");
  delete session;
  EXPECT_EQ(sessions.Count(), 0);
}

// Half the memory in MiB, capped at 256: 600 MiB gives 300, capped to 256; 300 gives 150; 1 MiB
// gives 0 since half a MiB rounds down; UINT64_MAX is capped without overflowing.
TEST(ClientConnectionTest, CacheBudgetIsHalfTheMemoryUpTo256MiB) {
  const uint64_t MiB = 1048576;
  EXPECT_EQ(ClientConnection::CacheBudgetMiB(600 * MiB), 256);
  EXPECT_EQ(ClientConnection::CacheBudgetMiB(512 * MiB), 256);
  EXPECT_EQ(ClientConnection::CacheBudgetMiB(300 * MiB), 150);
  EXPECT_EQ(ClientConnection::CacheBudgetMiB(1 * MiB), 0);
  EXPECT_EQ(ClientConnection::CacheBudgetMiB(UINT64_MAX), 256);
}

}  // namespace
