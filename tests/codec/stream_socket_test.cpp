// Socket sources and sink over real sockets: the session source's hand-off of bytes beyond the
// stream, connections that end or fail, cancellation, and the TLS read and write hooks.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "codec_support/streams.h"

using quarlin_test::Content;
using quarlin_test::encode;
using quarlin_test::Image;
using quarlin_test::make_image;
using quarlin_test::StreamWriter;

namespace {

// Connected pair of AF_UNIX stream sockets; if socketpair fails both ends stay -1, and the
// destructor closes only ends still open.
struct SocketPair {
  int reader = -1, writer = -1;
  SocketPair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0) {
      reader = fds[0];
      writer = fds[1];
    }
  }
  ~SocketPair() {
    if (reader >= 0) ::close(reader);
    if (writer >= 0) ::close(writer);
  }
  // Marks the writer closed so the destructor does not close the descriptor again; the reader then
  // sees end of stream once it has read what was already sent.
  void close_writer() {
    ::close(writer);
    writer = -1;
  }
};

// Loops because send may take fewer bytes than asked; it stops silently on an error or a zero
// return, and MSG_NOSIGNAL turns a vanished peer into an error instead of SIGPIPE.
void write_all(int fd, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += size_t(n);
  }
}

// Predictable filler whose value at i is (i * 7 + 1) mod 256, giving 1, 8, 15, …, so a byte lost
// or shifted changes the comparison.
std::vector<uint8_t> tail_bytes(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 7 + 1);
  return v;
}

// The session's side: a left-over buffer of 64 KiB shared with a session socket source.
struct Session {
  // pos and count describe the unread bytes inside leftover; the source gets their addresses, so
  // after a decode the test reads back what the source left there.
  std::vector<uint8_t> leftover = std::vector<uint8_t>(65536);
  uint8_t* pos = leftover.data();
  int count = 0;
  quarlin_ctx* ctx = quarlin_new_context(0);
  quarlin_source* source;
  // The session source is given a 131072-byte buffer of its own, separate from the 64 KiB
  // left-over buffer.
  explicit Session(int fd) {
    source =
        quarlin_session_socket_source_new(131072, fd, leftover.data(), &pos, int(leftover.size()),
                                          &count, nullptr, nullptr, nullptr, nullptr);
    ctx->source = source;
  }
  // The source is freed before the context that points at it through ctx->source.
  ~Session() {
    quarlin_socket_source_free(source);
    quarlin_free_context(ctx);
  }
  // Width, height and depth reported by the decoder are discarded; a previous frame is passed only
  // when given.
  int decode(std::vector<uint8_t>& out, const Image* previous = nullptr) {
    int w, h, bpp;
    return quarlin_decode(ctx, previous ? previous->bytes.data() : nullptr,
                          previous ? previous->width : 0, previous ? previous->height : 0,
                          previous ? previous->bytes_per_line : 0, out.data(), out.size(), &w, &h,
                          &bpp);
  }
  // Copies the count bytes starting at pos, the bytes the next reader of the connection would see.
  std::vector<uint8_t> unread() const { return std::vector<uint8_t>(pos, pos + count); }
};

// The 500 trailing bytes arrive in the same write as the stream, so the source may read them into
// its own buffer; the test needs them handed back at the very start of leftover.
TEST(SessionSourceTest, BytesBeyondTheEndMarkerReturnToTheLeftOverBuffer) {
  SocketPair pair;
  const Image image = make_image(Content::screen, 40, 30, 32);
  auto stream = encode(0, image).stream;
  const auto following = tail_bytes(500);
  stream.insert(stream.end(), following.begin(), following.end());
  write_all(pair.writer, stream);

  Session session(pair.reader);
  std::vector<uint8_t> out(40 * 30 * 4);
  ASSERT_EQ(session.decode(out), QUARLIN_OK);
  EXPECT_EQ(out, image.packed());
  EXPECT_EQ(session.count, 500);
  EXPECT_EQ(session.pos, session.leftover.data());
  EXPECT_EQ(session.unread(), following);
}

