// Codec rectangles for the decode pool. The update thread reads each stream whole, the codec
// library's scan telling where it ends, and goes on to the next rectangle; a worker decodes the
// stream from memory with a codec context of its own and draws it. What rectangles share is
// left to the commit, which the pool runs in stream order: the copy of the image a rectangle
// decoded goes into the session's image cache there, and a failure empties the cache and tells
// the server.
// Streams that use what the session's context keeps from one stream to the next (a cache
// reference, tiles kept across streams) are decoded there as well, on the session's context.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "quarlin.h"

#include "core/exceptions.h"
#include "display/codec_rectangle.h"
#include "display/decoder_io.h"
#include "session/client_connection.h"

using namespace codec_rectangle;

namespace {

// What a stream may hold beyond four times its rectangle's pixels. No codec comes near it
// (plain pixels in tiles of one pixel, the worst layout, take twice the pixels); a stream that
// goes on beyond is refused rather than held in memory.
constexpr uint64_t kStreamSlack = uint64_t(16) << 20;
constexpr uint64_t kFirstCapacity = 65536;

// Bytes read into place as they arrive, without being zeroed first.
class StreamBytes {
 public:
  // The next n bytes, appended.
  uint8_t* Grow(uint64_t n) {
    if (size_ + n > capacity_) {
      const uint64_t capacity = std::max({size_ + n, 2 * capacity_, kFirstCapacity});
      std::unique_ptr<uint8_t[]> bigger(new (std::nothrow) uint8_t[capacity]);
      if (!bigger) throw ErrorException(kNoDecodeBuffer);
      if (size_) std::memcpy(bigger.get(), data_.get(), size_);
      data_ = std::move(bigger);
      capacity_ = capacity;
    }
    uint8_t* piece = data_.get() + size_;
    size_ += n;
    return piece;
  }
  const uint8_t* Data() const { return data_.get(); }
  uint64_t Size() const { return size_; }

 private:
  std::unique_ptr<uint8_t[]> data_;
  uint64_t size_ = 0;
  uint64_t capacity_ = 0;
};

struct SourceDeleter {
  void operator()(quarlin_source* source) const { quarlin_memory_source_free(source); }
};
struct CacheCopyDeleter {
  void operator()(quarlin_cache_copy* copy) const { quarlin_cache_copy_free(copy); }
};

class BufferedCodecRectangle : public DeferredRectangle {
 public:
  BufferedCodecRectangle(ClientConnection& session, const RectangleHeader& rect, const Flags& flags,
                         const quarlin_header& header, StreamBytes stream)
      : session_(session),
        rect_(rect),
        flags_(flags),
        header_(header),
        stream_(std::move(stream)) {}

  void Decode(quarlin_ctx* workerContext) override {
    if (quarlin_uses_context_store(header_.codec)) return;
    Run(workerContext);
    // The copy for the session's cache is made here, beside the other rectangles; only entering
    // it keeps to stream order.
    if (decoded_.result == QUARLIN_OK)
      cacheCopy_.reset(quarlin_cache_copy_new(&header_, target_.output));
  }

  RectangleFidelity Commit() override {
    quarlin_ctx* ctx = session_.CodecContext();
    if (quarlin_uses_context_store(header_.codec))
      Run(ctx);
    else
      quarlin_cache_enter_copy(ctx, cacheCopy_.release());
    if (!drawable_) {
      session_.SendCacheResetNotice();
      return RectangleFidelity::Untouched();
    }
    return fidelity_;
  }

  // The stream, the decoded pixels and their copy for the cache, at the most.
  size_t HeldBytes() const override {
    return static_cast<size_t>(
        stream_.Size() + 2 * decoder_io::AreaBytes(rect_.width, rect_.height, BitsPerPixel() / 8));
  }

 private:
  int BitsPerPixel() const { return session_.GetFramebuffer().Format().bitsPerPixel; }

