/*
 * Provides the frames a session shows: synthetic body slices with annotations and a box that moves
 * round a path, a still or cine form of them, or images from a folder shown in turn. The synthetic
 * scene renders slices on demand and keeps up to eight in a map keyed by slice index. MoveAt tells
 * the caller when the only change between two steps is the box moving, so that the change can be
 * sent as a copy. Fill clips every rectangle to the frame before writing.
 */
#include "scene.h"

#include <QDir>
#include <QImage>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "glyphs.h"

namespace render_server {

// Intersects r with the frame; a rectangle that misses it becomes the default Rect. In a 100 x 100
// frame, {-5, 10, 20, 5} becomes {0, 10, 15, 5}.
Rect Clip(const Rect& r, int width, int height) {
  const int x0 = std::max(r.x, 0), y0 = std::max(r.y, 0);
  const int x1 = std::min(r.x + r.width, width), y1 = std::min(r.y + r.height, height);
  if (x1 <= x0 || y1 <= y0) return {};
  return {x0, y0, x1 - x0, y1 - y0};
}

void Frame::Fill(const Rect& r, uint32_t colour) {
  const Rect c = Clip(r, width, height);
  for (int y = c.y; y < c.y + c.height; ++y) std::fill_n(&At(c.x, y), c.width, colour);
}

namespace {

constexpr int kSlices = 6;
constexpr int kStepsPerSlice = 4;
// One period is 24 steps: six slices, four steps each.
constexpr int kPeriod = kSlices * kStepsPerSlice;
constexpr int kCineSlices = 64;
// Rendered slices kept for reuse; a cine loop renders afresh beyond this.
constexpr size_t kKeptSlices = 8;

enum class Mode { Animated, Still, Cine };

// Deterministic integer mixing, so a slice renders the same noise every time it is rebuilt.
uint32_t Hash(uint32_t x, uint32_t y, uint32_t seed) {
  uint32_t h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u ^ seed * 0xC2B2AE3Du;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  h *= 0x297A2D39u;
  h ^= h >> 15;
  return h;
}

// A slice: air at exactly 0 outside an elliptic body; inside, tissue that brightens smoothly
// towards the centre with fine noise, a ring of bright bone, and a few round organs whose
// size follows the slice index.
void RenderSlice(int slice, Frame& out) {
  const int w = out.width, h = out.height;
  const double cx = w * 0.5, cy = h * 0.52;
  const double rx = w * 0.40, ry = h * 0.42;
  // Organ size grows with the slice index: slice 2 gives 0.10 + 0.006 + 0.054 = 0.16.
  const double organ = 0.10 + 0.003 * (slice % 64) + 0.027 * (slice % 6);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const double dx = (x - cx) / rx, dy = (y - cy) / ry;
      const double r = std::sqrt(dx * dx + dy * dy);
      int v = 0;
      if (r < 1.0) {
        // At the centre (r = 0) tissue is 70 + 60 + (0..12) - 6, so 124 to 136. Later tests
        // overwrite v: bone ring, then the bright organ, then the dark one.
        v = int(70 + 60 * (1.0 - r) + (Hash(x, y, slice) % 13)) - 6;
        if (r > 0.88 && r < 0.95) v = 215 + int(Hash(y, x, slice) % 25);
        const double ox = dx - 0.35, oy = dy + 0.1;
        if (ox * ox + oy * oy < organ * organ) v = 150 + int(Hash(x / 2, y / 2, slice) % 5);
        const double px = dx + 0.3, py = dy - 0.2;
        if (px * px + py * py < organ * organ * 0.6) v = 40;
      }
      out.At(x, y) = Grey(v);
    }
  }
}

class SyntheticScene : public Scene {
 public:
  SyntheticScene(int width, int height, Mode mode)
      : width_(width), height_(height), mode_(mode), animated_(mode == Mode::Animated) {}

