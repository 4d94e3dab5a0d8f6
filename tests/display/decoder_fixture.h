#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <exception>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "app/session_list.h"
#include "display/decoders.h"
#include "session/client_connection.h"
#include "session/rectangle_decoder.h"
#include "support/wire_builder.h"

namespace decodertest {

// The expected screen: wire pixel values, filled the way the encodings describe their areas.
class Canvas {
 public:
  Canvas(int width, int height, uint32_t background)
      : width_(width), height_(height), pixels_(static_cast<size_t>(width) * height, background) {}
  void Fill(int x, int y, int w, int h, uint32_t v) {
    for (int r = std::max(0, y); r < std::min(height_, y + h); ++r)
      for (int c = std::max(0, x); c < std::min(width_, x + w); ++c)
        pixels_[static_cast<size_t>(r) * width_ + c] = v;
  }
  void Set(int x, int y, uint32_t v) { Fill(x, y, 1, 1, v); }
  // Rows of w pixels at (x, y), clipped.
  void Put(int x, int y, int w, int h, const std::vector<uint32_t>& pixels) {
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) Set(x + c, y + r, pixels[static_cast<size_t>(r) * w + c]);
  }
  uint32_t At(int x, int y) const { return pixels_[static_cast<size_t>(y) * width_ + x]; }
  int Width() const { return width_; }
  int Height() const { return height_; }

 private:
  int width_, height_;
  std::vector<uint32_t> pixels_;
};

// A session on one end of a socketpair with a framebuffer of its own; the test plays the
// server on the other end and calls the decoders the way the rectangle loop does.
class DecoderFixture : public ::testing::Test {
 protected:
  static constexpr uint8_t kMarker = 0xA5;

