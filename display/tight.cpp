#include <omnithread.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "core/log.h"
#include "display/decoder_io.h"
#include "display/decoder_state.h"
#include "display/decoders.h"
#include "display/jpeg_decompress.h"
#include "display/rgb_packer.h"
#include "display/tight_filter.h"

namespace {

using decoder_io::EndSession;

constexpr int kFill = 8;
constexpr int kJpeg = 9;
// Filtered data shorter than this is sent as it is.
constexpr int kMinToCompress = 12;
// The working memory of one rectangle: filtered rows plus the pixels made from them. Enough
// for the largest rectangle servers usually send, 64 K pixels, to inflate in one call at any
// pixel size: each further call copies zlib's window once more.
constexpr int kDecodeBudget = 512 * 1024;
// Compressed input is read from the transport in pieces of at most this size.
constexpr int kInputPiece = 65536;

// Pixels of the session's format as Tight sends them: red, green and blue bytes for depth 24
// formats with 8-bit channels, the pixel itself otherwise.
struct TightPixels {
  explicit TightPixels(const Framebuffer& framebuffer)
      : framebuffer(framebuffer),
        format(framebuffer.Format()),
        bytes(format.BytesPerPixel()),
        threeByte(format.bitsPerPixel == 32 && format.depth == 24 && format.redMax == 255 &&
                  format.greenMax == 255 && format.blueMax == 255) {}
  int WireBytes() const { return threeByte ? 3 : bytes; }
  uint32_t ToPixel(const uint8_t* p) const {
    if (!threeByte) return framebuffer.ReadPixel(p);
    return ShiftLeft(p[0], format.redShift) | ShiftLeft(p[1], format.greenShift) |
           ShiftLeft(p[2], format.blueShift);
  }
  const Framebuffer& framebuffer;
  const PixelFormat& format;
  int bytes;
  bool threeByte;
};

uint8_t ReadByte(ClientConnection& session) {
  uint8_t b;
  session.ReadExact(&b, 1);
  return b;
}

// 1 to 3 bytes, 7 bits in each of the first two, 8 in the third.
uint32_t ReadCompactLength(ClientConnection& session) {
  uint8_t b = ReadByte(session);
  uint32_t length = b & 0x7F;
  if (b & 0x80) {
    b = ReadByte(session);
    length |= uint32_t(b & 0x7F) << 7;
    if (b & 0x80) length |= uint32_t(ReadByte(session)) << 14;
  }
  return length;
}

void ResetStreams(ClientConnection& session, uint8_t control) {
  InflateStream* streams = StreamStateOf(session).tight;
  for (int n = 0; n < 4; ++n) {
    if (!(control & (1 << n)) || !streams[n].Active()) continue;
    if (const int e = streams[n].End(); e != Z_OK) {
      if (const char* message = streams[n].Message())
        EndSession("zlib inflateEnd() error: %s\n", message);
      EndSession("zlib inflateEnd() error: %d\n", e);
    }
  }
}

void DecodeFill(ClientConnection& session, const RectangleHeader& rect, const TightPixels& pixels) {
  uint8_t wire[4];
  session.ReadExact(wire, pixels.WireBytes());
  omni_mutex_lock lock(session.BitmapLock());
  session.GetFramebuffer().FillRect(rect.x, rect.y, rect.width, rect.height, pixels.ToPixel(wire));
}

// Stores JPEG rows in the framebuffer: rows of x8r8g8b8 pixels are written there by libjpeg
// itself (under the bitmap lock, held by the caller); for other formats libjpeg's BGRX rows
// are converted, straight into the framebuffer where the rectangle lies inside it.
class JpegStore : public JpegRowSink {
 public:
  JpegStore(ClientConnection& session, const RectangleHeader& rect, bool inPlace, size_t bandStride,
            uint8_t* pixels)
      : session_(session),
        rect_(rect),
        inPlace_(inPlace),
        bandStride_(bandStride),
        pixels_(pixels),
        packer_(session.GetFramebuffer().Format()) {}
  void Rows(int first, int count, const uint8_t* rows) override {
    if (inPlace_) return;
    Framebuffer& framebuffer = session_.GetFramebuffer();
    const int bytes = framebuffer.BytesPerPixel();
    const size_t width = static_cast<size_t>(rect_.width);
    const auto convert = [&](uint8_t* out, size_t stride) {
      for (int r = 0; r < count; ++r, out += stride)
        packer_.PackBgrxRow(rows + r * bandStride_, width, out);
    };
    const int y = rect_.y + first;
    omni_mutex_lock lock(session_.BitmapLock());
    if (uint8_t* at = framebuffer.AreaInside(rect_.x, y, rect_.width, count)) {
      convert(at, static_cast<size_t>(framebuffer.Stride()));
    } else {
      convert(pixels_, width * static_cast<size_t>(bytes));
      framebuffer.CopyDataToBitmap(pixels_, framebuffer.Format().bitsPerPixel, rect_.x, y,
                                   rect_.width, count);
    }
  }

