/*
 * Moves pictures between QImage files and the tests' Image at 16 or 32 bpp by copying packed rows
 * to and from QImage scanlines, fixing the fourth byte of each 32-bit pixel on the way. It also
 * gathers the benchmark set from the synthetic images plus whichever named files load.
 */
#include "codec_support/image_files.h"

#include <QImage>
#include <QString>
#include <cstring>

namespace quarlin_test {

Image load_image_file(const std::string& path, int bpp) {
  QImage file(QString::fromStdString(path));
  // A file QImage cannot read, or any depth other than 16 or 32, gives a default Image of width 0.
  if (file.isNull() || (bpp != 16 && bpp != 32)) return {};
  const QImage converted =
      file.convertToFormat(bpp == 16 ? QImage::Format_RGB16 : QImage::Format_RGB32);
  Image image(converted.width(), converted.height(), bpp);
  for (int y = 0; y < image.height; ++y)
    std::memcpy(image.row(y), converted.constScanLine(y), image.packed_row());
  // QImage's RGB32 stores 0xffRRGGBB, so the top byte is zeroed to keep bits 24-31 clear.
  if (bpp == 32)
    for (int y = 0; y < image.height; ++y)
      for (int x = 0; x < image.width; ++x) image.row(y)[4 * x + 3] = 0;
  return image;
}

bool save_image_file(const Image& image, const std::string& path) {
  if (image.bpp != 16 && image.bpp != 32) return false;
  QImage file(image.width, image.height,
              image.bpp == 16 ? QImage::Format_RGB16 : QImage::Format_RGB32);
  for (int y = 0; y < image.height; ++y) {
    std::memcpy(file.scanLine(y), image.row(y), image.packed_row());
    // The reverse step sets that byte to 0xFF, so the saved pixels are opaque.
    if (image.bpp == 32)
      for (int x = 0; x < image.width; ++x) file.scanLine(y)[4 * x + 3] = 0xFF;
  }
  const QString name = QString::fromStdString(path);
  if (name.endsWith(QStringLiteral(".pgm"), Qt::CaseInsensitive))
    file = file.convertToFormat(QImage::Format_Grayscale8);
  return file.save(name);
}

const char* default_image_folder() { return QUARLIN_IMAGE_FOLDER; }

std::vector<SpeedImage> benchmark_images(const std::string& folder) {
  std::vector<SpeedImage> images;
  for (int bpp : {32, 16})
    for (auto& image : standard_speed_images(bpp)) images.push_back(std::move(image));
  for (const char* name :
       {"desktop-1080p-rgb.png", "ct-slice-1080p-grey8.png", "desktop-2048-rgb.png",
        "ct-slice-2048-grey8.png", "photo-2048-rgb.png"}) {
    Image image = load_image_file(folder + "/" + name, 32);
    // A missing or unreadable file comes back with width 0 and is skipped.
    if (image.width) images.push_back({name, std::move(image)});
  }
  return images;
}

}  // namespace quarlin_test
