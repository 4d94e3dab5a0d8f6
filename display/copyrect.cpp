/*
 * Decodes a CopyRect rectangle by reading the 4-byte source position and copying that framebuffer
 * area to the rectangle's place under the bitmap lock.
 */
#include <omnithread.h>

#include "core/log.h"
#include "display/classic_decoders.h"
#include "display/decoder_io.h"
#include "session/wire.h"

RectangleFidelity DecodeCopyRect(ClientConnection& session, const RectangleHeader& rect) {
  uint8_t source[4];
  session.ReadExact(source, 4);
  const int sourceX = wire::GetU16(source), sourceY = wire::GetU16(source + 2);
  // The rectangle loop reserved the destination; the soft cursor must also leave the source.
  session.ReserveCursorArea(sourceX, sourceY, rect.width, rect.height);
  Framebuffer& framebuffer = session.GetFramebuffer();
  // The lock covers both the validity check and the copy.
  omni_mutex_lock lock(session.BitmapLock());
  if (!framebuffer.Valid()) {
    viewerLog.WriteLine(0, "Error in blit in ClientConnection::CopyRect\n");
    // An invalid framebuffer leaves the area unchanged, though the source bytes are already
    // consumed.
    return RectangleFidelity::Untouched();
  }
  framebuffer.CopyRect(sourceX, sourceY, rect.x, rect.y, rect.width, rect.height);
  return RectangleFidelity::CopiedFrom(sourceX, sourceY);
}