 private:
  ClientConnection& session_;
  const RectangleHeader& rect_;
  bool inPlace_;
  size_t bandStride_;
  uint8_t* pixels_;
  RgbPacker packer_;
};

// A JPEG larger than this cannot be an honest picture of width x height pixels: 8-bit RGB
// twice over, plus room for tables and markers.
uint64_t MaxJpegBytes(int width, int height) {
  return decoder_io::AreaBytes(width, height, 6) + 65536;
}

void DecodeJpeg(ClientConnection& session, const RectangleHeader& rect) {
  const uint32_t length = ReadCompactLength(session);
  if (length == 0) {
    viewerLog.WriteLine(0, "Incorrect data received from the server.\n");
    return;
  }
  if (length > MaxJpegBytes(rect.width, rect.height)) {
    viewerLog.WriteLine(0, "Incorrect data received from the server.\n");
    decoder_io::SkipInput(session, length);
    return;
  }
  const uint8_t* data = decoder_io::ReadToNetworkBuffer(session, static_cast<int>(length));

  Framebuffer& framebuffer = session.GetFramebuffer();
  const PixelFormat& f = framebuffer.Format();
  // x8r8g8b8 rectangles inside the framebuffer are decoded in place, without a copy.
  uint8_t* const area = framebuffer.AreaInside(rect.x, rect.y, rect.width, rect.height);
  const bool inPlace = area && f.IsXrgb();
  JpegRows target{};
  uint8_t* pixels = nullptr;
  if (inPlace) {
    target.start = area;
    target.rows = rect.height;
    target.stride = static_cast<size_t>(framebuffer.Stride());
  } else {
    const size_t rowBytes = static_cast<size_t>(rect.width) * 4;
    const int rows = static_cast<int>(
        std::clamp<size_t>(decoder_io::kBandBytes / 4 / std::max<size_t>(rowBytes, 1), 1, 16));
    const size_t bandBytes = JpegBandBytes(rect.width, rows);
    const size_t pixelBytes =
        static_cast<size_t>(rect.width) * static_cast<size_t>(rows) * f.BytesPerPixel();
    session.EnsureZlibBuffer(std::max<size_t>(bandBytes + pixelBytes, 16384));
    target = JpegBand(session.ZlibBuffer(), rect.width, rows);
    pixels = session.ZlibBuffer() + bandBytes;
  }

  JpegStore store(session, rect, inPlace, target.stride, pixels);
  std::string error;
  const auto decode = [&] {
    return DecompressJpeg(data, length, rect.width, rect.height, target, store, &error);
  };
  JpegResult result;
  if (inPlace) {
    // libjpeg writes into the bitmap itself.
    omni_mutex_lock lock(session.BitmapLock());
    result = decode();
  } else {
    result = decode();
  }
  switch (result) {
    case JpegResult::kWrongGeometry:
      viewerLog.WriteLine(0, "Tight Encoding: Wrong JPEG data received.\n");
      break;
    case JpegResult::kFailed:
      viewerLog.WriteLine(0, "Tight encoding: JPEG decoding failed: %s\n", error.c_str());
      break;
    case JpegResult::kExhausted:
    case JpegResult::kDone:
      break;
  }
}

// Reads the filter byte and the palette; ends the session on what cannot be followed.
TightFilter::Kind ReadFilter(ClientConnection& session, int subencoding) {
  if (!(subencoding & 4)) return TightFilter::kCopy;
  const uint8_t id = ReadByte(session);
  if (id > TightFilter::kGradient) EndSession("Tight encoding: unknown filter code received.\n");
  return static_cast<TightFilter::Kind>(id);
}

void ReadPalette(ClientConnection& session, const TightPixels& pixels, TightFilter& filter) {
  const int count = ReadByte(session) + 1;
  if (count == 1) EndSession("Tight encoding: error receiving palette.\n");
  uint8_t wire[256 * 4];
  session.ReadExact(wire, count * pixels.WireBytes());
  uint32_t palette[256];
  for (int i = 0; i < count; ++i) palette[i] = pixels.ToPixel(wire + i * pixels.WireBytes());
  filter.SetPalette(palette, count);
}

// Filters rows and stores them in the framebuffer at the rectangle's next rows.
class RowStore {
 public:
  RowStore(ClientConnection& session, const RectangleHeader& rect, TightFilter& filter,
           uint8_t* pixels)
      : session_(session), rect_(rect), filter_(filter), pixels_(pixels) {}
  int Stored() const { return stored_; }
  // Returns false when the rows would run past the rectangle (nothing is stored then).
  bool Store(const uint8_t* filtered, int rows) {
    if (rows > rect_.height - stored_) return false;
    Framebuffer& framebuffer = session_.GetFramebuffer();
    const int y = rect_.y + stored_;
    const int bytes = framebuffer.BytesPerPixel();
    omni_mutex_lock lock(session_.BitmapLock());
    uint8_t* const at =
        filter_.PassThrough() ? nullptr : framebuffer.AreaInside(rect_.x, y, rect_.width, rows);
    if (at) {
      // Inside the framebuffer the filter writes the pixels where they belong.
      filter_.Apply(filtered, rows, at, static_cast<size_t>(framebuffer.Stride()));
    } else {
      const uint8_t* out = filtered;
      if (!filter_.PassThrough()) {
        filter_.Apply(filtered, rows, pixels_,
                      static_cast<size_t>(rect_.width) * static_cast<size_t>(bytes));
        out = pixels_;
      }
      framebuffer.CopyDataToBitmap(out, framebuffer.Format().bitsPerPixel, rect_.x, y, rect_.width,
                                   rows);
    }
    stored_ += rows;
    return true;
  }