  // Cine steps through 64 slices with no text. Still always shows slice 0. Animated shows slice
  // phase / 4: step 30 gives phase 6, slice 1, shown as "SLICE 2/6".
  void Render(int step, Frame& out) override {
    if (mode_ == Mode::Cine) {
      out = Slice(step % kCineSlices);
      return;
    }
    const int phase = animated_ ? step % kPeriod : 0;
    const int slice = phase / kStepsPerSlice;
    out = Slice(slice);
    if (!animated_) return;
    // Text scale follows the height: 720 rows give scale 3.
    const int scale = std::max(1, height_ / 240);
    char text[64];
    std::snprintf(text, sizeof text, "SLICE %d/%d", slice + 1, kSlices);
    DrawText(out, 4 * scale, 4 * scale, text, Grey(255), scale);
    DrawText(out, 4 * scale, 14 * scale, "W 400 L 40", Grey(230), scale);
    std::snprintf(text, sizeof text, "STEP %02d", phase);
    DrawText(out, width_ - TextWidth(text, scale) - 4 * scale, 4 * scale, text, Grey(255), scale);
    DrawText(out, 4 * scale, height_ - 11 * scale, "HALVORA RENDER NODE", Grey(200), scale);
    // The overlay is drawn last, so it covers the slice and nothing draws over it.
    DrawOverlay(out, OverlayAt(phase), slice, scale);
  }

  std::optional<Move> MoveAt(int step) const override {
    // Step 5 gives a = 4 and b = 5, both in slice 1, so it is a move. Step 4 crosses from slice 0
    // to slice 1, and step 24 wraps from slice 5 to slice 0; neither is a move.
    if (!animated_ || step <= 0) return std::nullopt;
    const int a = (step - 1) % kPeriod, b = step % kPeriod;
    // Only while the slice under it stays: otherwise everything changes anyway.
    if (a / kStepsPerSlice != b / kStepsPerSlice) return std::nullopt;
    return Move{OverlayAt(a), OverlayAt(b)};
  }

  void Resize(int width, int height) override {
    width_ = width;
    height_ = height;
    // Kept slices have the old size, so they are dropped.
    slices_.clear();
  }
  int Width() const override { return width_; }
  int Height() const override { return height_; }
  std::string Name() const override {
    return mode_ == Mode::Cine ? "cine" : animated_ ? "synthetic" : "still";
  }

 private:
  const Frame& Slice(int slice) {
    auto it = slices_.find(slice);
    if (it == slices_.end()) {
      // Eviction removes the lowest slice index, not the oldest entry. The returned reference is
      // only valid until the next call that evicts, so callers copy it at once.
      if (slices_.size() >= kKeptSlices) slices_.erase(slices_.begin());
      Frame f(width_, height_);
      RenderSlice(slice, f);
      it = slices_.emplace(slice, std::move(f)).first;
    }
    return it->second;
  }

  // The overlay travels once round a rectangle path per period.
  Rect OverlayAt(int phase) const {
    // The path has four legs of six steps each. Example for width 640: ow = 106, spanX = 640 - 106
    // - 64 = 470, and phase 3 (leg 0, along 3) gives x = 32 + 470 * 3 / 6 = 267.
    const int ow = std::max(8, width_ / 6), oh = std::max(8, height_ / 8);
    const int spanX = std::max(1, width_ - ow - width_ / 10),
              spanY = std::max(1, height_ - oh - height_ / 10);
    const int quarter = kPeriod / 4, leg = phase / quarter, along = phase % quarter;
    const int x0 = width_ / 20, y0 = height_ / 20;
    int x = x0, y = y0;
    switch (leg) {
      case 0:
        x += spanX * along / quarter;
        break;
      case 1:
        x += spanX;
        y += spanY * along / quarter;
        break;
      case 2:
        x += spanX - spanX * along / quarter;
        y += spanY;
        break;
      default:
        y += spanY - spanY * along / quarter;
        break;
    }
    return {x, y, ow, oh};
  }

