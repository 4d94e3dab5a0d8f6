#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class ClientConnection;
struct quarlin_ctx;

// One rectangle of a FramebufferUpdate, in host order.
struct RectangleHeader {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  int32_t encoding = 0;
};

// How the pixels of a rectangle arrived, as its decoder reports them to the rectangle loop,
// which keeps the session's fidelity map with it: exactly, through a lossy path (a JPEG, a
// lossy codec), as a copy of another area of the screen, or not at all (the decoder gave up
// before it drew anything).
struct RectangleFidelity {
  enum class Kind : uint8_t { Exact, Lossy, Copied, Untouched };
  Kind kind = Kind::Exact;
  int sourceX = 0, sourceY = 0;  // Copied: the top-left corner of the area copied

  static RectangleFidelity Exact() { return {}; }
  static RectangleFidelity Lossy() { return {Kind::Lossy}; }
  static RectangleFidelity LossyIf(bool lossy) { return lossy ? Lossy() : Exact(); }
  static RectangleFidelity CopiedFrom(int x, int y) { return {Kind::Copied, x, y}; }
  static RectangleFidelity Untouched() { return {Kind::Untouched}; }
};

// A decoder reads the rest of its rectangle from the session's transport and draws into the
// session's framebuffer under the bitmap lock, and says how the pixels arrived; it never keeps
// the fidelity map itself. It raises the exception family on failures that end the session.
using RectangleDecoder = RectangleFidelity (*)(ClientConnection& session,
                                               const RectangleHeader& rect);

// A decoder of an encoding that is lossless by nature: every rectangle it draws is exact.
template <void (*Decode)(ClientConnection&, const RectangleHeader&)>
RectangleFidelity ExactDecoder(ClientConnection& session, const RectangleHeader& rect) {
  Decode(session, rect);
  return RectangleFidelity::Exact();
}

// What is left of a rectangle once the update thread has read its bytes, for the decode pool
// to finish (see DecodePool).
class DeferredRectangle {
 public:
  virtual ~DeferredRectangle() = default;
  // On a worker, beside other rectangles' work: decoding with the worker's own codec context
  // and drawing into the rectangle's area. Touches nothing that other rectangles share.
  virtual void Decode(quarlin_ctx* workerContext) = 0;
  // After Decode, in stream order, one rectangle at a time: what rectangles share (the
  // session's image cache, a notice to the server). Says how the pixels arrived.
  virtual RectangleFidelity Commit() = 0;
  // What the rectangle holds in memory until it is finished.
  virtual size_t HeldBytes() const = 0;
};

// Reads the rest of a rectangle from the transport, on the update thread, without decoding it.
using DeferredRectangleReader = std::unique_ptr<DeferredRectangle> (*)(ClientConnection& session,
                                                                       const RectangleHeader& rect);

// The decoders live above the session (they draw for the display); they register here once at
// start-up so that the update loop can dispatch by encoding number. An encoding whose
// rectangles the decode pool can finish registers a reader beside its decoder; sessions
// without a pool use the decoder.
void RegisterRectangleDecoder(int32_t encoding, RectangleDecoder decoder,
                              DeferredRectangleReader reader = nullptr);
RectangleDecoder FindRectangleDecoder(int32_t encoding);
DeferredRectangleReader FindDeferredReader(int32_t encoding);