 private:
  ClientConnection& session_;
  const RectangleHeader& rect_;
  TightFilter& filter_;
  uint8_t* pixels_;
  int stored_ = 0;
};

void DecodeBasic(ClientConnection& session, const RectangleHeader& rect, const TightPixels& pixels,
                 int subencoding) {
  StreamDecoderState& state = StreamStateOf(session);
  const TightFilter::Kind kind = ReadFilter(session, subencoding);
  TightFilter filter(kind, pixels.format, pixels.threeByte, rect.width, state.gradientRow);
  if (kind == TightFilter::kPalette) ReadPalette(session, pixels, filter);
  const int rowBytes = filter.RowBytes();
  const uint64_t total = static_cast<uint64_t>(rowBytes) * static_cast<uint64_t>(rect.height);

  if (total < kMinToCompress) {
    uint8_t data[kMinToCompress];
    if (total > 0) session.ReadExact(data, static_cast<int>(total));
    // Under 12 bytes of filtered data there are at most 88 pixels.
    session.EnsureZlibBuffer(decoder_io::AreaBytes(rect.width, rect.height, pixels.bytes));
    RowStore store(session, rect, filter, session.ZlibBuffer());
    if (total > 0) store.Store(data, rect.height);
    return;
  }

  const uint32_t length = ReadCompactLength(session);
  if (length == 0) {
    viewerLog.WriteLine(0, "Tight encoding: bad data received from server.\n");
    return;
  }
  if (length > MaxDeflatedSize(total))
    EndSession("Tight encoding: bad data received from server.\n");
  InflateStream& stream = state.tight[subencoding & 3];
  if (!stream.Active()) {
    if (const int e = stream.Init(); e != Z_OK) {
      if (const char* message = stream.Message())
        EndSession("zlib inflateInit() error: %s.\n", message);
      EndSession("zlib inflateInit() error: %d.\n", e);
    }
  }

  // Filtered rows and the pixels made from them share the budget; a row always fits. Where
  // there is room a batch is a whole number of the filter's groups of rows.
  const int bits = filter.BitsPerFilteredPixel();
  const int group = filter.RowsAtOnce();
  const int fit = std::max(bits * kDecodeBudget / (bits + 32) / rowBytes, 1);
  const int batchRows = fit >= 2 * group ? fit - fit % group : fit;
  const int capacity = batchRows * rowBytes;
  session.EnsureNetworkBuffer(capacity);
  if (!filter.PassThrough()) session.EnsureZlibBuffer(batchRows * rect.width * pixels.bytes);
  uint8_t* filtered = session.NetworkBuffer();
  state.tightInput.resize(kInputPiece);
  RowStore store(session, rect, filter, session.ZlibBuffer());

  int leftover = 0;
  uint32_t remaining = length;
  while (remaining > 0) {
    const int piece = static_cast<int>(std::min<uint32_t>(remaining, kInputPiece));
    session.ReadExact(state.tightInput.data(), piece);
    remaining -= static_cast<uint32_t>(piece);
    stream.SetInput(state.tightInput.data(), static_cast<unsigned>(piece));
    for (;;) {
      const unsigned space = static_cast<unsigned>(capacity - leftover);
      unsigned got = 0;
      const int r = stream.Inflate(filtered + leftover, space, &got);
      if (r == Z_BUF_ERROR) break;
      if (r != Z_OK && r != Z_STREAM_END) {
        if (const char* message = stream.Message())
          EndSession("zlib inflate() error: %s.\n", message);
        EndSession("zlib inflate() error: %d.\n", r);
      }
      const int available = leftover + static_cast<int>(got);
      int rows = available / rowBytes;
      // Rows short of a whole group wait for the next piece, unless the rectangle ends there.
      if (rows > group && store.Stored() + rows < rect.height) rows -= rows % group;
      // More rows than the rectangle has: the stream does not belong to this rectangle.
      if (rows > 0 && !store.Store(filtered, rows))
        EndSession("Tight encoding: wrong number of scan lines.\n");
      leftover = available - rows * rowBytes;
      std::memmove(filtered, filtered + rows * rowBytes, static_cast<size_t>(leftover));
      if (got < space) break;
    }
  }
  if (store.Stored() != rect.height)
    viewerLog.WriteLine(0, "Tight encoding: wrong number of scan lines.\n");
}

// JPEG is Tight's one lossy path; the others carry the pixels themselves.
RectangleFidelity DecodeTight(ClientConnection& session, const RectangleHeader& rect) {
  const PixelFormat& format = session.GetFramebuffer().Format();
  // Without a drawable pixel width the rectangle's length cannot be worked out.
  if (!decoder_io::DrawableBitsPerPixel(format.bitsPerPixel))
    EndSession("Invalid number of bits per pixel: %d\n", format.bitsPerPixel);
  const uint8_t control = ReadByte(session);
  ResetStreams(session, control);
  const int subencoding = control >> 4;
  const TightPixels pixels(session.GetFramebuffer());
  if (subencoding == kJpeg) {
    DecodeJpeg(session, rect);
    return RectangleFidelity::Lossy();
  }
  if (subencoding == kFill)
    DecodeFill(session, rect, pixels);
  else if (subencoding > kJpeg)
    EndSession("Tight encoding: invalid compression control 0x%02x.\n", control);
  else
    DecodeBasic(session, rect, pixels, subencoding);
  return RectangleFidelity::Exact();
}
}  // namespace

void RegisterTightDecoder() { RegisterRectangleDecoder(7, DecodeTight); }
