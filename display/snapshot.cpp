#include "display/snapshot.h"

#include "core/log.h"
#include "core/strings.h"
#include "display/framebuffer_image.h"
#include "platform/message_box.h"
#include "session/framebuffer.h"

QImage FramebufferSnapshot(const Framebuffer& framebuffer, omni_mutex& bitmapLock) {
  omni_mutex_lock lock(bitmapLock);
  FramebufferImage view;
  view.Track(framebuffer);
  if (!view.Valid()) return {};
  const QImage& image = view.ImageFor(framebuffer, 0, 0, framebuffer.Width(), framebuffer.Height());
  // The conversion copies, so the result stays valid once the lock is released.
  return image.convertToFormat(QImage::Format_RGB888);
}

bool WriteSnapshot(const Framebuffer& framebuffer, omni_mutex& bitmapLock,
                   const std::string& path) {
  const QImage image = FramebufferSnapshot(framebuffer, bitmapLock);
  if (!image.isNull() && image.save(QString::fromStdString(path), "PNG")) {
    viewerLog.WriteLine(1, "Snapshot written to %s\n", path.c_str());
    return true;
  }
  const std::string text = image.isNull() ? "No screen image to write to " + path
                                          : "Could not write the snapshot " + path;
  viewerLog.WriteLine(0, "%s\n", text.c_str());
  platform::ShowMessageBox(platform::MessageKind::Error, LoadString(IDS_CAPTION), text);
  return false;
}
