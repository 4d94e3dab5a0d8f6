// Codec rectangles (encoding 9): each area goes as one Quarlin image stream, with the codec the
// selection picks for the client's decode speed and the bandwidth, as a difference against the
// client's keyframe when little changed, and as a cache reference when the client still holds
// the image. The server mirrors the client's keyframe buffer and image cache to know both.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client_image.h"
#include "update_writer.h"

struct quarlin_ctx;

namespace render_server {

struct CodecSettings {
  uint64_t bandwidth = 100000000;  // bits per second the selection plans with
  bool lossy = false;              // lossy codecs may be chosen
  bool firstQualityList = false;
  bool greyJpeg = false;
  bool forced = false;  // always this codec (when it can encode at the depth)
  uint32_t forcedCodec = 0;
  double encodeFactor = 1.0;  // this machine's speed against the reference
};

// What the client's capability report said; a client without one gets these defaults.
struct ClientCapabilities {
  bool reported = false;
  int level = 3;
  uint32_t cacheMiB = 0;
  uint32_t codecMask = 0x70FFFFFF;
  double decodeFactor = 1.0;
};

class CodecEncoder {
 public:
  CodecEncoder(const CodecSettings& settings, Statistics& statistics);
  ~CodecEncoder();
  CodecEncoder(const CodecEncoder&) = delete;
  CodecEncoder& operator=(const CodecEncoder&) = delete;

  // (Re)starts for the client's format, capabilities and screen: an empty cache model and the
  // zero-filled keyframe the client makes with its framebuffer.
  void Start(const PixelFormat& format, const ClientCapabilities& client, int width, int height);
  bool Started() const { return ctx_ != nullptr; }
  bool UsableFor(const PixelFormat& format) const;
  // The client failed a stream and emptied its cache: so does the model, and no difference
  // is coded until the whole keyframe has been sent again.
  void ClientCacheReset();
  // Writes one codec rectangle for the area. With corrupt set the stream is replaced by a
  // reference to an image the client does not hold, which it must fail to decode. Exact asks
  // for a lossless codec whatever the settings say.
  void Encode(const ClientImage& image, const Rect& area, UpdateWriter& out, bool corrupt,
              bool exact = false);

  uint64_t CacheReferences() const { return cacheReferences_; }
  double EncodeMs() const { return encodeMs_; }

 private:
  uint32_t Choose(const Bytes& current, const Rect& area, bool exact);
  bool WriteStream(uint32_t codec, const Bytes& current, const Rect& area, bool useKeyframe,
                   uint32_t tag, uint32_t checksum, Bytes& stream);
  void UpdateKeyframe(const Rect& area, const uint8_t* packed);
  const uint8_t* KeyframeAt(const Rect& area) const;

  CodecSettings settings_;
  Statistics& statistics_;
  quarlin_ctx* ctx_ = nullptr;
  quarlin_ctx* mirrorDecoder_ = nullptr;  // decodes lossy streams as the client will
  PixelFormat format_;
  int width_ = 0, height_ = 0;
  std::vector<uint8_t> keyframe_;  // the client's keyframe buffer, rows packed
  bool keyframeValid_ = true;
  uint64_t cacheReferences_ = 0;
  double encodeMs_ = 0;
};

}  // namespace render_server