// Starting the unread bytes at offset 17 shows the source reads from pos rather than from the
// start of leftover.
TEST(SessionSourceTest, LeftOverBytesComeBeforeTheSocket) {
  SocketPair pair;
  const Image first = make_image(Content::medical, 30, 30, 16);
  const Image second = make_image(Content::random, 25, 20, 32);
  auto s1 = encode(0, first).stream;
  auto s2 = encode(0, second).stream;
  // The session had already read the first stream and 100 bytes of the second.
  Session session(pair.reader);
  std::vector<uint8_t> ahead = s1;
  ahead.insert(ahead.end(), s2.begin(), s2.begin() + 100);
  std::memcpy(session.leftover.data() + 17, ahead.data(), ahead.size());
  session.pos = session.leftover.data() + 17;
  session.count = int(ahead.size());
  write_all(pair.writer, std::vector<uint8_t>(s2.begin() + 100, s2.end()));

  std::vector<uint8_t> out1(30 * 30 * 2), out2(25 * 20 * 4);
  ASSERT_EQ(session.decode(out1), QUARLIN_OK);
  EXPECT_EQ(out1, first.packed());
  // The first decode takes exactly s1, so the 100 bytes of s2 remain in leftover.
  EXPECT_EQ(session.count, 100);
  ASSERT_EQ(session.decode(out2), QUARLIN_OK);
  EXPECT_EQ(out2, second.packed());
  // The second decode uses the 100 left-over bytes and then the socket, leaving nothing and pos
  // reset to the buffer start.
  EXPECT_EQ(session.count, 0);
  EXPECT_EQ(session.pos, session.leftover.data());
}

TEST(SessionSourceTest, LongStreamFromAWriterThreadStaysInStep) {
  SocketPair pair;
  const Image image = make_image(Content::screen, 300, 200, 32, 5);
  const Image next = make_image(Content::gradient, 50, 50, 16);
  auto stream = encode(0, image).stream;
  const auto second = encode(0, next).stream;
  stream.insert(stream.end(), second.begin(), second.end());
  // A separate writer is needed because the socket buffer need not hold the whole 240,000-byte
  // image stream, so a single write before decoding could block; pieces of 7919 bytes fall across
  // chunk and stream boundaries.
  std::thread writer([&] {
    // Trickle the streams in pieces that straddle chunk and stream boundaries.
    for (size_t pos = 0; pos < stream.size(); pos += 7919)
      write_all(pair.writer,
                std::vector<uint8_t>(stream.begin() + long(pos),
                                     stream.begin() + long(std::min(stream.size(), pos + 7919))));
  });
  // Decoding blocks on the socket until the writer has supplied enough bytes.
  Session session(pair.reader);
  std::vector<uint8_t> out(300 * 200 * 4), out2(50 * 50 * 2);
  EXPECT_EQ(session.decode(out), QUARLIN_OK);
  EXPECT_EQ(session.decode(out2), QUARLIN_OK);
  writer.join();
  EXPECT_EQ(out, image.packed());
  EXPECT_EQ(out2, next.packed());
}

TEST(SessionSourceTest, FailedDecodeInsideThePayloadStillReadsThroughItsEnd) {
  SocketPair pair;
  // Tile size 0 is refused inside the payload; the framed source's termination reads the
  // chunks through the end marker, so the following message is intact.
  auto stream = StreamWriter()
                    .header_v2(0, 8, 8, 32)
                    .tile(0)
                    .chunk(tail_bytes(256))
                    .chunk(tail_bytes(3))
                    .end_marker()
                    .data();
  // The next message must come out of unread() whole after the refused decode.
  const std::vector<uint8_t> next_message = {0, 0, 0, 1, 0, 9};
  stream.insert(stream.end(), next_message.begin(), next_message.end());
  write_all(pair.writer, stream);
  Session session(pair.reader);
  std::vector<uint8_t> out(8 * 8 * 4);
  // Tile size 0 is refused, yet the session must still have consumed the chunks and end marker.
  EXPECT_EQ(session.decode(out), QUARLIN_ILLEGAL_DATA);
  EXPECT_EQ(session.unread(), next_message);
}

TEST(SessionSourceTest, WrongPreviousFrameIsPassedOverOnRequest) {
  SocketPair pair;
  auto stream = StreamWriter()
                    .header_v2(0x100, 101, 5, 32)
                    .tile(101)
                    .chunk(tail_bytes(900))
                    .end_marker()
                    .data();
  const std::vector<uint8_t> next_message = {4, 3, 2, 1};
  stream.insert(stream.end(), next_message.begin(), next_message.end());
  write_all(pair.writer, stream);
  Session session(pair.reader);
  // The stream is 101 pixels wide and the previous frame 100, so the decode is refused before the
  // payload; quarlin_skip_payload then reads through the end marker.
  const Image previous(100, 5, 32);
  std::vector<uint8_t> out(101 * 5 * 4);
  EXPECT_EQ(session.decode(out, &previous), QUARLIN_PREVIOUS_SIZE_MISMATCH);
  EXPECT_EQ(quarlin_skip_payload(session.ctx), QUARLIN_OK);
  EXPECT_EQ(session.unread(), next_message);
}

TEST(SessionSourceTest, ConnectionEndingMidStreamIsInputEnded) {
  SocketPair pair;
  const auto stream = encode(0, make_image(Content::random, 20, 20, 32)).stream;
  // A raw 20x20 32-bit image needs 1600 pixel bytes, so 900 bytes end inside the stream before the
  // writer closes.
  write_all(pair.writer, std::vector<uint8_t>(stream.begin(), stream.begin() + 900));
  pair.close_writer();
  Session session(pair.reader);
  std::vector<uint8_t> out(20 * 20 * 4);
  EXPECT_EQ(session.decode(out), QUARLIN_INPUT_ENDED);
}

