/*
 * Chooses the pixel format the client requests and describes the bitmap layout for drawing. It
 * also recreates the framebuffer and fidelity map together under the bitmap lock, and turns
 * allocation failures into the session's exceptions.
 */
#include "session/framebuffer_setup.h"

#include "core/exceptions.h"
#include "core/log.h"
#include "core/options.h"
#include "session/client_connection.h"
#include "session/viewer_window.h"

namespace {

const PixelFormat& FixedFormatForScreen(int screenBitsPerPixel) {
  if (screenBitsPerPixel == 8) return pixel_formats::k8Bit;
  if (screenBitsPerPixel == 16) return pixel_formats::k16Bit;
  // Any depth other than 8 or 16 gets the 32-bit format.
  return pixel_formats::k32Bit;
}

uint32_t Mask(uint16_t max, uint8_t shift) {
  // Shifts of 32 or more give an empty mask. For example, max 255 with shift 16 gives 0xFF0000.
  return shift < 32 ? static_cast<uint32_t>(uint64_t(max) << shift) : 0;
}

}  // namespace

bool IsDrawableFormat(const PixelFormat& f) {
  const bool widthKnown = f.bitsPerPixel == 8 || f.bitsPerPixel == 16 || f.bitsPerPixel == 32;
  // Every shift must lie inside the pixel, so each channel's low bit is addressable.
  return widthKnown && f.trueColour && f.redMax > 0 && f.greenMax > 0 && f.blueMax > 0 &&
         f.redShift < f.bitsPerPixel && f.greenShift < f.bitsPerPixel &&
         f.blueShift < f.bitsPerPixel;
}

PixelFormat ChooseClientPixelFormat(const QRDOptions& options, const PixelFormat& server,
                                    int screenBitsPerPixel, bool screenIsPaletteBased) {
  // Checked in order: the 8-bit option, then a palette server, then a palette screen, then a
  // screen shallower than the server.
  if (options.eightBit) {
    viewerLog.WriteLine(2, "Requesting 8-bit truecolour\n");
    return pixel_formats::k8Bit;
  }
  if (!server.trueColour) {
    viewerLog.WriteLine(2, "Requesting 16-bit truecolour\n");
    return pixel_formats::k16Bit;
  }
  viewerLog.WriteLine(2, "Memory DC has depth of %d and %s pallete-based.\n", screenBitsPerPixel,
                      screenIsPaletteBased ? "is" : "is not");
  if (screenIsPaletteBased) return pixel_formats::k16Bit;
  // For example, a 16-bit screen and a 32-bit server give k16Bit, so the server converts the
  // pixels rather than the client.
  if (screenBitsPerPixel < server.bitsPerPixel && screenBitsPerPixel < 24)
    return FixedFormatForScreen(screenBitsPerPixel);
  if (!IsDrawableFormat(server)) return FixedFormatForScreen(screenBitsPerPixel);
  return server;
}

BitmapDescription DescribeBitmap(const PixelFormat& clientFormat) {
  const PixelFormat f = BitmapLayout(clientFormat);
  BitmapDescription d;
  d.bitsPerPixel = f.bitsPerPixel;
  const bool rgb555 = f.bitsPerPixel == 16 && f.redMax == 31 && f.greenMax == 31 &&
                      f.blueMax == 31 && f.redShift == 10 && f.greenShift == 5 && f.blueShift == 0;
  d.plainRgb = f.trueColour && (rgb555 || f.IsXrgb());
  // Explicit channel masks are needed only for layouts other than plain RGB.
  if (!d.plainRgb) {
    d.redMask = Mask(f.redMax, f.redShift);
    d.greenMask = Mask(f.greenMax, f.greenShift);
    d.blueMask = Mask(f.blueMax, f.blueShift);
  }
  return d;
}

void ClientConnection::CreateFramebufferBitmap() {
  Framebuffer::CreateResult result;
  {
    // Painting waits on the bitmap lock, so a NewFBSize on the update thread never swaps the
    // buffers under a paint.
    omni_mutex_lock lock(bitmapLock_);
    result = framebuffer_.Create(framebufferWidth_, framebufferHeight_, clientFormat_);
    // The map is reset only when the buffers really changed, so it always matches the bitmap's
    // size.
    if (result == Framebuffer::CreateResult::Ok)
      fidelity_.Reset(framebufferWidth_, framebufferHeight_, clientFormat_.LosesDetail(),
                      FidelityStamp());
  }
  // The throws come after the lock's scope ends, so the bitmap lock is never held while unwinding.
  if (result == Framebuffer::CreateResult::NoBitmap)
    throw WarningException("Error creating local image of screen.", true);
  if (result == Framebuffer::CreateResult::NoKeyframe)
    throw ErrorException("Error creating keyframe buffer");
  if (viewer_) viewer_->InvalidateFramebufferRect(0, 0, framebufferWidth_, framebufferHeight_);
}
