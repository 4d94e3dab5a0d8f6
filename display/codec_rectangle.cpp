// Codec rectangles decoded on the update thread: the codec library reads the stream straight
// from the session's transport. The decoded pixels go into the framebuffer and, unless the
// server says otherwise, into the keyframe buffer that later difference streams are coded
// against.
#include <omnithread.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <new>

#include "quarlin.h"

#include "core/exceptions.h"
#include "core/log.h"
#include "display/codec_rectangle.h"
#include "display/decoder_io.h"
#include "display/decoders.h"
#include "platform/system_info.h"
#include "session/client_connection.h"
#include "session/rectangle_decoder.h"
#include "session/tls_connection.h"
#include "session/transport.h"
#include "session/wire.h"

namespace codec_rectangle {

const char kNoDecodeBuffer[] = "Insufficient memory to allocate decode buffer.";
const char kUnreadableHeader[] =
    "Unreadable quarlin stream header: the connection is out of step\n";

}  // namespace codec_rectangle

using namespace codec_rectangle;

namespace {

constexpr int32_t kEncodingCodec = 9;
constexpr int kHeaderBytes = 8;
// What the stream reader asks for per read; the library caps its buffer at the size of the
// left-over buffer, so that whatever it read beyond a stream fits back there.
constexpr int kSourceCapacity = 131072;

// How the transport failed under the stream reader, if it did.
enum class TransportFault { None, Closed, Error };

// What the adapter keeps for the life of a session: the decode buffer, which only grows, and
// the stream reader that shares the transport's left-over buffer.
struct CodecRectangleState : DecoderState {
  ~CodecRectangleState() override { quarlin_socket_source_free(source); }

  std::unique_ptr<uint8_t[]> decodeBuffer;
  uint64_t decodeCapacity = 0;
  quarlin_source* source = nullptr;
  Transport* transport = nullptr;
  TransportFault fault = TransportFault::None;
  int faultCode = 0;
};

// Every read of the stream reader comes here, plain socket or TLS alike, so that a connection
// that ends under the decoder is told apart from a stream the decoder refused: the first ends
// the session like any failed read, the second only costs the rectangle.
int ReadFromTransport(void* user, void* buffer, int length, int* wouldBlock) {
  auto& state = *static_cast<CodecRectangleState*>(user);
  Transport& transport = *state.transport;
  *wouldBlock = 0;
  const int result = transport.ReadSome(buffer, length);
  if (result == 0 && state.fault == TransportFault::None) state.fault = TransportFault::Closed;
  if (result < 0 && state.fault != TransportFault::Error) {
    state.fault = TransportFault::Error;
    state.faultCode = platform::LastErrorCode();
  }
  return result;
}

// Makes the stream reader the context's source, creating it on first use. The socket is
// taken afresh each time because the window thread may have closed it meanwhile.
void InstallSource(ClientConnection& session, CodecRectangleState& state, quarlin_ctx* ctx) {
  Transport& transport = session.GetTransport();
  if (!state.source) {
    state.transport = &transport;
    state.source = quarlin_session_socket_source_new(
        kSourceCapacity, transport.Socket(), transport.LeftOverStart(),
        &transport.LeftOverPosition(), Transport::kLeftOverSize, &transport.LeftOverCount(),
        nullptr, nullptr, &state, ReadFromTransport);
    if (!state.source) throw ErrorException(kNoDecodeBuffer);
  }
  quarlin_socket_source_set_fd(state.source, transport.Socket());
  state.fault = TransportFault::None;
  ctx->source = state.source;
}

// No rectangle larger than the largest framebuffer can be meant; refusing it keeps a hostile
// rectangle header from reserving many gigabytes.
void EnsureDecodeBuffer(CodecRectangleState& state, uint64_t needed) {
  if (needed <= state.decodeCapacity) return;
  if (needed > Framebuffer::kMaxBytes) throw ErrorException(kNoDecodeBuffer);
  state.decodeBuffer.reset();
  state.decodeCapacity = 0;
  state.decodeBuffer.reset(new (std::nothrow) uint8_t[needed]);
  if (!state.decodeBuffer) throw ErrorException(kNoDecodeBuffer);
  state.decodeCapacity = needed;
}

// The connection ended while the decoder read: the session ends as after any failed read.
void EndOnTransportFault(const CodecRectangleState& state, int result) {
  if (state.fault == TransportFault::Closed) throw QuietException("Connection closed.");
  if (state.fault == TransportFault::Error || result == QUARLIN_READ_FAILED ||
      result == QUARLIN_TRANSFER_CANCELLED) {
    viewerLog.WriteLine(1, "Socket error while reading %d\n", state.faultCode);
    throw QuietException("ReadExact: Socket error while reading.");
  }
}

// The keyframe at the rectangle's place, when the rectangle lies wholly inside it: the
// decoder reads a whole rectangle of reference rows, which must not run off the buffer. A
// rectangle reaching outside gets no reference, so a difference stream for it is refused.
const uint8_t* ReferenceFor(Framebuffer& framebuffer, const RectangleHeader& rect,
                            int bytesPerPixel) {
  if (!framebuffer.Keyframe() || framebuffer.BytesPerPixel() != bytesPerPixel) return nullptr;
  if (rect.x + rect.width > framebuffer.Width() || rect.y + rect.height > framebuffer.Height())
    return nullptr;
  return framebuffer.Keyframe() +
         static_cast<size_t>(rect.y) * static_cast<size_t>(framebuffer.Stride()) +
         static_cast<size_t>(rect.x) * static_cast<size_t>(bytesPerPixel);
}

// The keyframe rows of a rectangle that spans the framebuffer's width, where the decoder may
// write its packed rows itself, saving the copy from the decode buffer. Only for a rectangle
// without a reference (the decoder must not overwrite what it reads) whose pixels become the
// new keyframe anyway: a stream that fails halfway leaves part of them there, but the server
// voids its idea of the keyframe on the cache-reset notice that follows every failure.
uint8_t* KeyframeRows(Framebuffer& framebuffer, const RectangleHeader& rect, int bytesPerPixel) {
  if (!framebuffer.Keyframe() || framebuffer.BytesPerPixel() != bytesPerPixel || rect.x != 0 ||
      rect.width != framebuffer.Width() || rect.y + rect.height > framebuffer.Height())
    return nullptr;
  return framebuffer.Keyframe() +
         static_cast<size_t>(rect.y) * static_cast<size_t>(framebuffer.Stride());
}

const char* LastCodecName(quarlin_ctx* ctx) { return quarlin_codec_name(quarlin_last_codec(ctx)); }

}  // namespace

