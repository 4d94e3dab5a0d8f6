#include "display/hextile_tile.h"

#include <algorithm>
#include <cstring>

#include "session/client_connection.h"
#include "session/framebuffer.h"
#include "session/transport.h"

namespace hextile {

namespace {

// Largest body: two pixels, a count and 255 coloured subrectangles of 32-bit pixels.
constexpr int kMaxBodyBytes = 2 * 4 + 1 + 255 * (4 + 2);

int HeaderBytes(uint8_t subencoding, int bytesPerPixel) {
  return ((subencoding & kBackgroundSpecified) ? bytesPerPixel : 0) +
         ((subencoding & kForegroundSpecified) ? bytesPerPixel : 0) +
         ((subencoding & kAnySubrects) ? 1 : 0);
}

int SubrectBytes(uint8_t subencoding, int count, int bytesPerPixel) {
  return count * ((subencoding & kSubrectsColoured) ? bytesPerPixel + 2 : 2);
}

// Fills an area of a tile that lies inside the framebuffer, at `at`, rows `stride` apart. Tile
// rows are at most 64 bytes: they are written as 8-byte words of repeated pixels, the last one
// overlapping the one before, rather than pixel by pixel.
template <int Bytes>
inline void FillInside(uint8_t* at, size_t stride, int width, int height, uint32_t pixel) {
  constexpr uint64_t kRepeat = Bytes == 1   ? 0x0101010101010101u
                               : Bytes == 2 ? 0x0001000100010001u
                                            : 0x0000000100000001u;
  const uint64_t words =
      uint64_t(pixel & (Bytes == 4 ? 0xFFFFFFFFu : (1u << (8 * Bytes)) - 1)) * kRepeat;
  const size_t n = static_cast<size_t>(width) * Bytes;
  for (int r = 0; r < height; ++r, at += stride) {
    if (n >= 8) {
      for (size_t offset = 0; offset + 8 < n; offset += 8) std::memcpy(at + offset, &words, 8);
      std::memcpy(at + n - 8, &words, 8);
    } else if constexpr (Bytes == 1) {
      std::memset(at, static_cast<int>(pixel), n);
    } else {
      // At most three pixels: the first, the middle and the last cover them all.
      decoder_io::PutPixel<Bytes>(at, pixel);
      decoder_io::PutPixel<Bytes>(at + (width / 2) * Bytes, pixel);
      decoder_io::PutPixel<Bytes>(at + (width - 1) * Bytes, pixel);
    }
  }
}

// Fills a whole tile with its background. A full tile's rows have a fixed length, written as
// a few wide stores of a row of repeated pixels.
template <int Bytes>
inline void FillTile(uint8_t* at, size_t stride, const decoder_io::Tile& tile, uint32_t pixel) {
  if (tile.width != 16) {
    FillInside<Bytes>(at, stride, tile.width, tile.height, pixel);
    return;
  }
  uint8_t row[16 * Bytes];
  for (int x = 0; x < 16; ++x) decoder_io::PutPixel<Bytes>(row + x * Bytes, pixel);
  for (int r = 0; r < tile.height; ++r, at += stride) std::memcpy(at, row, sizeof row);
}

// Draws a tile's subrectangles, the tile lying wholly inside the framebuffer. Busy tiles (a CT
// image, dithered or noisy content) are mostly runs of one to four pixels in one row: those are
// four single-pixel stores (first, last and the two middle positions), without a branch on the
// width, which the processor could not predict. A subrectangle reaching beyond its tile is drawn
// as the framebuffer clips it, like any other. Returns the foreground left in force. Kept out of
// line: inlined into the tile code, the loop ran short of registers and took about 15 % longer.
template <int Bytes, bool Coloured, bool FullTile>
[[gnu::noinline]] uint32_t DrawSubrects(Framebuffer& framebuffer, uint8_t* tileAt, const uint8_t* p,
                                        int count, const decoder_io::Tile& tile,
                                        uint32_t foreground) {
  const size_t stride = static_cast<size_t>(framebuffer.Stride());
  const unsigned tileWidth = FullTile ? 16 : static_cast<unsigned>(tile.width);
  const unsigned tileHeight = FullTile ? 16 : static_cast<unsigned>(tile.height);
  const uint8_t* const end = p + static_cast<size_t>(count) * (Coloured ? Bytes + 2 : 2);
  while (p != end) {
    if constexpr (Coloured) {
      foreground = decoder_io::GetPixel<Bytes>(p);
      p += Bytes;
    }
    const unsigned position = p[0], size = p[1];
    p += 2;
    const unsigned x = position >> 4, y = position & 15, lastX = size >> 4;  // width - 1
    // Height one, width at most four, inside the tile: one test rather than three branches.
    if (((size & 0xCF) | unsigned(x + lastX >= tileWidth) | unsigned(y >= tileHeight)) == 0) {
      uint8_t* at = tileAt + y * stride + x * Bytes;
      decoder_io::PutPixel<Bytes>(at, foreground);
      decoder_io::PutPixel<Bytes>(at + lastX * Bytes, foreground);
      decoder_io::PutPixel<Bytes>(at + (lastX >> 1) * Bytes, foreground);
      decoder_io::PutPixel<Bytes>(at + ((lastX + 1) >> 1) * Bytes, foreground);
      continue;
    }
    const unsigned w = lastX + 1, h = (size & 15) + 1;
    if (x + w <= tileWidth && y + h <= tileHeight)
      FillInside<Bytes>(tileAt + y * stride + x * Bytes, stride, int(w), int(h), foreground);
    else
      framebuffer.FillRect(tile.x + int(x), tile.y + int(y), int(w), int(h), foreground);
  }
  return foreground;
}

// A full tile, the rule, has constant bounds.
template <int Bytes, bool Coloured>
uint32_t DrawSubrects(Framebuffer& framebuffer, uint8_t* tileAt, const uint8_t* p, int count,
                      const decoder_io::Tile& tile, uint32_t foreground) {
  return tile.width == 16 && tile.height == 16
             ? DrawSubrects<Bytes, Coloured, true>(framebuffer, tileAt, p, count, tile, foreground)
             : DrawSubrects<Bytes, Coloured, false>(framebuffer, tileAt, p, count, tile,
                                                    foreground);
}

// The body of a tile that lies wholly inside the framebuffer, its size already checked: most
// tiles, drawn without clipping every subrectangle to the framebuffer. The colours are kept in
// locals while drawing: stores through the byte pointers could otherwise change them, as far as
// the compiler knows.
template <int Bytes>
void DrawInside(Framebuffer& framebuffer, uint8_t* tileAt, uint8_t subencoding, const uint8_t* p,
                int count, const decoder_io::Tile& tile, Colours& colours) {
  uint32_t background = colours.background, foreground = colours.foreground;
  if (subencoding & kBackgroundSpecified) {
    background = decoder_io::GetPixel<Bytes>(p);
    p += Bytes;
  }
  FillTile<Bytes>(tileAt, static_cast<size_t>(framebuffer.Stride()), tile, background);
  if (subencoding & kForegroundSpecified) {
    foreground = decoder_io::GetPixel<Bytes>(p);
    p += Bytes;
  }
  if (subencoding & kAnySubrects) {
    ++p;  // the count
    foreground = (subencoding & kSubrectsColoured)
                     ? DrawSubrects<Bytes, true>(framebuffer, tileAt, p, count, tile, foreground)
                     : DrawSubrects<Bytes, false>(framebuffer, tileAt, p, count, tile, foreground);
  }
  colours.background = background;
  colours.foreground = foreground;
}

// Copies a raw tile's pixels; a full tile's rows have a fixed length, copied inline.
template <int Bytes>
void CopyInside(uint8_t* at, size_t stride, const uint8_t* pixels, int width, int height) {
  const size_t row = static_cast<size_t>(width) * Bytes;
  if (width == 16) {
    for (int r = 0; r < height; ++r, at += stride, pixels += 16 * Bytes)
      std::memcpy(at, pixels, 16 * Bytes);
  } else {
    for (int r = 0; r < height; ++r, at += stride, pixels += row) std::memcpy(at, pixels, row);
  }
}

void DrawRaw(Framebuffer& framebuffer, const uint8_t* pixels, const decoder_io::Tile& tile) {
  if (uint8_t* at = framebuffer.AreaInside(tile.x, tile.y, tile.width, tile.height)) {
    const size_t stride = static_cast<size_t>(framebuffer.Stride());
    decoder_io::WithPixelBytes(framebuffer.BytesPerPixel(), [&](auto bytes) {
      CopyInside<bytes>(at, stride, pixels, tile.width, tile.height);
    });
    return;
  }
  framebuffer.CopyDataToBitmap(pixels, framebuffer.Format().bitsPerPixel, tile.x, tile.y,
                               tile.width, tile.height);
}

}  // namespace

bool DrawBody(Framebuffer& framebuffer, uint8_t subencoding, const uint8_t* body, size_t size,
              const decoder_io::Tile& tile, Colours& colours) {
  const int bpp = framebuffer.BytesPerPixel();
  const size_t header = static_cast<size_t>(HeaderBytes(subencoding, bpp));
  if (size < header) return false;
  const int count = (subencoding & kAnySubrects) ? body[header - 1] : 0;
  if (size - header < static_cast<size_t>(SubrectBytes(subencoding, count, bpp))) return false;

  if (uint8_t* at = framebuffer.AreaInside(tile.x, tile.y, tile.width, tile.height)) {
    decoder_io::WithPixelBytes(bpp, [&](auto bytes) {
      DrawInside<bytes>(framebuffer, at, subencoding, body, count, tile, colours);
    });
    return true;
  }
  const uint8_t* p = body;
  if (subencoding & kBackgroundSpecified) {
    colours.background = framebuffer.ReadPixel(p);
    p += bpp;
  }
  framebuffer.FillRect(tile.x, tile.y, tile.width, tile.height, colours.background);
  if (subencoding & kForegroundSpecified) {
    colours.foreground = framebuffer.ReadPixel(p);
    p += bpp;
  }
  if (!(subencoding & kAnySubrects)) return true;
  ++p;  // the count
  const bool coloured = subencoding & kSubrectsColoured;
  for (int i = 0; i < count; ++i) {
    if (coloured) {
      colours.foreground = framebuffer.ReadPixel(p);
      p += bpp;
    }
    const int position = p[0], size_byte = p[1];
    p += 2;
    framebuffer.FillRect(tile.x + (position >> 4), tile.y + (position & 15), (size_byte >> 4) + 1,
                         (size_byte & 15) + 1, colours.foreground);
  }
  return true;
}

void ReadAndDrawBody(ClientConnection& session, uint8_t subencoding, const decoder_io::Tile& tile,
                     Colours& colours) {
  Framebuffer& framebuffer = session.GetFramebuffer();
  const int bpp = framebuffer.BytesPerPixel();
  uint8_t body[kMaxBodyBytes];
  const int header = HeaderBytes(subencoding, bpp);
  if (header > 0) session.ReadExact(body, header);
  int size = header;
  if (subencoding & kAnySubrects) {
    const int subrects = SubrectBytes(subencoding, body[header - 1], bpp);
    session.ReadExact(body + header, subrects);
    size += subrects;
  }
  DrawBody(framebuffer, subencoding, body, static_cast<size_t>(size), tile, colours);
}

void ReadAndDrawRaw(ClientConnection& session, const decoder_io::Tile& tile) {
  Framebuffer& framebuffer = session.GetFramebuffer();
  DrawRaw(framebuffer,
          decoder_io::ReadToNetworkBuffer(session,
                                          tile.width * tile.height * framebuffer.BytesPerPixel()),
          tile);
}

bool DrawBufferedTile(ClientConnection& session, const decoder_io::Tile& tile, Colours& colours) {
  Transport& transport = session.GetTransport();
  const uint8_t* p = transport.Buffered(1);
  if (!p) return false;
  const uint8_t subencoding = p[0];
  Framebuffer& framebuffer = session.GetFramebuffer();
  const int bpp = framebuffer.BytesPerPixel();
  int size;
  if (subencoding & kRaw) {
    size = tile.width * tile.height * bpp;
  } else {
    size = HeaderBytes(subencoding, bpp);
    if (subencoding & kAnySubrects) {
      if (!(p = transport.Buffered(1 + size))) return false;
      size += SubrectBytes(subencoding, p[size], bpp);  // p[size] is the count
    }
  }
  if (!(p = transport.Buffered(1 + size))) return false;
  if (subencoding & kRaw)
    DrawRaw(framebuffer, p + 1, tile);
  else
    DrawBody(framebuffer, subencoding, p + 1, static_cast<size_t>(size), tile, colours);
  transport.Consume(1 + size);
  return true;
}

}  // namespace hextile
