// Time to paint a full 1920 x 1080 framebuffer update into a window surface, unscaled and at
// half size, against a plain copy of the same pixels measured in the same run.

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "display/framebuffer_image.h"
#include "display/framebuffer_painter.h"
#include "session/framebuffer.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kRuns = 30;

// Runs f kRuns times and keeps the fastest run, so one run slowed by scheduling or cold caches
// does not count.
template <typename F>
double BestMs(F f) {
  double best = 1e30;
  for (int i = 0; i < kRuns; ++i) {
    const auto start = std::chrono::steady_clock::now();
    f();
    const std::chrono::duration<double, std::milli> elapsed =
        std::chrono::steady_clock::now() - start;
    best = std::min(best, elapsed.count());
  }
  return best;
}

void Fill(Framebuffer& fb) {
  for (int y = 0; y < fb.Height(); ++y)
    for (int x = 0; x < fb.Width(); ++x) {
      // Scales the pattern (x * 7) ^ (y * 13) by 0x010203 to spread it over three bytes; for x =
      // 1, y = 0 it gives 0x070E15. Only the first BytesPerPixel bytes of v are written, so 16-
      // and 8-bit pixels take part of it.
      const uint32_t v = static_cast<uint32_t>((x * 7) ^ (y * 13)) * 0x010203u;
      std::memcpy(fb.Bits() + static_cast<size_t>(y) * fb.Stride() +
                      static_cast<size_t>(x) * fb.BytesPerPixel(),
                  &v, static_cast<size_t>(fb.BytesPerPixel()));
    }
}

void Run(const char* name, const PixelFormat& format) {
  Framebuffer fb;
  // A format whose framebuffer cannot be created is skipped without printing a line.
  if (fb.Create(kWidth, kHeight, format) != Framebuffer::CreateResult::Ok) return;
  Fill(fb);
  // Stride times height, so any row padding is copied too, the same bytes the framebuffer holds.
  const size_t bytes = static_cast<size_t>(fb.Stride()) * kHeight;
  std::vector<uint8_t> copy(bytes);
  const double copyMs = BestMs([&] { std::memcpy(copy.data(), fb.Bits(), bytes); });

  for (const ScaleFactor scale : {ScaleFactor{1, 1}, ScaleFactor{1, 2}}) {
    QImage surface(scale.ToWindow(kWidth), scale.ToWindow(kHeight), QImage::Format_RGB32);
    ScrollState scroll;
    // Both axes of the scroll state are set from the surface's own size.
    scroll.h = {0, surface.width(), surface.width()};
    scroll.v = {0, surface.height(), surface.height()};
    FramebufferImage view;
    const QRegion all(surface.rect());
    // The painter is built inside the timed lambda, so its start and end are counted in each
    // paint.
    const double paintMs = BestMs([&] {
      QPainter painter(&surface);
      PaintFramebuffer(painter, view, fb, all, scale, scroll);
    });
    // A paint/copy ratio of 2 means painting took twice as long as copying the same bytes.
    std::printf("%-6s %d/%d  paint %7.3f ms  copy %7.3f ms  paint/copy %6.2f\n", name, scale.num,
                scale.den, paintMs, copyMs, paintMs / copyMs);
  }
}

}  // namespace

int main() {
  std::printf("full %dx%d update, best of %d runs\n", kWidth, kHeight, kRuns);
  Run("32-bit", pixel_formats::k32Bit);
  Run("16-bit", pixel_formats::k16Bit);
  Run("8-bit", pixel_formats::k8Bit);
  return 0;
}
