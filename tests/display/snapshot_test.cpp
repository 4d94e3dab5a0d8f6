#include <gtest/gtest.h>
#include <omnithread.h>

#include <QImage>
#include <QTemporaryDir>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "display/framebuffer_image.h"
#include "display/snapshot.h"
#include "platform/message_box.h"
#include "session/framebuffer.h"

namespace {

// The colour of the framebuffer pixel at (x, y), converted value by value (as the window shows
// it for 8-bit channels).
QRgb ColourAt(const Framebuffer& fb, int x, int y) {
  const uint8_t* p = fb.Bits() + static_cast<size_t>(y) * fb.Stride() +
                     static_cast<size_t>(x) * fb.BytesPerPixel();
  return PixelToRgb(fb.ReadPixel(p), BitmapLayout(fb.Format()));
}

// What the window paints for the framebuffer: Qt's own image of the bits where Qt knows the
// layout, else the pixels converted one by one.
QImage ShownImage(const Framebuffer& fb) {
  FramebufferImage view;
  view.Track(fb);
  QPoint origin;
  return view.ImageFor(fb, 0, 0, fb.Width(), fb.Height(), &origin).copy();
}

void FillRandom(Framebuffer& fb, uint32_t seed) {
  std::mt19937 random(seed);
  const size_t bytes = static_cast<size_t>(fb.Stride()) * fb.Height();
  for (size_t i = 0; i < bytes; ++i) fb.Bits()[i] = static_cast<uint8_t>(random());
}

// Each layout, the wrapped ones and those converted pixel by pixel, in an image of noise that
// compresses to many chunks; the file read back holds every pixel's colour.
TEST(Snapshot, EveryLayoutReadsBackPixelForPixel) {
  const PixelFormat layouts[] = {
      pixel_formats::k8Bit,
      pixel_formats::k16Bit,
      pixel_formats::k32Bit,
      {16, 16, 0, 1, 31, 63, 31, 0, 5, 11},     // blue in the high bits: converted
      {32, 24, 0, 1, 255, 255, 255, 8, 16, 24}  // converted
  };
  QTemporaryDir dir;
  omni_mutex lock;
  uint32_t seed = 1;
  for (const PixelFormat& format : layouts) {
    SCOPED_TRACE(testing::Message()
                 << int(format.bitsPerPixel) << " bits, red shift " << int(format.redShift));
    Framebuffer fb;
    ASSERT_EQ(fb.Create(1200, 900, format), Framebuffer::CreateResult::Ok);
    FillRandom(fb, seed++);
    const std::string path = dir.filePath("noise.png").toStdString();
    ASSERT_TRUE(WriteSnapshot(fb, lock, path));
    ASSERT_GT(std::filesystem::file_size(path), 3u * 256 * 1024) << "one chunk only";
    const QImage png(QString::fromStdString(path));
    ASSERT_EQ(png.size(), QSize(1200, 900));
    const QImage shown = ShownImage(fb);
    ASSERT_EQ(shown.size(), png.size());
    int wrong = 0;
    for (int y = 0; y < 900; ++y)
      for (int x = 0; x < 1200; ++x)
        wrong += (png.pixel(x, y) & 0xFFFFFF) != (shown.pixel(x, y) & 0xFFFFFF);
    EXPECT_EQ(wrong, 0);
  }
}

// Beyond a 4K screen the snapshot is compressed for speed; it must still hold the whole image.
TEST(Snapshot, FramebufferLargerThanFourKIsWrittenWhole) {
  Framebuffer fb;
  ASSERT_EQ(fb.Create(4000, 2200, pixel_formats::k32Bit), Framebuffer::CreateResult::Ok);
  FillRandom(fb, 3);
  QTemporaryDir dir;
  omni_mutex lock;
  const std::string path = dir.filePath("large.png").toStdString();
  ASSERT_TRUE(WriteSnapshot(fb, lock, path));
  const QImage png(QString::fromStdString(path));
  ASSERT_EQ(png.size(), QSize(4000, 2200));
  for (const QPoint p : {QPoint(0, 0), QPoint(3999, 0), QPoint(1234, 1111), QPoint(3999, 2199)})
    EXPECT_EQ(png.pixel(p) & 0xFFFFFF, ColourAt(fb, p.x(), p.y()) & 0xFFFFFF)
        << p.x() << "," << p.y();
}

TEST(Snapshot, UnwritablePathIsAnErrorAndLeavesNoFile) {
  std::vector<std::string> boxes;
  platform::SetMessageBoxHandler([&boxes](platform::MessageKind, const std::string&,
                                          const std::string& text, platform::MessageButtons,
                                          platform::MessageResult answer) {
    boxes.push_back(text);
    return answer;
  });
  QTemporaryDir dir;
  omni_mutex lock;
  Framebuffer fb;
  ASSERT_EQ(fb.Create(64, 48, pixel_formats::k32Bit), Framebuffer::CreateResult::Ok);
  const std::string missing = dir.filePath("missing/s.png").toStdString();
  EXPECT_FALSE(WriteSnapshot(fb, lock, missing));
  // A folder is no file; an empty one must survive the failed attempt too.
  const std::string folder = dir.filePath("empty").toStdString();
  std::filesystem::create_directory(folder);
  EXPECT_FALSE(WriteSnapshot(fb, lock, folder));
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  Framebuffer none;
  const std::string nothing = dir.filePath("none.png").toStdString();
  EXPECT_FALSE(WriteSnapshot(none, lock, nothing));
  EXPECT_FALSE(std::filesystem::exists(nothing));
  platform::SetMessageBoxHandler(nullptr);
  EXPECT_EQ(boxes, (std::vector<std::string>{"Could not write the snapshot " + missing,
                                             "Could not write the snapshot " + folder,
                                             "No screen image to write to " + nothing}));
}

// A layout that must be converted is converted per painted area into a scratch image of that
// area's size, never into a second copy of the whole framebuffer.
TEST(FramebufferImage, ConvertedAreasAreCopiedAloneNotTheWholeFramebuffer) {
  Framebuffer fb;
  ASSERT_EQ(fb.Create(1000, 800, {32, 24, 0, 1, 255, 255, 255, 8, 16, 24}),
            Framebuffer::CreateResult::Ok);
  FillRandom(fb, 7);
  FramebufferImage view;
  view.Track(fb);
  ASSERT_TRUE(view.Valid());
  ASSERT_FALSE(view.Direct());
  QPoint origin;
  // Reaching past the framebuffer's corner: only its pixels are converted.
  const QImage& corner = view.ImageFor(fb, 990, 790, 50, 50, &origin);
  EXPECT_EQ(origin, QPoint(990, 790));
  EXPECT_LE(corner.width(), 50);
  EXPECT_EQ(corner.pixel(0, 0) & 0xFFFFFF, ColourAt(fb, 990, 790) & 0xFFFFFF);
  EXPECT_EQ(corner.pixel(9, 9) & 0xFFFFFF, ColourAt(fb, 999, 799) & 0xFFFFFF);
  const QImage& area = view.ImageFor(fb, 100, 200, 300, 100, &origin);
  EXPECT_EQ(origin, QPoint(100, 200));
  EXPECT_EQ(area.size(), QSize(300, 100));
  EXPECT_EQ(area.pixel(299, 99) & 0xFFFFFF, ColourAt(fb, 399, 299) & 0xFFFFFF);
}

}  // namespace
