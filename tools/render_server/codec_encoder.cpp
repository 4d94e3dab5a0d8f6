/*
 * Encodes each area as one Quarlin stream inside an encoding-9 rectangle and keeps a model of what
 * the client holds afterwards. Start builds the encoder context and a zeroed full-screen keyframe.
 * Encode packs the area and asks Choose for a codec, which is either the forced one or the
 * library's pick from bandwidth and change statistics against the keyframe. It swaps in a cache
 * reference when the library's cache model already holds the image, then writes through
 * WriteStream, retrying with codec 0 if that fails. The keyframe then takes the packed pixels, or
 * for lossy codecs the mirror decoder's output, so later difference streams start from exactly
 * what the client has.
 */
#include "codec_encoder.h"

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "classic_encoders.h"
#include "quarlin.h"
#include "quarlin_select.h"

namespace render_server {

namespace {

constexpr uint32_t kCacheReferenceCodec = QUARLIN_CODEC_CACHED;
constexpr int kCacheableFrom = 65;  // both sides cache images wider and higher than 64 pixels
constexpr uint32_t kGreenOffset = 1;

// A growing byte buffer as the library's sink: whatever the codec writes lands in the vector.
struct VectorSink {
  quarlin_destination base;  // first, so the library's pointer is this struct's
  Bytes* out;
  // Staging area of 1 MiB that the library writes into; Flush moves the filled part onto out and
  // hands the whole window back.
  std::vector<uint8_t> window;

  // Points the library at the start of the window with all of it free; total_out restarts at zero
  // here, and Term later overwrites it with the full size.
  static void Init(quarlin_destination* d) {
    auto* self = reinterpret_cast<VectorSink*>(d);
    d->next_byte = self->window.data();
    d->free_bytes = static_cast<int32_t>(self->window.size());
    d->total_out = 0;
  }
  // Copies only the bytes between the window's start and next_byte, the ones written since the
  // last Init, then resets the window; it returns 1 on every call.
  static int Flush(quarlin_destination* d) {
    auto* self = reinterpret_cast<VectorSink*>(d);
    self->out->insert(self->out->end(), self->window.data(), d->next_byte);
    Init(d);
    return 1;
  }
  // The last flush, after which total_out is the size of out; for WriteStream's empty stream that
  // is every byte the encode wrote.
  static void Term(quarlin_destination* d) {
    Flush(d);
    d->total_out = static_cast<int32_t>(reinterpret_cast<VectorSink*>(d)->out->size());
  }

  // Installs the three callbacks. A new window is allocated for each sink, and so for each
  // WriteStream call.
  explicit VectorSink(Bytes* target) : base{}, out(target), window(size_t(1) << 20) {
    base.init_destination = Init;
    base.flush_output = Flush;
    base.term_destination = Term;
  }
};

// Fractional milliseconds on the steady clock, so a change of wall-clock time does not distort the
// measured encode time.
double Milliseconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since)
      .count();
}

// A difference codec cannot start a stream without a reference: the same entropy back-end
// over plain pixels goes instead.
uint32_t WithoutReference(uint32_t codec) { return codec & QUARLIN_ENTROPY_MASK; }

}  // namespace

// The settings are copied, while the statistics are held by reference and must outlive the
// encoder.
CodecEncoder::CodecEncoder(const CodecSettings& settings, Statistics& statistics)
    : settings_(settings), statistics_(statistics) {}

CodecEncoder::~CodecEncoder() {
  quarlin_free_encoder_context(ctx_);
  quarlin_free_context(mirrorDecoder_);
}

bool CodecEncoder::UsableFor(const PixelFormat& format) const {
  // Quarlin pixels are little-endian values of 16 or 32 bits.
  return (format.bitsPerPixel == 16 || format.bitsPerPixel == 32) && !format.bigEndian &&
         format.Usable();
}

// Each call replaces the encoder context, so the cache model starts empty; the mirror decoder is
// made once and reused. The keyframe covers the whole screen, e.g. 1920x1080 at 32 bits is
// 8,294,400 bytes, all zero like the client's new framebuffer, which is why it counts as valid at
// once.
void CodecEncoder::Start(const PixelFormat& format, const ClientCapabilities& client, int width,
                         int height) {
  quarlin_free_encoder_context(ctx_);
  // The cache size is widened to 64 bits before the shift, e.g. 64 MiB becomes 67,108,864 bytes,
  // so large values cannot overflow 32 bits.
  ctx_ = quarlin_new_encoder_context(settings_.encodeFactor, client.decodeFactor, client.codecMask,
                                     uint64_t(client.cacheMiB) << 20, format.bitsPerPixel,
                                     client.level, 0, 0, 0);
  if (!mirrorDecoder_) mirrorDecoder_ = quarlin_new_context(0);
  // If either allocation fails, ctx_ stays null and Started reports false. Format and size are
  // stored only after both contexts exist.
  if (!ctx_ || !mirrorDecoder_) throw std::runtime_error("out of memory for the codec context");
  format_ = format;
  width_ = width;
  height_ = height;
  keyframe_.assign(size_t(width) * size_t(height) * size_t(format.BytesPerPixel()), 0);
  keyframeValid_ = true;
}