  // A measurement box: dark panel, bright border, a crosshair and its label. Its content does
  // not depend on where it is, so a move is an exact copy.
  void DrawOverlay(Frame& out, const Rect& r, int slice, int scale) const {
    // The panel is filled first, then the border, the crosshair and the label; all sizes are
    // relative to r, which keeps the content the same at every position.
    out.Fill(r, Grey(24));
    out.Fill({r.x, r.y, r.width, scale}, Grey(250));
    out.Fill({r.x, r.y + r.height - scale, r.width, scale}, Grey(250));
    out.Fill({r.x, r.y, scale, r.height}, Grey(250));
    out.Fill({r.x + r.width - scale, r.y, scale, r.height}, Grey(250));
    out.Fill({r.x + r.width / 2, r.y + 2 * scale, scale, r.height - 4 * scale}, Grey(180));
    out.Fill({r.x + 2 * scale, r.y + r.height / 2, r.width - 4 * scale, scale}, Grey(180));
    char text[32];
    std::snprintf(text, sizeof text, "ROI %d HU", 40 + 7 * slice);
    DrawText(out, r.x + 3 * scale, r.y + 3 * scale, text, Grey(255), scale);
  }

  int width_, height_;
  Mode mode_;
  bool animated_;
  std::map<int, Frame> slices_;
};

class ImageFolderScene : public Scene {
 public:
  ImageFolderScene(std::vector<QImage> images, int width, int height, int hold)
      : images_(std::move(images)), width_(width), height_(height), hold_(std::max(1, hold)) {}

  void Render(int step, Frame& out) override {
    // Each image is held for hold steps: with hold 3, steps 0 to 2 show image 0 and steps 3 to 5
    // show image 1, wrapping after the last image.
    const QImage& image = images_[size_t(step / hold_) % images_.size()];
    out = Frame(width_, height_);
    // Larger images are cropped at the top-left; where an image is smaller, the rest stays as the
    // new Frame left it.
    const int w = std::min(width_, image.width()), h = std::min(height_, image.height());
    for (int y = 0; y < h; ++y) {
      const auto* line = reinterpret_cast<const uint32_t*>(image.constScanLine(y));
      // The mask drops the top byte of the RGB32 pixel and keeps 0xRRGGBB.
      for (int x = 0; x < w; ++x) out.At(x, y) = line[x] & 0xFFFFFF;
    }
  }
  // Only the output size changes; the images are not rescaled.
  void Resize(int width, int height) override {
    width_ = width;
    height_ = height;
  }
  int Width() const override { return width_; }
  int Height() const override { return height_; }
  std::string Name() const override { return "image folder"; }

 private:
  std::vector<QImage> images_;
  int width_, height_, hold_;
};

}  // namespace

std::unique_ptr<Scene> MakeSyntheticScene(int width, int height) {
  return std::make_unique<SyntheticScene>(width, height, Mode::Animated);
}

std::unique_ptr<Scene> MakeCineScene(int width, int height) {
  return std::make_unique<SyntheticScene>(width, height, Mode::Cine);
}

std::unique_ptr<Scene> MakeStillScene(int width, int height) {
  return std::make_unique<SyntheticScene>(width, height, Mode::Still);
}

std::unique_ptr<Scene> MakeImageFolderScene(const std::string& folder, int width, int height,
                                            int hold, std::string* error) {
  const QDir dir(QString::fromStdString(folder));
  if (!dir.exists()) {
    *error = "no such folder: " + folder;
    return nullptr;
  }
  // Only readable files with these extensions are used, in name order.
  const QStringList names = dir.entryList({"*.png", "*.jpg", "*.jpeg", "*.ppm", "*.pgm", "*.bmp"},
                                          QDir::Files | QDir::Readable, QDir::Name);
  std::vector<QImage> images;
  for (const QString& name : names) {
    QImage image(dir.filePath(name));
    // Sides over 65535 are skipped, since ServerInit carries the size in 16 bits.
    if (image.isNull() || image.width() > 0xFFFF || image.height() > 0xFFFF) {
      std::fprintf(stderr, "halvora-render-server: skipping unreadable image %s\n",
                   name.toLocal8Bit().constData());
      continue;
    }
    images.push_back(image.convertToFormat(QImage::Format_RGB32));
  }
  if (images.empty()) {
    *error = "no readable image in " + folder;
    return nullptr;
  }
  // With no size given, the first image's size is used.
  if (width <= 0 || height <= 0) {
    width = images.front().width();
    height = images.front().height();
  }
  return std::make_unique<ImageFolderScene>(std::move(images), width, height, hold);
}

}  // namespace render_server
