#include "display/png_rows.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QTemporaryDir>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

using Compression = PngRowWriter::Compression;

// Rows of the kinds a screen holds, in turn: noise, one flat colour, runs of colours that are
// not grey (equal pixels whose bytes differ, so that only a filter turns them into runs of equal
// bytes), and runs with a few stray pixels (mostly runs, not wholly).
std::vector<uint8_t> ScreenRows(int width, int height, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = rgb.data() + static_cast<size_t>(y) * width * 3;
    uint8_t colour[3] = {200, 40, 90};
    for (int x = 0; x < width; ++x) {
      const int kind = y % 4;
      if (kind == 0 || (kind == 3 && random() % 64 == 0)) {
        for (int c = 0; c < 3; ++c) row[x * 3 + c] = static_cast<uint8_t>(random());
        continue;
      }
      if (kind == 2 && random() % 97 == 0)
        for (uint8_t& c : colour) c = static_cast<uint8_t>(random());
      for (int c = 0; c < 3; ++c) row[x * 3 + c] = colour[c];
    }
  }
  return rgb;
}

// Writes the rows (the writer takes as many bytes of each as its layout needs); empty when all
// went well.
std::string Write(const std::string& path, const std::vector<uint8_t>& rgb, int width, int height,
                  Compression compression,
                  PngRowWriter::Layout layout = PngRowWriter::Layout::Rgb) {
  PngRowWriter png(path, width, height, compression, layout);
  for (int y = 0; y < height; ++y)
    if (!png.WriteRow(rgb.data() + static_cast<size_t>(y) * width * 3)) return "row failed";
  return png.Finish() ? "" : "finish failed";
}

int WrongPixels(const QImage& png, const std::vector<uint8_t>& rgb, int width, int height,
                PngRowWriter::Layout layout = PngRowWriter::Layout::Rgb) {
  int wrong = 0;
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = rgb.data() + static_cast<size_t>(y) * width * 3;
    for (int x = 0; x < width; ++x) {
      const uint8_t* p = row + x * 3;
      const bool white = (row[x / 8] >> (7 - x % 8)) & 1;
      const QRgb expected = layout == PngRowWriter::Layout::Rgb ? qRgb(p[0], p[1], p[2])
                            : white                             ? qRgb(255, 255, 255)
                                                                : qRgb(0, 0, 0);
      wrong += png.pixel(x, y) != expected;
    }
  }
  return wrong;
}

// Every compression of either layout, also with rows wider than the compressed chunk so that
// switching between compressed and stored rows meets a full output buffer, reads back pixel for
// pixel. A one-bit image takes the first bytes of each row of the same pixels as its bits.
TEST(PngRowWriter, EveryCompressionReadsBackPixelForPixel) {
  QTemporaryDir dir;
  const struct { int width, height; } sizes[] = {{1, 1}, {2, 5}, {301, 97}, {90001, 12}};
  for (const auto layout : {PngRowWriter::Layout::Rgb, PngRowWriter::Layout::OneBit}) {
    for (const Compression compression :
         {Compression::Thorough, Compression::Runs, Compression::RunsOrStored}) {
      for (const auto& size : sizes) {
        SCOPED_TRACE(testing::Message()
                     << "layout " << int(layout) << ", compression " << int(compression) << ", "
                     << size.width << "x" << size.height);
        const std::vector<uint8_t> rgb = ScreenRows(size.width, size.height, 5);
        const std::string path = dir.filePath("rows.png").toStdString();
        ASSERT_EQ(Write(path, rgb, size.width, size.height, compression, layout), "");
        const QImage png(QString::fromStdString(path));
        ASSERT_EQ(png.size(), QSize(size.width, size.height));
        EXPECT_EQ(WrongPixels(png, rgb, size.width, size.height, layout), 0);
      }
    }
  }
}

// Run-length compression finds runs of equal bytes only: without the filter, runs of a colour
// that is not grey would be stored at full size.
TEST(PngRowWriter, RunsOfAnyColourShrinkAndRowsThatAreNotRunsAreStoredAtTheirSize) {
  QTemporaryDir dir;
  const int width = 1200, height = 400;
  const size_t raw = static_cast<size_t>(width) * 3 * height;
  std::vector<uint8_t> rgb = ScreenRows(width, height, 9);
  // Runs of colours only (the kinds flat and coloured runs).
  for (int y = 0; y < height; ++y)
    if (y % 4 == 0 || y % 4 == 3)
      std::copy_n(rgb.data() + static_cast<size_t>(y - y % 4 + 1) * width * 3, width * 3,
                  rgb.data() + static_cast<size_t>(y) * width * 3);
  const std::string path = dir.filePath("runs.png").toStdString();
  for (const Compression compression : {Compression::Runs, Compression::RunsOrStored}) {
    ASSERT_EQ(Write(path, rgb, width, height, compression), "");
    EXPECT_LT(std::filesystem::file_size(path), raw / 20) << int(compression);
  }
  // Noise in every row: stored, a little larger than the pixels for the filter bytes and the
  // framing, never more.
  std::mt19937 random(3);
  for (uint8_t& b : rgb) b = static_cast<uint8_t>(random());
  ASSERT_EQ(Write(path, rgb, width, height, Compression::RunsOrStored), "");
  EXPECT_GE(std::filesystem::file_size(path), raw);
  EXPECT_LT(std::filesystem::file_size(path), raw + raw / 100);
  EXPECT_EQ(WrongPixels(QImage(QString::fromStdString(path)), rgb, width, height), 0);
}

}  // namespace