void CodecEncoder::ClientCacheReset() {
  if (ctx_) quarlin_cache_reset(ctx_);
  // While this is false, Choose skips the change statistics, and a forced difference codec is cut
  // back to its entropy back-end.
  keyframeValid_ = false;
}

// Address of the area's top-left pixel in the screen-wide keyframe, whose following rows are
// width_*bpp apart. E.g. an area at (10,2) on a 100-pixel-wide 32-bit screen starts at
// (2*100+10)*4 = 840.
const uint8_t* CodecEncoder::KeyframeAt(const Rect& area) const {
  const size_t bpp = size_t(format_.BytesPerPixel());
  return keyframe_.data() + (size_t(area.y) * size_t(width_) + size_t(area.x)) * bpp;
}

// packed holds area.height rows of area.width*bpp bytes each; each row is copied to its place in
// the screen-wide buffer.
void CodecEncoder::UpdateKeyframe(const Rect& area, const uint8_t* packed) {
  const size_t bpp = size_t(format_.BytesPerPixel());
  const size_t row = size_t(area.width) * bpp;
  for (int y = 0; y < area.height; ++y)
    std::memcpy(keyframe_.data() + (size_t(area.y + y) * size_t(width_) + size_t(area.x)) * bpp,
                packed + size_t(y) * row, row);
}

// A forced codec wins only if it can encode at this depth and, when exact is asked, is itself
// exact. Otherwise the library chooses from flags built from the settings. An exact request that
// still gets a lossy pick returns 0, the same codec Encode falls back to.
uint32_t CodecEncoder::Choose(const Bytes& current, const Rect& area, bool exact) {
  const int bpp = format_.bitsPerPixel;
  const bool forced = settings_.forced && (!exact || quarlin_is_exact(settings_.forcedCodec));
  if (forced && quarlin_can_encode(settings_.forcedCodec, bpp)) {
    const bool difference = quarlin_is_difference(settings_.forcedCodec);
    return difference && !keyframeValid_ ? WithoutReference(settings_.forcedCodec)
                                         : settings_.forcedCodec;
  }
  unsigned flags = 0;
  if (settings_.lossy && !exact) flags |= QUARLIN_CHOOSE_LOSSY;
  if (settings_.firstQualityList) flags |= QUARLIN_CHOOSE_FIRST_LIST;
  if (settings_.greyJpeg) flags |= QUARLIN_CHOOSE_GREY_JPEG;
  // Without a valid 32-bit keyframe the library is told that everything changed (1.0) with the
  // widest spread, and the PREVIOUS flag stays unset.
  double changed = 1.0, spread = DBL_MAX;
  // The statistics read 32-bit pixels, and only 32-bit images have difference coders.
  if (keyframeValid_ && bpp == 32) {
    // The keyframe rows are gathered into a buffer with the same area-wide stride as current, so
    // both images pass one row length to the statistics.
    Bytes previous(current.size());
    const size_t row = size_t(area.width) * 4;
    const uint8_t* from = KeyframeAt(area);
    for (int y = 0; y < area.height; ++y)
      std::memcpy(previous.data() + size_t(y) * row, from + size_t(y) * size_t(width_) * 4, row);
    quarlin_image_statistics(current.data(), previous.data(), int(row), area.width, area.height,
                             kGreenOffset, &changed, &spread);
    flags |= QUARLIN_CHOOSE_PREVIOUS;
  }
  const uint32_t chosen = quarlin_choose_codec(ctx_, settings_.bandwidth, changed, spread, flags,
                                               area.width, area.height, nullptr);
  return exact && !quarlin_is_exact(chosen) ? 0 : chosen;
}

// Attaches a sink over stream to the context for this call only and detaches it afterwards, so the
// context never keeps the stack sink. current uses the area's stride and the keyframe uses the
// screen's. True only on QUARLIN_OK; on failure Encode clears whatever partial output stream
// holds.
bool CodecEncoder::WriteStream(uint32_t codec, const Bytes& current, const Rect& area,
                               bool useKeyframe, uint32_t tag, uint32_t checksum, Bytes& stream) {
  const int bytesPerPixel = format_.BytesPerPixel();
  VectorSink sink(&stream);
  ctx_->destination = &sink.base;
  const int result =
      quarlin_encode(ctx_, codec, current.data(), useKeyframe ? KeyframeAt(area) : nullptr, area.x,
                     area.y, area.width, area.height, area.width * bytesPerPixel,
                     width_ * bytesPerPixel, format_.bitsPerPixel, tag, checksum);
  ctx_->destination = nullptr;
  return result == QUARLIN_OK;
}