TEST(SessionSourceTest, ClosedSocketIsTransferCancelled) {
  SocketPair pair;
  Session session(pair.reader);
  // A descriptor of -1 on the source is reported as cancellation, with the "fd < 0" report.
  quarlin_socket_source_set_fd(session.source, -1);
  std::vector<uint8_t> out(64);
  quarlin_test::CapturedReports reports;
  EXPECT_EQ(session.decode(out), QUARLIN_TRANSFER_CANCELLED);
  EXPECT_TRUE(reports.contains("quarlin: error: fd < 0"));
}

TEST(SessionSourceTest, ReadErrorIsReadFailed) {
  Session session(-1);
  // A read on a descriptor number that is not open fails, which must be reported as a read failure
  // rather than cancellation.
  quarlin_socket_source_set_fd(session.source, 1000000);  // not an open descriptor
  std::vector<uint8_t> out(64);
  EXPECT_EQ(session.decode(out), QUARLIN_READ_FAILED);
}

// ---- socket sink ----

struct Sink {
  quarlin_ctx* ctx = quarlin_new_context(0);
  quarlin_destination* sink;
  Sink(int capacity, int fd, quarlin_idle_fn idle = nullptr, void* user = nullptr,
       void* tls = nullptr, quarlin_tls_write_fn tls_write = nullptr) {
    // The sink owns the capacity-sized buffer; the idle, user and TLS arguments are optional and
    // default to none.
    sink = quarlin_socket_destination_new(capacity, fd, idle, user, tls, tls_write);
    ctx->destination = sink;
  }
  ~Sink() {
    quarlin_socket_destination_free(sink);
    quarlin_free_context(ctx);
  }
  // Codec 0 is used for every encode through the sink.
  int encode(const Image& image) {
    return quarlin_encode_simple(ctx, 0, image.bytes.data(), image.width, image.height,
                                 image.bytes_per_line, image.bpp);
  }
};

TEST(SocketSinkTest, SmallSinkBufferSendsManyChunksThatDecodeAsOne) {
  SocketPair pair;
  const Image image = make_image(Content::medical, 120, 90, 32, 3, 4);
  int encoded = -1;
  int32_t sent = 0;
  // Encoding runs on its own thread because the 43,200 pixel bytes exceed what a socketpair
  // buffers, so sending and receiving must overlap.
  std::thread server([&] {
    Sink sink(1000, pair.writer);
    encoded = sink.encode(image);
    // total_out is read after the encode returns and compared only after join.
    sent = sink.sink->total_out;
  });
  quarlin_ctx* ctx = quarlin_new_context(0);
  quarlin_source* src = quarlin_socket_source_new(4096, pair.reader, nullptr, nullptr);
  ctx->source = src;
  std::vector<uint8_t> out(120 * 90 * 4);
  int w, h, bpp;
  EXPECT_EQ(quarlin_decode(ctx, nullptr, 0, 0, 0, out.data(), out.size(), &w, &h, &bpp),
            QUARLIN_OK);
  server.join();
  EXPECT_EQ(encoded, QUARLIN_OK);
  EXPECT_EQ(out, image.packed());
  // Header, tile size, 120 * 90 * 4 bytes in chunks of at most 996, empty chunk, end marker.
  const int chunks = (120 * 90 * 4 + 995) / 996;
  // Worked: 120 * 90 * 4 = 43200, and (43200 + 995) / 996 = 44 chunks, so at least 32 + 2 + 43200
  // + 176 + 8 = 43418 bytes.
  EXPECT_GE(sent, 32 + 2 + 120 * 90 * 4 + 4 * chunks + 8);
  // The decoder must have read exactly what the sink sent, neither stopping short nor waiting for
  // more.
  EXPECT_EQ(src->total_in, sent);
  quarlin_socket_source_free(src);
  quarlin_free_context(ctx);
}

// The reading end is closed before encoding, so the sink's sends fail and the encode ends with
// QUARLIN_CLIENT_GONE.
TEST(SocketSinkTest, PeerGoneIsClientGone) {
  SocketPair pair;
  ::close(pair.reader);
  pair.reader = -1;
  Sink sink(4096, pair.writer);
  EXPECT_EQ(sink.encode(make_image(Content::random, 64, 64, 32)), QUARLIN_CLIENT_GONE);
}

// A TCP connection over loopback, which the urgent-byte test needs; port 0 lets the kernel pick,
// and getsockname reads the chosen port back. On any failure server stays -1, which the test
// asserts against.
struct Loopback {
  int client = -1, server = -1;
  Loopback() {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ::close(listener);
      return;
    }
    // connect succeeds before accept because listen queues one pending connection.
    client = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
      server = ::accept(listener, nullptr, nullptr);
    ::close(listener);
  }
  ~Loopback() {
    if (client >= 0) ::close(client);
    if (server >= 0) ::close(server);
  }
};

