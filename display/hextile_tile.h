#pragma once

#include <cstddef>
#include <cstdint>

#include "display/decoder_io.h"

class ClientConnection;
class Framebuffer;

// The tile body shared by Hextile and ZlibHex: an optional background, an optional
// foreground and optional subrectangles, read from the transport or from inflated bytes.
namespace hextile {

enum : uint8_t {
  kRaw = 1,
  kBackgroundSpecified = 2,
  kForegroundSpecified = 4,
  kAnySubrects = 8,
  kSubrectsColoured = 16,
};

// Wire pixel values; they carry over from tile to tile.
struct Colours {
  uint32_t background = 0;
  uint32_t foreground = 0;
};

// Draws a tile body held in memory. A body shorter than its own bits and count say draws
// nothing and returns false. Caller holds the bitmap lock.
bool DrawBody(Framebuffer& framebuffer, uint8_t subencoding, const uint8_t* body, size_t size,
              const decoder_io::Tile& tile, Colours& colours);

// Reads a tile body from the transport and draws it. Caller holds the bitmap lock.
void ReadAndDrawBody(ClientConnection& session, uint8_t subencoding, const decoder_io::Tile& tile,
                     Colours& colours);

// Reads a raw tile from the transport and copies it to the framebuffer.
void ReadAndDrawRaw(ClientConnection& session, const decoder_io::Tile& tile);

// Draws the next tile (subencoding byte and body) straight from the transport's read-ahead
// buffer when the buffer holds it whole, as it does for most tiles, and takes it from the
// stream; false, with nothing taken, otherwise. Caller holds the bitmap lock.
bool DrawBufferedTile(ClientConnection& session, const decoder_io::Tile& tile, Colours& colours);

}  // namespace hextile
