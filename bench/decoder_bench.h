// What the rectangle-decoder benchmarks share: screen content from the benchmark images, a
// session fed through a socketpair by a writer thread (the decoders read the transport as in
// a live session), an update stream recorder and best-of timing.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/session_list.h"
#include "bench/cpu_timer.h"
#include "codec_support/image_files.h"
#include "display/decoders.h"
#include "session/client_connection.h"
#include "session/rectangle_decoder.h"

namespace decoder_bench {

// x8r8g8b8 pixels of a screen, row after row.
struct Screen {
  std::string name;
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
  uint32_t At(int x, int y) const { return pixels[size_t(y) * width + x]; }
};

inline Screen LoadScreen(const std::string& file) {
  Screen s;
  s.name = file;
  const auto image = quarlin_test::load_image_file(
      std::string(quarlin_test::default_image_folder()) + "/" + file, 32);
  if (image.width == 0) {
    std::fprintf(stderr, "cannot read %s\n", file.c_str());
    std::exit(2);
  }
  s.width = image.width;
  s.height = image.height;
  s.pixels.resize(size_t(s.width) * s.height);
  for (int y = 0; y < s.height; ++y)
    std::memcpy(&s.pixels[size_t(y) * s.width], image.row(y), size_t(s.width) * 4);
  return s;
}

// A recorded update: rectangle headers with their bodies, as the server sent them.
struct Stream {
  std::vector<uint8_t> bytes;
  std::vector<size_t> starts;  // where each rectangle begins
  int rectangles = 0;
  uint64_t pixels = 0;
  void U8(uint8_t v) { bytes.push_back(v); }
  void U16(uint16_t v) { U8(uint8_t(v >> 8)), U8(uint8_t(v)); }
  void U32(uint32_t v) { U16(uint16_t(v >> 16)), U16(uint16_t(v)); }
  void Pixel(uint32_t v, int bytesPerPixel) {
    for (int i = 0; i < bytesPerPixel; ++i) U8(uint8_t(v >> (8 * i)));
  }
  void Bytes(const void* p, size_t n) {
    bytes.insert(bytes.end(), (const uint8_t*)p, (const uint8_t*)p + n);
  }
  // Where rectangle i begins; for i == rectangles, the stream's end.
  size_t Start(int i) const { return i < rectangles ? starts[size_t(i)] : bytes.size(); }
  void Header(int x, int y, int w, int h, int32_t encoding) {
    starts.push_back(bytes.size());
    U16(uint16_t(x)), U16(uint16_t(y)), U16(uint16_t(w)), U16(uint16_t(h)), U32(uint32_t(encoding));
    ++rectangles;
    pixels += uint64_t(w) * h;
  }
};

// CPU time of this thread for the work: time spent waiting for a processor on a shared machine
// would otherwise count against whichever side was running.
inline double Timed(const std::function<void()>& work) {
  const double start = bench::thread_seconds();
  work();
  return bench::thread_seconds() - start;
}

// A session with a framebuffer of the screen's size; the test server's end writes streams.
class Bench {
 public:
  Bench(int width, int height, const PixelFormat& format) {
    RegisterClassicDecoders();
    RegisterZlibDecoders();
    RegisterTightDecoder();
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::exit(2);
    int big = 4 << 20;
    ::setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    session_ = new ClientConnection(&sessions_, fds[0]);
    peer_ = fds[1];
    Framebuffer& framebuffer = session_->GetFramebuffer();
    framebuffer.Create(width, height, format);
    // A session's framebuffer lives as long as the session: its pages are in place long before
    // an update comes, so first-touch page faults are no part of decoding.
    framebuffer.FillRect(0, 0, width, height, 0);
    format_ = format;
  }
  ~Bench() {
    delete session_;
    ::close(peer_);
  }
  ClientConnection& Session() { return *session_; }

  // Seconds the rectangle loop spends keeping the fidelity map for the rectangles of the last
  // Decode, with what their decoders reported: each rectangle recorded under the bitmap lock,
  // as the loop does, on a fresh map.
  double MapSeconds() {
    ClientConnection& s = *session_;
    const Framebuffer& fb = s.GetFramebuffer();
    s.Fidelity().Reset(fb.Width(), fb.Height(), format_.LosesDetail(), 0);
    return Timed([&] {
      uint32_t stamp = 1;
      for (const auto& [rect, fidelity] : decoded_) {
        omni_mutex_lock lock(s.BitmapLock());
        s.Fidelity().Record(rect, fidelity, stamp++);
      }
    });
  }

  // Seconds the decoders took for the whole stream, read header by header as the update loop
  // does. The stream goes into the socket in pieces that its buffer holds whole, before the
  // clock runs, so that the figure is the decoders' and the transport's, not the scheduler's.
  double Decode(const Stream& stream) {
    decoded_.clear();
    decoded_.reserve(size_t(stream.rectangles));
    return SendInPieces(stream, [&](int first, int last, size_t, size_t) {
      for (int i = first; i < last; ++i) DecodeOne();
    });
  }

