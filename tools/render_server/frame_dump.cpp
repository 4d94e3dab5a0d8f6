/*
 * Saves the client-format screen as a PNG through Qt. RGB565 pixels are copied as 16-bit values;
 * any other format is turned back into 0xRRGGBB with the alpha byte set to opaque.
 */
#include "frame_dump.h"

#include <QImage>

namespace render_server {

bool WriteScreenPng(const ClientImage& screen, const std::string& path) {
  const PixelFormat& f = screen.format;
  const bool rgb565 = f.bitsPerPixel == 16 && f == PixelFormat::Rgb565();
  QImage image(screen.width, screen.height, rgb565 ? QImage::Format_RGB16 : QImage::Format_RGB32);
  if (image.isNull()) return false;
  for (int y = 0; y < screen.height; ++y) {
    const uint32_t* row = screen.Row(y);
    if (rgb565) {
      auto* line = reinterpret_cast<uint16_t*>(image.scanLine(y));
      for (int x = 0; x < screen.width; ++x) line[x] = static_cast<uint16_t>(row[x]);
    } else {
      auto* line = reinterpret_cast<uint32_t*>(image.scanLine(y));
      for (int x = 0; x < screen.width; ++x) line[x] = 0xFF000000u | f.ToRgb(row[x]);
    }
  }
  // False when Qt could not convert the image to 24-bit RGB or could not write the file.
  return image.convertToFormat(QImage::Format_RGB888).save(QString::fromStdString(path), "PNG");
}

}  // namespace render_server