namespace codec_rectangle {

Flags ReadHeader(ClientConnection& session) {
  uint8_t header[kHeaderBytes];
  session.ReadExact(header, kHeaderBytes);
  if (wire::GetU32(header) != 0) viewerLog.WriteLine(1, "error: num_bytes != 0\n");
  return Flags{wire::GetU16(header + 4) != 0, wire::GetU16(header + 6) != 0};
}

Target TargetFor(Framebuffer& framebuffer, const RectangleHeader& rect, const Flags& flags) {
  const int bytesPerPixel = framebuffer.Format().bitsPerPixel / 8;
  Target target;
  target.reference = flags.useKeyframe ? ReferenceFor(framebuffer, rect, bytesPerPixel) : nullptr;
  if (!target.reference && !flags.keepKeyframe) {
    target.output = KeyframeRows(framebuffer, rect, bytesPerPixel);
    target.inKeyframe = target.output != nullptr;
    if (target.inKeyframe)
      target.capacity = decoder_io::AreaBytes(rect.width, rect.height, bytesPerPixel);
  }
  return target;
}

Decoded Decode(quarlin_ctx* ctx, Framebuffer& framebuffer, const RectangleHeader& rect,
               const Target& target) {
  Decoded d;
  const double started = platform::NowMs();
  d.result = quarlin_decode(ctx, target.reference, rect.width, rect.height, framebuffer.Stride(),
                            target.output, target.capacity, &d.width, &d.height, &d.bpp);
  d.ms = platform::NowMs() - started;
  return d;
}

bool Drawable(quarlin_ctx* ctx, const RectangleHeader& rect, int bitsPerPixel,
              const Decoded& decoded) {
  if (decoded.result != QUARLIN_OK) {
    const char* text = quarlin_error_string(decoded.result);
    viewerLog.WriteLine(0, "Error in quarlin decoding (codec=%s): %s\n", LastCodecName(ctx),
                        text ? text : "");
    return false;
  }
  if (decoded.bpp != bitsPerPixel) {
    viewerLog.WriteLine(0, "Internal error: rfb protocol and quarlin bpp mismatch\n");
    return false;
  }
  // The copies take the rectangle's size; an image of another size is as wrong as a damaged
  // one.
  if (decoded.width != rect.width || decoded.height != rect.height) {
    viewerLog.WriteLine(
        0, "Error in quarlin decoding (codec=%s): image of %dx%d in a rectangle of %dx%d\n",
        LastCodecName(ctx), decoded.width, decoded.height, rect.width, rect.height);
    return false;
  }
  return true;
}

// A rectangle is exact when the library's table says its codec gives back what was encoded; a
// cache reference names an image that only a lossless codec could have put in the cache.
RectangleFidelity Draw(ClientConnection& session, quarlin_ctx* ctx, const RectangleHeader& rect,
                       const Flags& flags, const Target& target, const Decoded& decoded) {
  Framebuffer& framebuffer = session.GetFramebuffer();
  const double keyframeStarted = platform::NowMs();
  if (!flags.keepKeyframe && !target.inKeyframe)
    framebuffer.CopyDataToKeyframe(target.output, decoded.bpp, rect.x, rect.y, rect.width,
                                   rect.height);
  const double keyframeMs = platform::NowMs() - keyframeStarted;

  double copyMs;
  {
    omni_mutex_lock lock(session.BitmapLock());
    const double copyStarted = platform::NowMs();
    framebuffer.CopyDataToBitmap(target.output, decoded.bpp, rect.x, rect.y, rect.width,
                                 rect.height);
    copyMs = platform::NowMs() - copyStarted;
  }
  viewerLog.WriteLine(
      0, "used %.02f ms to decode (codec=%s), %.02f ms to copy keyframe, %.02f ms to copy to dib\n",
      decoded.ms, LastCodecName(ctx), keyframeMs, copyMs);
  return RectangleFidelity::LossyIf(!quarlin_is_exact(quarlin_last_codec(ctx)));
}

}  // namespace codec_rectangle