  // Seconds to receive the same stream from the socket into memory, decoding nothing: what the
  // transport alone costs. `perRectangle` receives each rectangle in calls of its own, as a
  // decoder must (a rectangle's header says where its pixels go); otherwise each call takes as
  // much as the socket holds, which is faster where system calls are dear.
  double ReceiveOnly(const Stream& stream, bool perRectangle) {
    received_.resize(stream.bytes.size(), 1);  // mapped before the first clock runs
    const int fd = session_->GetTransport().Socket();
    const auto receive = [&](size_t from, size_t to) {
      for (size_t got = from; got < to;) {
        const ssize_t k = ::recv(fd, received_.data() + got, to - got, 0);
        if (k <= 0) std::exit(2);
        got += size_t(k);
      }
    };
    return SendInPieces(stream, [&](int first, int last, size_t offset, size_t n) {
      if (!perRectangle) return receive(offset, offset + n);
      for (int i = first; i < last; ++i) receive(stream.Start(i), stream.Start(i + 1));
    });
  }

 private:
  // Writes the stream into the socket in pieces that its buffer holds whole and times read(first
  // rectangle, end rectangle, byte offset, bytes) for each piece once it is there.
  template <class Read>
  double SendInPieces(const Stream& stream, Read&& read) {
    constexpr size_t kPiece = 2 << 20;
    double seconds = 0;
    for (int first = 0; first < stream.rectangles;) {
      int last = first + 1;
      const size_t offset = stream.Start(first);
      while (last < stream.rectangles && stream.Start(last + 1) - offset <= kPiece) ++last;
      const uint8_t* p = stream.bytes.data() + offset;
      const size_t n = stream.Start(last) - offset;
      std::thread writer([&] {
        for (size_t sent = 0; sent < n;) {
          const ssize_t k = ::send(peer_, p + sent, n - sent, 0);
          if (k <= 0) return;
          sent += size_t(k);
        }
      });
      // A rectangle larger than the socket's buffer needs its reader at the same time.
      if (n <= kPiece) writer.join();
      seconds += Timed([&] { read(first, last, offset, n); });
      if (writer.joinable()) writer.join();
      first = last;
    }
    return seconds;
  }

  void DecodeOne() {
    uint8_t h[12];
    session_->ReadExact(h, 12);
    const RectangleHeader rect{h[0] << 8 | h[1], h[2] << 8 | h[3], h[4] << 8 | h[5],
                               h[6] << 8 | h[7],
                               int32_t(uint32_t(h[8]) << 24 | h[9] << 16 | h[10] << 8 | h[11])};
    decoded_.emplace_back(rect, FindRectangleDecoder(rect.encoding)(*session_, rect));
  }

  QRDOptions options_;
  SessionList sessions_{options_};
  ClientConnection* session_ = nullptr;
  int peer_ = -1;
  PixelFormat format_;
  std::vector<std::pair<RectangleHeader, RectangleFidelity>> decoded_;
  std::vector<uint8_t> received_;
};

// The best of several runs, in seconds.
inline double Best(int runs, const std::function<double()>& run) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) best = std::min(best, run());
  return best;
}

// The best of several runs of each, taken in turns so that both see the same load on a
// shared machine.
struct Pair {
  double ours = 1e30, theirs = 1e30;
};
inline Pair BestInTurns(int runs, const std::function<double()>& ours,
                        const std::function<double()>& theirs) {
  Pair best;
  for (int i = 0; i < runs; ++i) {
    best.ours = std::min(best.ours, ours());
    best.theirs = std::min(best.theirs, theirs());
  }
  return best;
}

inline void PrintRow(const char* what, const std::string& content, uint64_t pixels, double ours,
                     const char* reference, double theirs) {
  const double a = pixels / ours / 1e6, b = pixels / theirs / 1e6;
  std::printf(
      "%-18s %-26s %9.1f Mpx/s   %-16s %9.1f Mpx/s   ratio %.2f   decoder's own share %4.1f %%\n",
      what, content.c_str(), a, reference, b, a / b, 100.0 * std::max(0.0, ours - theirs) / ours);
}

// The stream's bytes only received from the socket, nothing decoded, against the same memcpy:
// the ceiling for any decoder that reads the socket (best of several runs).
inline void PrintReceiveCeiling(Bench& bench, const Stream& stream, double memcpySeconds) {
  const double perRectangle = Best(7, [&] { return bench.ReceiveOnly(stream, true); });
  const double whole = Best(7, [&] { return bench.ReceiveOnly(stream, false); });
  std::printf(
      "%-18s %-26s %9.1f Mpx/s   socket receive of the same bytes alone: ratio %.2f in calls of "
      "a rectangle each, %.2f in calls of up to 2 MB\n",
      "", "", stream.pixels / perRectangle / 1e6, memcpySeconds / perRectangle,
      memcpySeconds / whole);
}

// What keeping the fidelity map adds to decoding a stream: the map's time beside the
// decoders' time for the same rectangles.
inline void PrintMapLine(double mapSeconds, double decodeSeconds, int rectangles) {
  std::printf("%-18s %-26s fidelity map %.4f ms for %d rectangles: %.3f %% of decoding\n", "", "",
              mapSeconds * 1e3, rectangles, 100.0 * mapSeconds / decodeSeconds);
}

// The same for a stream that decodes again on the same session (best of several runs of each).
inline void PrintMapShare(Bench& bench, const Stream& stream) {
  const double decode = Best(5, [&] { return bench.Decode(stream); });
  PrintMapLine(Best(5, [&] { return bench.MapSeconds(); }), decode, stream.rectangles);
}

}  // namespace decoder_bench