  void SetUp() override {
    RegisterClassicDecoders();
    RegisterZlibDecoders();
    RegisterTightDecoder();
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    // A decoder that reads past its rectangle fails on a time-out instead of hanging.
    timeval timeout{5, 0};
    ::setsockopt(fds[0], SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    session = new ClientConnection(&sessions, fds[0]);
    peer = fds[1];
  }
  void TearDown() override {
    if (capturing_) StopLogCapture();
    delete session;
    if (peer >= 0) ::close(peer);
  }

  void MakeFramebuffer(int width, int height, const PixelFormat& format, uint32_t fill) {
    ASSERT_EQ(session->GetFramebuffer().Create(width, height, format),
              Framebuffer::CreateResult::Ok);
    session->GetFramebuffer().FillRect(0, 0, width, height, fill);
  }
  int Bpp() { return session->GetFramebuffer().BytesPerPixel(); }

  // Sends the rectangle's bytes followed by a marker byte and runs the decoder for the
  // encoding; then the next byte on the wire must be the marker, so the decoder consumed its
  // rectangle exactly. Exceptions from the decoder pass to the caller.
  void Decode(const RectangleHeader& rect, const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> wire = bytes;
    wire.push_back(kMarker);
    std::thread writer([this, &wire] {
      size_t sent = 0;
      while (sent < wire.size()) {
        const ssize_t n = ::send(peer, wire.data() + sent, wire.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
      }
    });
    struct Join {
      std::thread& t;
      int peer;
      ~Join() {
        // A decoder that gave up leaves bytes unread; the writer must not wait for them.
        if (std::uncaught_exceptions() > 0) ::shutdown(peer, SHUT_RDWR);
        t.join();
      }
    } join{writer, peer};
    RectangleDecoder decoder = FindRectangleDecoder(rect.encoding);
    ASSERT_NE(decoder, nullptr) << "encoding " << rect.encoding;
    decoder(*session, rect);
    uint8_t next = 0;
    session->ReadExact(&next, 1);
    EXPECT_EQ(next, kMarker) << "the decoder did not consume exactly its rectangle";
  }
  void Decode(const RectangleHeader& rect, const rfbtest::WireBuilder& wire) {
    Decode(rect, wire.Data());
  }

  uint32_t PixelAt(int x, int y) {
    Framebuffer& fb = session->GetFramebuffer();
    return fb.ReadPixel(fb.Bits() + static_cast<size_t>(y) * fb.Stride() +
                        static_cast<size_t>(x) * fb.BytesPerPixel());
  }

  // Compares the whole framebuffer with the canvas; reports the first few differences.
  void ExpectScreen(const Canvas& expected) {
    int reported = 0, differences = 0;
    for (int y = 0; y < expected.Height(); ++y)
      for (int x = 0; x < expected.Width(); ++x)
        if (PixelAt(x, y) != expected.At(x, y)) {
          ++differences;
          if (reported++ < 5)
            ADD_FAILURE() << "pixel (" << x << "," << y << ") is 0x" << std::hex << PixelAt(x, y)
                          << ", expected 0x" << expected.At(x, y);
        }
    EXPECT_EQ(differences, 0);
  }

  // The viewer log goes to a file for the rest of the test.
  void StartLogCapture() {
    logPath_ = ::testing::TempDir() + "decoder_log_" + std::to_string(::getpid()) + ".txt";
    viewerLog.SetVerbosity(0);
    viewerLog.OpenLogFile(logPath_.c_str(), false);
    capturing_ = true;
  }
  std::string LogText() {
    std::ifstream in(logPath_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  void StopLogCapture() {
    viewerLog.SetTargets(Log::TargetDebugger);
    std::remove(logPath_.c_str());
    capturing_ = false;
  }

  QRDOptions options;
  SessionList sessions{options};
  ClientConnection* session = nullptr;
  int peer = -1;

 private:
  std::string logPath_;
  bool capturing_ = false;
};

// Wire pixel values that fit each pixel width, with distinct bytes so byte-order faults show.
inline uint32_t Colour(int i, int bytesPerPixel) {
  static const uint32_t c8[] = {0x00, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF1, 0x2F};
  static const uint32_t c16[] = {0x0000, 0x1234, 0xABCD, 0x5A5A, 0xF00F,
                                 0x0FF0, 0x7E81, 0x8001, 0x3C3C, 0xC0DE};
  static const uint32_t c32[] = {0x000000, 0x123456, 0xABCDEF, 0x5A6B7C, 0xF0E0D0,
                                 0x0A0B0C, 0x7E8190, 0x800102, 0x3C4D5E, 0xC0FFEE};
  const int k = i % 10;
  return bytesPerPixel == 1 ? c8[k] : bytesPerPixel == 2 ? c16[k] : c32[k];
}

// The server's side of one persistent zlib stream: each call compresses a piece and flushes
// it, as servers do once per rectangle or tile.
class Deflater {
 public:
  explicit Deflater(int level = Z_DEFAULT_COMPRESSION) { deflateInit(&stream_, level); }
  ~Deflater() { deflateEnd(&stream_); }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  std::vector<uint8_t> Compress(const std::vector<uint8_t>& data) {
    std::vector<uint8_t> out(deflateBound(&stream_, data.size()) + 64);
    stream_.next_in = const_cast<Bytef*>(data.data());
    stream_.avail_in = static_cast<uInt>(data.size());
    stream_.next_out = out.data();
    stream_.avail_out = static_cast<uInt>(out.size());
    deflate(&stream_, Z_SYNC_FLUSH);
    return std::vector<uint8_t>(out.begin(), out.end() - stream_.avail_out);
  }

 private:
  z_stream stream_{};
};

// Pixels as the wire carries them, little-endian.
inline std::vector<uint8_t> PixelBytes(const std::vector<uint32_t>& pixels, int bytesPerPixel) {
  rfbtest::WireBuilder w;
  for (uint32_t p : pixels) w.Pixel(p, bytesPerPixel);
  return w.Data();
}

// Deterministic pixel values that fit the pixel width.
inline std::vector<uint32_t> SomePixels(size_t count, int bytesPerPixel, uint32_t seed) {
  std::vector<uint32_t> pixels(count);
  const uint32_t mask = bytesPerPixel == 4 ? 0xFFFFFF : bytesPerPixel == 2 ? 0xFFFF : 0xFF;
  uint32_t v = seed * 2654435761u + 1;
  for (auto& p : pixels) {
    v = v * 1664525u + 1013904223u;
    p = (v >> 8) & mask;
  }
  return pixels;
}

// Tight's length of 1 to 3 bytes: 7 bits in each of the first two, 8 in the third.
inline std::vector<uint8_t> CompactLength(size_t n) {
  rfbtest::WireBuilder w;
  w.U8(static_cast<uint8_t>((n & 0x7F) | (n > 0x7F ? 0x80 : 0)));
  if (n > 0x7F) {
    w.U8(static_cast<uint8_t>(((n >> 7) & 0x7F) | (n > 0x3FFF ? 0x80 : 0)));
    if (n > 0x3FFF) w.U8(static_cast<uint8_t>(n >> 14));
  }
  return w.Data();
}

inline RectangleHeader Rect(int x, int y, int w, int h, int32_t encoding) {
  return RectangleHeader{x, y, w, h, encoding};
}

}  // namespace decodertest