namespace {

RectangleFidelity DecodeCodecRectangle(ClientConnection& session, const RectangleHeader& rect) {
  CodecRectangleState& state = session.StateOf<CodecRectangleState>();
  Framebuffer& framebuffer = session.GetFramebuffer();
  const int bitsPerPixel = framebuffer.Format().bitsPerPixel;
  EnsureDecodeBuffer(state, decoder_io::AreaBytes(rect.width, rect.height, bitsPerPixel / 8));
  const Flags flags = ReadHeader(session);

  quarlin_ctx* ctx = session.CodecContext();
  if (!ctx) throw ErrorException(kNoDecodeBuffer);
  Target target = TargetFor(framebuffer, rect, flags);
  if (!target.output) {
    target.output = state.decodeBuffer.get();
    target.capacity = state.decodeCapacity;
  }

  Decoded decoded;
  int skipped = QUARLIN_OK;
  {
    Transport& transport = session.GetTransport();
    omni_mutex_lock lock(transport.ReadLock());
    InstallSource(session, state, ctx);
    decoded = Decode(ctx, framebuffer, rect, target);
    // A refused difference stream or cache reference leaves its rest in the reader; the next
    // RFB message starts only after it.
    if (decoded.result != QUARLIN_OK && decoded.bpp >= 0) skipped = quarlin_skip_payload(ctx);
  }

  const bool drawable = Drawable(ctx, rect, bitsPerPixel, decoded);
  if (decoded.result != QUARLIN_OK) {
    EndOnTransportFault(state, decoded.result);
    EndOnTransportFault(state, skipped);
    if (decoded.bpp < 0) decoder_io::EndSession("%s", kUnreadableHeader);
    if (skipped != QUARLIN_OK)
      decoder_io::EndSession(
          "Could not skip the rest of a quarlin stream: the connection is out of step\n");
  }
  if (!drawable) {
    session.SendCacheResetNotice();
    return RectangleFidelity::Untouched();
  }
  return Draw(session, ctx, rect, flags, target, decoded);
}

}  // namespace

void RegisterCodecRectangleDecoder() {
  RegisterRectangleDecoder(kEncodingCodec, DecodeCodecRectangle, ReadBuffered);
}
