#pragma once

// Codec rectangles (encoding 9): an 8-byte header, then one Quarlin image stream. They are
// decoded in one of two ways: on the update thread, the codec library reading the stream
// straight from the transport (codec_rectangle.cpp), or, in a session with a decode pool,
// buffered whole by the update thread and decoded by a worker (buffered_codec_rectangle.cpp).
// What both share is here: the header, where the decoder reads and writes, the checks of the
// decoded image and the copies into the keyframe buffer and the framebuffer.
#include <cstdint>
#include <memory>

#include "session/client_connection.h"
#include "session/rectangle_decoder.h"

struct quarlin_ctx;

namespace codec_rectangle {

extern const char kNoDecodeBuffer[];
// Without a readable stream header there is no telling where the stream ends, and reading on
// would take image bytes for RFB messages: the session ends.
extern const char kUnreadableHeader[];

// The header's flags: use-keyframe lets a difference stream refer to the keyframe buffer at
// the rectangle's place; keep-keyframe keeps the decoded pixels out of the keyframe buffer.
struct Flags {
  bool useKeyframe = false;
  bool keepKeyframe = false;
};
Flags ReadHeader(ClientConnection& session);

// What the decoder reads (a reference in the keyframe buffer, or none) and where it writes.
// The output is the keyframe buffer's own rows when the pixels are bound for them anyway, else
// unset for the caller to supply.
struct Target {
  const uint8_t* reference = nullptr;
  uint8_t* output = nullptr;
  uint64_t capacity = 0;
  bool inKeyframe = false;
};
Target TargetFor(Framebuffer& framebuffer, const RectangleHeader& rect, const Flags& flags);

// One quarlin_decode of the stream at the context's source.
struct Decoded {
  int result = 0;
  // Unset until the decoder has read the stream header.
  int width = -1, height = -1, bpp = -1;
  double ms = 0;
};
Decoded Decode(quarlin_ctx* ctx, Framebuffer& framebuffer, const RectangleHeader& rect,
               const Target& target);

// Whether the decoded image may be drawn. When not, the reason is logged and the session owes
// the server a cache-reset notice.
bool Drawable(quarlin_ctx* ctx, const RectangleHeader& rect, int bitsPerPixel,
              const Decoded& decoded);

// Copies a drawable image into the keyframe buffer (unless it is kept, or already there) and
// into the framebuffer, logs the timings and says how the pixels arrived.
RectangleFidelity Draw(ClientConnection& session, quarlin_ctx* ctx, const RectangleHeader& rect,
                       const Flags& flags, const Target& target, const Decoded& decoded);

// Reads the rest of a codec rectangle whole, without decoding it, for the decode pool.
std::unique_ptr<DeferredRectangle> ReadBuffered(ClientConnection& session,
                                                const RectangleHeader& rect);

}  // namespace codec_rectangle