// The client is non-blocking and the server never reads during the encode, so the 16,000,000 bytes
// of the random image fill the buffers and a send reports would-block; the idle callback then
// returns 0 and is called exactly once.
TEST(SocketSinkTest, IdleCallbackCancelsAStalledSendWithAnUrgentByte) {
  Loopback link;
  ASSERT_GE(link.server, 0);
  ::fcntl(link.client, F_SETFL, ::fcntl(link.client, F_GETFL) | O_NONBLOCK);
  int idle_calls = 0;
  auto idle = [](void* user) -> int {
    ++*static_cast<int*>(user);
    return 0;  // the caller wants to give up
  };
  Sink sink(65536, link.client, idle, &idle_calls);
  const Image big = make_image(Content::random, 2000, 2000, 32);
  quarlin_test::CapturedReports reports;
  EXPECT_EQ(sink.encode(big), QUARLIN_TRANSFER_CANCELLED);
  EXPECT_EQ(idle_calls, 1);
  EXPECT_TRUE(reports.contains("quarlin: debug: would block"));
  EXPECT_TRUE(reports.contains("quarlin: debug: send cancel request, total_out="));
  // The peer sees the urgent byte once it has drained the ordinary data before it. It asks
  // for the byte after every read instead of watching for the mark: a read that starts
  // exactly at the mark steps over it, and the byte is still there to be asked for.
  std::vector<uint8_t> drain(1 << 16);
  bool urgent = false;
  // Gives up after 50 consecutive polls of 100 ms with nothing readable, about five seconds of
  // silence.
  for (int quiet_polls = 0; !urgent && quiet_polls < 50;) {
    uint8_t b = 0xFF;
    // The cancel request must be a single urgent byte of value 0.
    if (::recv(link.server, &b, 1, MSG_OOB | MSG_DONTWAIT) == 1) {
      urgent = b == 0;
      break;
    }
    pollfd p{link.server, POLLIN | POLLPRI, 0};
    if (::poll(&p, 1, 100) <= 0) {
      ++quiet_polls;
      continue;
    }
    quiet_polls = 0;
    // A zero-byte read means the sink closed the connection, so no urgent byte can follow.
    if (::recv(link.server, drain.data(), drain.size(), MSG_DONTWAIT) == 0) break;
  }
  EXPECT_TRUE(urgent);
}

// A TLS layer that hands over data in small pieces and often asks to be called again.
struct Trickle {
  int fd;
  int calls = 0;
};

int trickle_read(void* tls, void* buffer, int length, int* would_block) {
  auto* t = static_cast<Trickle*>(tls);
  if (++t->calls % 3 == 0) {
    *would_block = 1;
    return -1;
  }
  // recv's result, including 0 at end of stream or -1 on error, is returned without setting
  // would_block.
  const ssize_t n = ::recv(t->fd, buffer, size_t(std::min(length, 7)), 0);
  return int(n);
}

int trickle_write(void* tls, const void* buffer, int length, int* would_block) {
  auto* t = static_cast<Trickle*>(tls);
  if (++t->calls % 3 == 0) {
    *would_block = 1;
    return -1;
  }
  return int(::send(t->fd, buffer, size_t(std::min(length, 5)), MSG_NOSIGNAL));
}

// A 512-byte sink and a 64-byte source with these hooks force many small, interrupted reads and
// writes.
TEST(SocketSinkTest, TlsHooksCarryTheStreamBothWays) {
  SocketPair pair;
  const Image image = make_image(Content::screen, 33, 21, 16);
  Trickle writer_side{pair.writer}, reader_side{pair.reader};
  int encoded = -1;
  std::thread server([&] {
    Sink sink(512, pair.writer, nullptr, nullptr, &writer_side, trickle_write);
    encoded = sink.encode(image);
  });
  quarlin_ctx* ctx = quarlin_new_context(0);
  quarlin_source* src = quarlin_socket_source_new(64, pair.reader, &reader_side, trickle_read);
  ctx->source = src;
  std::vector<uint8_t> out(33 * 21 * 2);
  int w, h, bpp;
  EXPECT_EQ(quarlin_decode(ctx, nullptr, 0, 0, 0, out.data(), out.size(), &w, &h, &bpp),
            QUARLIN_OK);
  server.join();
  EXPECT_EQ(encoded, QUARLIN_OK);
  // The decoded image must match the source image even though every byte passed through the
  // trickling hooks.
  EXPECT_EQ(out, image.packed());
  quarlin_socket_source_free(src);
  quarlin_free_context(ctx);
}

}  // namespace
