#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

struct RectangleHeader;
struct RectangleFidelity;

// Which pixels of the framebuffer arrived exactly and which through a lossy path (a JPEG or
// colour-cell stream, a pixel format with narrower channels than the server's), and since which
// update. The map is kept in tiles of 16 x 16 pixels: a tile that is wholly exact or wholly lossy
// costs one byte, and only a tile that a rectangle covers partly keeps one bit per pixel, so
// the map is exact to the pixel while the common whole-tile case stays cheap. Callers hold the
// session's bitmap lock, as for the framebuffer it describes.
class FidelityMap {
 public:
  static constexpr int kTile = 16;

  // A fresh map for a screen of this size with nothing lossy on it. A format that loses detail
  // (channels of fewer than 8 bits) makes every pixel lossy for as long as the map lives.
  void Reset(int width, int height, bool formatLossy, uint32_t stamp);
  // What the rectangle loop learnt from a decoder about one rectangle: the one call through
  // which the decoders keep the map.
  void Record(const RectangleHeader& rect, const RectangleFidelity& fidelity, uint32_t stamp);

  // The area's pixels are now exact (lossy = false) or lossy; clipped to the map.
  void Mark(int x, int y, int width, int height, bool lossy, uint32_t stamp);
  // The area takes over the state of the area of the same size at (srcX, srcY), clipped the
  // way the framebuffer clips a CopyRect.
  void Copy(int srcX, int srcY, int x, int y, int width, int height, uint32_t stamp);

  int Width() const { return width_; }
  int Height() const { return height_; }
  bool FormatLossy() const { return formatLossy_; }
  bool LossyAt(int x, int y) const;
  bool AnyLossy() const { return formatLossy_ ? width_ > 0 && height_ > 0 : lossyTiles_ > 0; }
  bool AnyLossyIn(int x, int y, int width, int height) const;
  uint64_t LossyPixels() const;
  // The stamp of the update since which the tile holding (x, y) has held lossy pixels, or, when
  // it holds none, since which it has been wholly exact.
  uint32_t SinceAt(int x, int y) const;
  // One row of the map as bits, most significant first, 1 for lossy: (width + 7) / 8 bytes.
  void PackedRow(int y, uint8_t* bits) const;

  // Calls visit(x, y, width, height) for areas that together cover exactly the lossy pixels of
  // the given area: whole tiles at once, partly lossy tiles in runs along their rows.
  template <typename Visit>
  void ForEachLossyArea(int x, int y, int width, int height, Visit&& visit) const;

 private:
  enum State : uint8_t { kExact = 0, kLossy = 1, kMixed = 2 };
  using Bits = std::array<uint16_t, kTile>;  // bit c of row r: pixel (c, r) of the tile is lossy

  size_t TileIndex(int tx, int ty) const { return size_t(ty) * size_t(columns_) + size_t(tx); }
  int TileWidth(int tx) const;
  int TileHeight(int ty) const;
  uint16_t RowBits(size_t tile, int row) const;
  void SetState(size_t tile, State state, uint32_t stamp);
  void MarkPart(size_t tile, int tx, int ty, int c0, int c1, int r0, int r1, bool lossy,
                uint32_t stamp);
  bool Clip(int& x, int& y, int& width, int& height) const;

  int width_ = 0;
  int height_ = 0;
  int columns_ = 0;
  int rows_ = 0;
  bool formatLossy_ = false;
  uint32_t resetStamp_ = 0;
  size_t lossyTiles_ = 0;  // tiles holding at least one lossy pixel
  std::vector<uint8_t> state_;
  std::vector<uint32_t> since_;
  std::vector<Bits> bits_;  // meaningful for kMixed tiles only
};

template <typename Visit>
void FidelityMap::ForEachLossyArea(int x, int y, int width, int height, Visit&& visit) const {
  if (!Clip(x, y, width, height)) return;
  if (formatLossy_) {
    visit(x, y, width, height);
    return;
  }
  if (lossyTiles_ == 0) return;
  const int right = x + width, bottom = y + height;
  for (int ty = y / kTile; ty * kTile < bottom; ++ty) {
    const int top = ty * kTile, r0 = std::max(y - top, 0), r1 = std::min(bottom - top, kTile);
    for (int tx = x / kTile; tx * kTile < right; ++tx) {
      const size_t tile = TileIndex(tx, ty);
      if (state_[tile] == kExact) continue;
      const int left = tx * kTile, c0 = std::max(x - left, 0);
      const int c1 = std::min({right - left, kTile, TileWidth(tx)});
      if (state_[tile] == kLossy) {
        visit(left + c0, top + r0, c1 - c0, std::min(r1, TileHeight(ty)) - r0);
        continue;
      }
      for (int r = r0; r < r1 && r < TileHeight(ty); ++r) {
        const uint32_t row = bits_[tile][r];
        for (int c = c0; c < c1;) {
          if (!(row >> c & 1u)) {
            ++c;
            continue;
          }
          int end = c + 1;
          while (end < c1 && (row >> end & 1u)) ++end;
          visit(left + c, top + r, end - c, 1);
          c = end;
        }
      }
    }
  }
}
