#include <algorithm>

#include "core/log.h"
#include "display/decoder_io.h"
#include "display/decoder_state.h"
#include "display/decoders.h"
#include "display/hextile_tile.h"
#include "session/wire.h"

namespace {

// Compressed input is taken from the transport in pieces of this size.
constexpr int kInputPiece = 65536;

enum : uint8_t { kZlibRaw = 32, kZlibHex = 64 };

// Inflates a rectangle's compressed bytes, read piece by piece, into out as one inflate of
// all of them would: output beyond out's size is not produced, and the first failure is
// kept. Every compressed byte is consumed either way. Returns zlib's code; 0 input bytes
// give Z_BUF_ERROR like an inflate without input.
int InflateFromTransport(ClientConnection& session, InflateStream& stream, uint64_t compressed,
                         uint8_t* out, unsigned outSize, unsigned* produced) {
  *produced = 0;
  int result = Z_OK;
  bool progress = false, stopped = false;
  uint64_t remaining = compressed;
  do {
    const int piece = static_cast<int>(std::min<uint64_t>(remaining, kInputPiece));
    const uint8_t* in = piece > 0 ? decoder_io::ReadToNetworkBuffer(session, piece) : nullptr;
    remaining -= static_cast<uint64_t>(piece);
    if (stopped) continue;
    stream.SetInput(in, static_cast<unsigned>(piece));
    unsigned got = 0;
    const int r = stream.Inflate(out + *produced, outSize - *produced, &got);
    *produced += got;
    if (got > 0 || stream.PendingInput() < static_cast<unsigned>(piece)) progress = true;
    // No progress on one piece is judged over the whole input below.
    if (r != Z_BUF_ERROR) result = r;
    stopped = r < 0 || *produced == outSize;
  } while (remaining > 0);
  return progress || result < 0 ? result : Z_BUF_ERROR;
}

void DecodeZlib(ClientConnection& session, const RectangleHeader& rect) {
  uint8_t header[4];
  session.ReadExact(header, 4);
  const uint32_t compressed = wire::GetU32(header);
  Framebuffer& framebuffer = session.GetFramebuffer();
  const uint64_t need = decoder_io::AreaBytes(rect.width, rect.height, framebuffer.BytesPerPixel());
  if (compressed > MaxDeflatedSize(need))
    decoder_io::EndSession("zlib data of %u bytes is more than a %dx%d rectangle can need\n",
                           compressed, rect.width, rect.height);
  // Beyond the buffer's limit this raises "Insufficient memory to allocate zlib buffer.".
  session.EnsureZlibBuffer(need);

  InflateStream& stream = StreamStateOf(session).zlib;
  if (!stream.Active()) {
    if (const int e = stream.Init(); e != Z_OK) {
      viewerLog.WriteLine(0, "zlib inflateInit error: %d\n", e);
      decoder_io::SkipInput(session, compressed);
      return;
    }
  }
  unsigned produced = 0;
  const int result = InflateFromTransport(session, stream, compressed, session.ZlibBuffer(),
                                          static_cast<unsigned>(need), &produced);
  if (result < 0) {
    viewerLog.WriteLine(0, "zlib inflate error: %d\n", result);
    return;
  }
  // Stale bytes of an earlier rectangle must not be shown as this one's pixels.
  if (produced < need) {
    viewerLog.WriteLine(0, "zlib data inflated to %u of %llu bytes\n", produced,
                        static_cast<unsigned long long>(need));
    return;
  }
  if (!decoder_io::CheckDrawable(session)) return;
  omni_mutex_lock lock(session.BitmapLock());
  framebuffer.CopyDataToBitmap(session.ZlibBuffer(), framebuffer.Format().bitsPerPixel, rect.x,
                               rect.y, rect.width, rect.height);
}

// Reads a ZlibHex tile's compressed bytes and inflates them with its stream into the zlib
// buffer, room bytes at most. Returns the bytes produced, or -1 when the tile cannot be drawn
// (its bytes are consumed in any case).
int InflateTile(ClientConnection& session, InflateStream& stream, int room) {
  uint8_t header[2];
  session.ReadExact(header, 2);
  const int compressed = wire::GetU16(header);
  if (static_cast<uint64_t>(compressed) > MaxDeflatedSize(static_cast<uint64_t>(room))) {
    viewerLog.WriteLine(0, "zlib data of %d bytes is more than a tile can need\n", compressed);
    decoder_io::SkipInput(session, static_cast<uint64_t>(compressed));
    return -1;
  }
  const uint8_t* in = decoder_io::ReadToNetworkBuffer(session, compressed);
  if (!stream.Active()) {
    if (const int e = stream.Init(); e != Z_OK) {
      viewerLog.WriteLine(0, "zlib inflateInit error: %d\n", e);
      return -1;
    }
  }
  stream.SetInput(in, static_cast<unsigned>(compressed));
  unsigned produced = 0;
  const int result = stream.Inflate(session.ZlibBuffer(), static_cast<unsigned>(room), &produced);
  if (result < 0) {
    viewerLog.WriteLine(0, "zlib inflate error: %d\n", result);
    return -1;
  }
  return static_cast<int>(produced);
}

void DecodeZlibHex(ClientConnection& session, const RectangleHeader& rect) {
  if (!decoder_io::CheckDrawable(session))
    decoder_io::EndSession("ZlibHex: cannot follow %d bits per pixel\n",
                           session.GetFramebuffer().Format().bitsPerPixel);
  Framebuffer& framebuffer = session.GetFramebuffer();
  const int bpp = framebuffer.BytesPerPixel();
  const int rawRoom = 16 * 16 * bpp + 2 * bpp;
  const int bodyRoom = rawRoom + 20;
  session.EnsureNetworkBuffer(bodyRoom);
  session.EnsureZlibBuffer(bodyRoom);
  StreamDecoderState& state = StreamStateOf(session);

  decoder_io::ForEachTile(session, rect, [&](const decoder_io::Tile& tile) {
    uint8_t subencoding;
    session.ReadExact(&subencoding, 1);
    if (subencoding & hextile::kRaw) {
      hextile::ReadAndDrawRaw(session, tile);
    } else if (subencoding & kZlibRaw) {
      const int produced = InflateTile(session, state.zlibHexRaw, rawRoom);
      if (produced < 0) return;
      if (produced < tile.width * tile.height * bpp) {
        viewerLog.WriteLine(0, "zlib data inflated to %d bytes, short of a %dx%d tile\n", produced,
                            tile.width, tile.height);
        return;
      }
      framebuffer.CopyDataToBitmap(session.ZlibBuffer(), framebuffer.Format().bitsPerPixel, tile.x,
                                   tile.y, tile.width, tile.height);
    } else if (subencoding & kZlibHex) {
      const int produced = InflateTile(session, state.zlibHexBody, bodyRoom);
      if (produced < 0) return;
      if (!hextile::DrawBody(framebuffer, subencoding, session.ZlibBuffer(),
                             static_cast<size_t>(produced), tile, state.zlibHexColours))
        viewerLog.WriteLine(0, "zlib data inflated to %d bytes, short of its tile body\n",
                            produced);
    } else {
      hextile::ReadAndDrawBody(session, subencoding, tile, state.zlibHexColours);
    }
  });
}

}  // namespace

void RegisterZlibDecoders() {
  RegisterRectangleDecoder(6, ExactDecoder<DecodeZlib>);
  RegisterRectangleDecoder(8, ExactDecoder<DecodeZlibHex>);
}