  // The serial path's decode, from memory: into the keyframe rows or a buffer of the
  // rectangle's own, drawn when the image fits.
  void Run(quarlin_ctx* ctx) {
    if (!ctx) throw ErrorException(kNoDecodeBuffer);
    Framebuffer& framebuffer = session_.GetFramebuffer();
    target_ = TargetFor(framebuffer, rect_, flags_);
    if (!target_.output) {
      target_.capacity = decoder_io::AreaBytes(rect_.width, rect_.height, BitsPerPixel() / 8);
      output_.reset(new (std::nothrow) uint8_t[target_.capacity]);
      if (!output_) throw ErrorException(kNoDecodeBuffer);
      target_.output = output_.get();
    }
    const std::unique_ptr<quarlin_source, SourceDeleter> source(
        quarlin_memory_source_new(stream_.Data(), stream_.Size()));
    if (!source) throw ErrorException(kNoDecodeBuffer);
    quarlin_source* const caller = ctx->source;
    ctx->source = source.get();
    decoded_ = codec_rectangle::Decode(ctx, framebuffer, rect_, target_);
    ctx->source = caller;
    drawable_ = Drawable(ctx, rect_, BitsPerPixel(), decoded_);
    if (drawable_) fidelity_ = Draw(session_, ctx, rect_, flags_, target_, decoded_);
  }

  ClientConnection& session_;
  const RectangleHeader rect_;
  const Flags flags_;
  const quarlin_header header_;
  const StreamBytes stream_;
  std::unique_ptr<uint8_t[]> output_;
  std::unique_ptr<quarlin_cache_copy, CacheCopyDeleter> cacheCopy_;
  Target target_;
  Decoded decoded_;
  bool drawable_ = false;
  RectangleFidelity fidelity_ = RectangleFidelity::Untouched();
};

void ReadInto(ClientConnection& session, uint8_t* out, uint64_t n) {
  while (n > 0) {
    const int take = static_cast<int>(std::min<uint64_t>(n, decoder_io::kBandBytes));
    session.ReadExact(out, take);
    out += take;
    n -= static_cast<uint64_t>(take);
  }
}

}  // namespace

namespace codec_rectangle {

std::unique_ptr<DeferredRectangle> ReadBuffered(ClientConnection& session,
                                                const RectangleHeader& rect) {
  const Flags flags = ReadHeader(session);
  if (!session.CodecContext()) throw ErrorException(kNoDecodeBuffer);
  const uint64_t area = decoder_io::AreaBytes(rect.width, rect.height,
                                              session.GetFramebuffer().Format().bitsPerPixel / 8);
  if (area > Framebuffer::kMaxBytes) throw ErrorException(kNoDecodeBuffer);
  // A memory source serves at most INT32_MAX bytes.
  const uint64_t limit = std::min<uint64_t>(4 * area + kStreamSlack, INT32_MAX);
  StreamBytes stream;
  quarlin_stream_scan scan;
  for (int64_t next = quarlin_scan_begin(&scan); next != 0;) {
    if (next < 0) {
      if (scan.header_length == 0 || stream.Size() <= scan.header_length)
        decoder_io::EndSession("%s", kUnreadableHeader);
      decoder_io::EndSession("Unreadable quarlin payload framing: the connection is out of step\n");
    }
    if (stream.Size() + static_cast<uint64_t>(next) > limit)
      decoder_io::EndSession("A quarlin stream of more than %llu bytes for a rectangle of %dx%d\n",
                             static_cast<unsigned long long>(limit), rect.width, rect.height);
    uint8_t* piece = stream.Grow(static_cast<uint64_t>(next));
    ReadInto(session, piece, static_cast<uint64_t>(next));
    next = quarlin_scan_next(&scan, piece);
  }
  return std::make_unique<BufferedCodecRectangle>(session, rect, flags, scan.header,
                                                  std::move(stream));
}

}  // namespace codec_rectangle