void CodecEncoder::Encode(const ClientImage& image, const Rect& area, UpdateWriter& out,
                          bool corrupt, bool exact) {
  // Start must have run, since the context, format and keyframe all come from it.
  if (!ctx_) throw std::logic_error("codec rectangle before the codec context");
  const auto started = std::chrono::steady_clock::now();
  Bytes current;
  image.Pack(area, current);
  const int bpp = format_.bitsPerPixel;
  uint32_t codec = Choose(current, area, exact);
  // Tag and checksum name the image in both caches; only lossless images large enough are kept.
  uint32_t tag = 0, checksum = 0;
  // Areas are tagged only when the client context has a cache and both sides are at least 65, so a
  // 64x200 area is never looked up.
  const bool cacheable =
      ctx_->cache && area.width >= kCacheableFrom && area.height >= kCacheableFrom;
  if (cacheable) {
    checksum = quarlin_checksum_adler32(current.data(), area.width, area.height,
                                        area.width * (bpp / 8), bpp);
    // The tag is the high 32 bits of the CRC-64 with bit 0 set, so every cacheable tag is nonzero,
    // unlike the 0 that uncacheable areas pass.
    tag = static_cast<uint32_t>(quarlin_checksum_crc64(current.data(), area.width, area.height,
                                                       area.width * (bpp / 8), bpp) >>
                                32) |
          1u;
    // A hit discards Choose's pick: the reference names an image the client already decoded at
    // this place.
    if (quarlin_cache_contains(ctx_, tag, checksum, area.x, area.y, area.width, area.height))
      codec = kCacheReferenceCodec;
  }
  bool useKeyframe = quarlin_is_difference(codec) != 0;
  Bytes stream;
  // Only a V2 header is sent, with no body, naming a tag and checksum the cache does not hold. The
  // size check throws unless the whole header was written.
  if (corrupt) {
    // A reference to an image the client cannot hold: it fails, empties its cache and says so.
    codec = kCacheReferenceCodec;
    Bytes header(QUARLIN_HEADER_V2_SIZE);
    quarlin_destination* dst = quarlin_memory_destination_new(header.data(), header.size());
    const quarlin_header h{codec,
                           uint32_t(area.x),
                           uint32_t(area.y),
                           uint32_t(area.width),
                           uint32_t(area.height),
                           0xDEADBEEF,
                           0x0BADF00D,
                           uint32_t(bpp),
                           0};
    if (!dst || quarlin_write_header(dst, &h) != QUARLIN_HEADER_V2_SIZE) {
      quarlin_memory_destination_free(dst);
      throw std::runtime_error("could not write a stream header");
    }
    quarlin_memory_destination_free(dst);
    stream = std::move(header);
    // The rectangle must not claim a keyframe reference for a stream that never decodes.
    useKeyframe = false;
  } else if (!WriteStream(codec, current, area, useKeyframe, tag, checksum, stream)) {
    // Whatever the chosen codec could not do, plain pixels can.
    stream.clear();
    codec = 0;
    useKeyframe = false;
    if (!WriteStream(codec, current, area, false, tag, checksum, stream))
      throw std::runtime_error("the codec library could not write a Raw stream");
  }
  // The time covers packing, choosing and writing, but not the mirror decode below.
  const double ms = Milliseconds(started);
  encodeMs_ += ms;

  const std::string label = std::string("codec ") + quarlin_codec_name(codec);
  // Body layout: a 32-bit zero length, a 16-bit keyframe flag, a 16-bit zero, then the stream
  // itself.
  Bytes& bytes = out.Begin(area, kEncodingCodec, label);
  PutU32(bytes, 0);  // the stream delimits itself
  PutU16(bytes, useKeyframe ? 1 : 0);
  PutU16(bytes, 0);  // the decoded pixels become the new keyframe
  PutBytes(bytes, stream.data(), stream.size());
  if (!quarlin_is_exact(codec)) out.MarkLossy();
  out.End();
  // The client fails this stream, so neither the keyframe nor the reference count changes.
  if (corrupt) return;
  // Counts only cache references that are actually sent.
  if (codec == kCacheReferenceCodec) ++cacheReferences_;

  // The keyframe now holds what the client decoded: the pixels themselves, unless lossy.
  if (!quarlin_is_lossy(codec)) {
    UpdateKeyframe(area, current.data());
  } else {
    // Decodes the stream just written against the same keyframe reference the client will use, so
    // the keyframe matches the client's pixels byte for byte. It throws if the server cannot
    // decode its own output.
    Bytes decoded(current.size());
    quarlin_source* src = quarlin_memory_source_new(stream.data(), stream.size());
    mirrorDecoder_->source = src;
    int w = 0, h = 0, b = 0;
    const int result = quarlin_decode(mirrorDecoder_, useKeyframe ? KeyframeAt(area) : nullptr,
                                      area.width, area.height, width_ * format_.BytesPerPixel(),
                                      decoded.data(), decoded.size(), &w, &h, &b);
    mirrorDecoder_->source = nullptr;
    quarlin_memory_source_free(src);
    if (result != QUARLIN_OK)
      throw std::runtime_error("the server could not decode its own stream");
    UpdateKeyframe(area, decoded.data());
  }
  // Only a full-screen area makes the keyframe valid again after ClientCacheReset; a partial area
  // updates its bytes but leaves the flag unchanged.
  if (area.x == 0 && area.y == 0 && area.width == width_ && area.height == height_)
    keyframeValid_ = true;
}

}  // namespace render_server
