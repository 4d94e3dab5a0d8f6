// How much the session's update path costs on top of moving the same bytes: a scripted
// server streams paced FramebufferUpdates of one Raw rectangle each over loopback TCP to a
// real session (update thread, Raw decoder, region-updated message, next request after the
// acknowledgement), side by side with a plain reader that receives the same bytes and copies
// them into a buffer, with the same request round trip per update.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "display/decoders.h"
#include "session/client_connection.h"
#include "session/headless_window.h"
#include "support/session_harness.h"

using namespace rfbtest;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kSide = 256;
constexpr int kUpdates = 300;
constexpr int kRounds = 3;

std::vector<uint8_t> UpdateMessage() {
  std::vector<uint8_t> pixels(static_cast<size_t>(kSide) * kSide * 4);
  for (size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
  return WireBuilder().UpdateHeader(1).RectHeader(0, 0, kSide, kSide, 0).Bytes(pixels).Data();
}

double SessionSeconds(const std::vector<uint8_t>& update) {
  QRDOptions options;
  for (bool& e : options.useEncoding) e = false;
  options.useEncoding[0] = true;
  options.preferredEncoding = 0;
  options.cursorShape = false;
  SessionHarness h(options);
  HandshakeScript script;
  script.width = kSide;
  script.height = kSide;
  h.Start(script);
  HeadlessWindow& window = h.Window();
  const auto start = Clock::now();
  std::thread server([&] {
    for (int i = 0; i < kUpdates; ++i) {
      h.Peer().Send(update);
      h.Peer().ReadClientMessage();  // the request that follows the paint
    }
  });
  for (int i = 0; i < kUpdates; ++i)
    if (!window.AcknowledgeRegionUpdated(10000)) {
      std::fprintf(stderr, "session stopped after %d updates\n", i);
      break;
    }
  server.join();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The same bytes and round trips without the session: recv into a buffer, memcpy the pixels
// into a framebuffer-sized block, answer with a 10-byte request.
double PlainSeconds(const std::vector<uint8_t>& update) {
  int fds[2];
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(listener, 1);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length);
  fds[0] = ::socket(AF_INET, SOCK_STREAM, 0);
  ::connect(fds[0], reinterpret_cast<sockaddr*>(&a), sizeof a);
  fds[1] = ::accept(listener, nullptr, nullptr);
  ::close(listener);
  const int one = 1, receiveBuffer = 524288;
  for (int fd : fds) ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ::setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);

  auto readExact = [](int fd, uint8_t* p, size_t n) {
    while (n > 0) {
      const ssize_t r = ::recv(fd, p, n, 0);
      if (r <= 0) return false;
      p += r;
      n -= static_cast<size_t>(r);
    }
    return true;
  };
  std::vector<uint8_t> received(update.size());
  std::vector<uint8_t> framebuffer(static_cast<size_t>(kSide) * kSide * 4);
  const auto start = Clock::now();
  std::thread server([&] {
    uint8_t request[10];
    for (int i = 0; i < kUpdates; ++i) {
      ::send(fds[1], update.data(), update.size(), MSG_NOSIGNAL);
      readExact(fds[1], request, sizeof request);
    }
  });
  const uint8_t request[10] = {3, 1};
  for (int i = 0; i < kUpdates; ++i) {
    if (!readExact(fds[0], received.data(), received.size())) break;
    std::memcpy(framebuffer.data(), received.data() + 16, framebuffer.size());
    ::send(fds[0], request, sizeof request, MSG_NOSIGNAL);
  }
  server.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  ::close(fds[0]);
  ::close(fds[1]);
  return seconds;
}

}  // namespace

int main() {
  RegisterDisplayDecoders();
  const std::vector<uint8_t> update = UpdateMessage();
  const double megapixels = double(kSide) * kSide * kUpdates / 1e6;
  std::printf("%d paced updates of one %dx%d Raw rectangle at 32 bpp (%.1f MB) over loopback\n",
              kUpdates, kSide, kSide, update.size() * kUpdates / 1e6);
  std::printf("%-7s %14s %14s %8s\n", "round", "session Mpx/s", "plain Mpx/s", "ratio");
  for (int round = 1; round <= kRounds; ++round) {
    const double session = SessionSeconds(update);
    const double plain = PlainSeconds(update);
    std::printf("%-7d %14.1f %14.1f %8.2f\n", round, megapixels / session, megapixels / plain,
                plain / session);
  }
  std::printf("ratio = session speed / plain socket-and-memcpy speed (1.00 = no overhead)\n");
  return 0;
}
