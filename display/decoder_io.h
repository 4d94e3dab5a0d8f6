#pragma once

#include <omnithread.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "display/prefetch.h"
#include "session/client_connection.h"
#include "session/rectangle_decoder.h"

// Small pieces every rectangle decoder shares (wire integers are session/wire.h's): pixels,
// reads into the session's buffers, the tile walk of the tiled encodings and the way a decoder
// gives up on a session.
namespace decoder_io {

// Pixels travel as little-endian integers of 1, 2 or 4 bytes, the framebuffer's own layout. On
// a little-endian processor that is one load or store of the pixel's width: the compiler does
// not always merge the byte-wise form, and a subrectangle-heavy Hextile stream is mostly these.
template <int Bytes>
inline void PutPixel(uint8_t* p, uint32_t v) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  if constexpr (Bytes == 2) {
    const auto narrow = static_cast<uint16_t>(v);
    std::memcpy(p, &narrow, 2);
    return;
  } else if constexpr (Bytes == 4) {
    std::memcpy(p, &v, 4);
    return;
  }
#endif
  p[0] = static_cast<uint8_t>(v);
  if constexpr (Bytes >= 2) p[1] = static_cast<uint8_t>(v >> 8);
  if constexpr (Bytes == 4) {
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
  }
}
template <int Bytes>
inline uint32_t GetPixel(const uint8_t* p) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  if constexpr (Bytes == 2) {
    uint16_t narrow;
    std::memcpy(&narrow, p, 2);
    return narrow;
  } else if constexpr (Bytes == 4) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }
#endif
  uint32_t v = p[0];
  if constexpr (Bytes >= 2) v |= uint32_t(p[1]) << 8;
  if constexpr (Bytes == 4) v |= uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  return v;
}

// Calls f(bytes) with the pixel width as a compile-time constant; the format must be drawable.
template <typename F>
inline void WithPixelBytes(int bytes, F&& f) {
  switch (bytes) {
    case 1:
      f(std::integral_constant<int, 1>());
      break;
    case 2:
      f(std::integral_constant<int, 2>());
      break;
    default:
      f(std::integral_constant<int, 4>());
      break;
  }
}

// The framebuffer's pixel widths the decoders draw; anything else comes from a server format
// that RFB does not allow.
inline bool DrawableBitsPerPixel(int bits) { return bits == 8 || bits == 16 || bits == 32; }

inline uint64_t AreaBytes(int width, int height, int bytesPerPixel) {
  return static_cast<uint64_t>(width) * static_cast<uint64_t>(height) *
         static_cast<uint64_t>(bytesPerPixel);
}

// Raw pixel data is read in bands of about this many bytes, so that a rectangle's size never
// decides how much memory a read takes.
constexpr int kBandBytes = 1 << 20;

// Reads n bytes into the session's network buffer, grown as needed, and returns it.
uint8_t* ReadToNetworkBuffer(ClientConnection& session, int n);

// Reads and drops n bytes of the rectangle, through the network buffer as it already is.
void SkipInput(ClientConnection& session, uint64_t n);

// Logs a line at level 0 and ends the session with a warning: used where the rest of a
// rectangle cannot be read, so the byte stream is no longer in step with the server.
[[noreturn]] void EndSession(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Logs "Invalid number of bits per pixel" for the session's format; false when it cannot be
// drawn.
bool CheckDrawable(ClientConnection& session);

// Visits the 16 x 16 tiles of a rectangle row by row, each row left to right, with the
// bitmap lock held for each row of tiles (including the reads made for it).
struct Tile {
  int x, y, width, height;
};
template <typename F>
void ForEachTile(ClientConnection& session, const RectangleHeader& rect, F&& visit) {
  const int bottom = rect.y + rect.height, right = rect.x + rect.width;
  for (int ty = rect.y; ty < bottom; ty += 16) {
    const int th = std::min(16, bottom - ty);
    omni_mutex_lock lock(session.BitmapLock());
    for (int tx = rect.x; tx < right; tx += 16) visit(Tile{tx, ty, std::min(16, right - tx), th});
  }
}

}  // namespace decoder_io
