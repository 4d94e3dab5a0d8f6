/*
 * Keeps the fidelity map in step with the framebuffer. Reset sizes three parallel per-tile arrays
 * (state, since-stamp, bits), and Record passes a decoder's verdict to Mark or Copy. Mark walks
 * tile rows: it sets runs of fully covered tiles directly and sends partly covered tiles to
 * MarkPart, which edits per-pixel bits and then collapses the tile back to a uniform state where
 * it can. SetState is the one place that changes a tile's state, and it keeps lossyTiles_ and
 * since_ consistent with it. The queries read through RowBits or ForEachLossyArea.
 */
#include "session/fidelity_map.h"

#include <bit>
#include <cstring>

#include "session/rectangle_decoder.h"

namespace {

// The bits of columns [c0, c1) of a tile row.
uint16_t ColumnMask(int c0, int c1) {
  // For example, c0 = 3 and c1 = 7 give (1 << 4) - 1 = 0xF shifted by 3, which is 0x78: bits 3 to
  // 6. The 32-bit intermediate lets c1 - c0 reach 16 without overflow.
  return static_cast<uint16_t>(((uint32_t(1) << (c1 - c0)) - 1) << c0);
}

// Whether n tile states all equal v, eight at a time: a rectangle mostly meets tiles that are
// already in the state it brings, and then nothing else needs doing.
bool AllEqual(const uint8_t* states, size_t n, uint8_t v) {
  // Each byte of pattern is v. XOR leaves a nonzero byte wherever a state differs, and OR collects
  // these across words. memcpy reads eight bytes with no alignment demand, and the tail loop
  // handles n that is not a multiple of 8.
  const uint64_t pattern = 0x0101010101010101ull * v;
  uint64_t diff = 0;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    std::memcpy(&word, states + i, 8);
    diff |= word ^ pattern;
  }
  for (; i < n; ++i) diff |= uint64_t(states[i] ^ v);
  return diff == 0;
}

}  // namespace

void FidelityMap::Reset(int width, int height, bool formatLossy, uint32_t stamp) {
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
  // Rounds up, so a 1000-pixel-wide screen has 63 columns; the last one is 1000 - 62 * 16 = 8
  // pixels wide.
  columns_ = (width_ + kTile - 1) / kTile;
  rows_ = (height_ + kTile - 1) / kTile;
  formatLossy_ = formatLossy;
  resetStamp_ = stamp;
  lossyTiles_ = 0;
  const size_t tiles = size_t(columns_) * size_t(rows_);
  state_.assign(tiles, kExact);
  since_.assign(tiles, stamp);
  bits_.assign(tiles, Bits{});
}

void FidelityMap::Record(const RectangleHeader& rect, const RectangleFidelity& fidelity,
                         uint32_t stamp) {
  switch (fidelity.kind) {
    case RectangleFidelity::Kind::Exact:
    case RectangleFidelity::Kind::Lossy:
      Mark(rect.x, rect.y, rect.width, rect.height, fidelity.kind == RectangleFidelity::Kind::Lossy,
           stamp);
      break;
    case RectangleFidelity::Kind::Copied:
      Copy(fidelity.sourceX, fidelity.sourceY, rect.x, rect.y, rect.width, rect.height, stamp);
      break;
    case RectangleFidelity::Kind::Untouched:
      break;
  }
}

int FidelityMap::TileWidth(int tx) const { return std::min(kTile, width_ - tx * kTile); }
int FidelityMap::TileHeight(int ty) const { return std::min(kTile, height_ - ty * kTile); }

uint16_t FidelityMap::RowBits(size_t tile, int row) const {
  // A uniform tile answers without reading bits_, since its bits are stale unless the tile is
  // mixed.
  switch (state_[tile]) {
    case kExact:
      return 0;
    case kLossy:
      return 0xFFFF;
    default:
      return bits_[tile][row];
  }
}

bool FidelityMap::Clip(int& x, int& y, int& width, int& height) const {
  // right and bottom are taken before x and y are raised, so a negative origin shortens the area:
  // x = -5 with width 20 becomes x = 0 with width 15.
  const int right = std::min(x + width, width_), bottom = std::min(y + height, height_);
  x = std::max(x, 0);
  y = std::max(y, 0);
  width = right - x;
  height = bottom - y;
  return width > 0 && height > 0;
}

void FidelityMap::SetState(size_t tile, State state, uint32_t stamp) {
  // The stamp moves only when a tile crosses between exact and holding lossy pixels. A switch
  // between lossy and mixed keeps the stamp, as SinceAt promises.
  const bool had = state_[tile] != kExact, has = state != kExact;
  if (had != has) {
    since_[tile] = stamp;
    if (has)
      ++lossyTiles_;
    else
      --lossyTiles_;
  }
  state_[tile] = state;
}

void FidelityMap::MarkPart(size_t tile, int tx, int ty, int c0, int c1, int r0, int r1, bool lossy,
                           uint32_t stamp) {
  const State wanted = lossy ? kLossy : kExact;
  if (state_[tile] == wanted) return;
  const int tileWidth = TileWidth(tx), tileHeight = TileHeight(ty);
  Bits& bits = bits_[tile];
  // A mixed tile already has valid bits. A uniform one must be written out first so that untouched
  // rows and columns keep their state.
  if (state_[tile] != kMixed) {
    // Spell the uniform state out as bits; columns beyond the screen's edge stay clear.
    const uint16_t fill = state_[tile] == kLossy ? ColumnMask(0, tileWidth) : 0;
    bits.fill(0);
    for (int r = 0; r < tileHeight; ++r) bits[r] = fill;
  }
  const uint16_t mask = ColumnMask(c0, c1);
  bool any = false, all = true;
  // Every row of the tile is rechecked, not only rows r0 to r1, because the collapse below needs
  // the whole tile. Comparing against the full on-screen mask lets an edge tile become kLossy.
  for (int r = 0; r < tileHeight; ++r) {
    if (r >= r0 && r < r1) bits[r] = lossy ? uint16_t(bits[r] | mask) : uint16_t(bits[r] & ~mask);
    any = any || bits[r] != 0;
    all = all && bits[r] == ColumnMask(0, tileWidth);
  }
  SetState(tile, all ? kLossy : any ? kMixed : kExact, stamp);
}

void FidelityMap::Mark(int x, int y, int width, int height, bool lossy, uint32_t stamp) {
  // A session of lossless rectangles stays here: nothing on the screen is lossy to clear.
  if ((!lossy && lossyTiles_ == 0) || !Clip(x, y, width, height)) return;
  const int right = x + width, bottom = y + height;
  const State wanted = lossy ? kLossy : kExact;
  // Tile columns the area covers from edge to edge; the screen's last column counts as whole
  // when the area reaches the screen's right edge.
  const int firstWhole = (x + kTile - 1) / kTile;
  const int endWhole = right == width_ ? columns_ : right / kTile;
  for (int ty = y / kTile; ty * kTile < bottom; ++ty) {
    const int top = ty * kTile, r0 = std::max(y - top, 0);
    const int r1 = std::min(bottom - top, TileHeight(ty));
    const bool wholeRows = r0 == 0 && r1 == TileHeight(ty);
    auto part = [&](int tx) {
      const int left = tx * kTile, c0 = std::max(x - left, 0);
      const int c1 = std::min(right - left, TileWidth(tx));
      MarkPart(TileIndex(tx, ty), tx, ty, c0, c1, r0, r1, lossy, stamp);
    };
    if (!wholeRows || firstWhole >= endWhole) {
      for (int tx = x / kTile; tx * kTile < right; ++tx) part(tx);
      continue;
    }
    if (x / kTile < firstWhole) part(x / kTile);
    const size_t first = TileIndex(firstWhole, ty), count = size_t(endWhole - firstWhole);
    // Whole tiles get their state without their bits, which matter only for mixed tiles.
    if (!AllEqual(state_.data() + first, count, wanted))
      for (size_t i = 0; i < count; ++i) SetState(first + i, wanted, stamp);
    if (endWhole * kTile < right) part(endWhole);
  }
}

void FidelityMap::Copy(int srcX, int srcY, int x, int y, int width, int height, uint32_t stamp) {
  // Clips source and destination together, exactly as Framebuffer::CopyRect does, so the map moves
  // the same pixels the bitmap moved.
  if (width <= 0 || height <= 0) return;
  const int left = std::max({0, -srcX, -x}), top = std::max({0, -srcY, -y});
  const int right = std::min({width, width_ - srcX, width_ - x});
  const int bottom = std::min({height, height_ - srcY, height_ - y});
  if (right <= left || bottom <= top) return;
  srcX += left, srcY += top, x += left, y += top;
  width = right - left, height = bottom - top;
  // Screen content moves wholly exact or wholly lossy nearly always: then the destination
  // takes that one state without looking at single pixels.
  const bool anyLossy = AnyLossyIn(srcX, srcY, width, height);
  // With a lossy format every pixel is lossy, so the counting is skipped.
  bool allLossy = formatLossy_;
  if (anyLossy && !allLossy) {
    uint64_t covered = 0;
    ForEachLossyArea(srcX, srcY, width, height,
                     [&](int, int, int w, int h) { covered += uint64_t(w) * uint64_t(h); });
    // The visited areas are disjoint and cover exactly the lossy pixels, so an area sum equal to
    // the full area means every pixel is lossy.
    allLossy = covered == uint64_t(width) * uint64_t(height);
  }
  if (!anyLossy || allLossy) {
    Mark(x, y, width, height, anyLossy, stamp);
    return;
  }
  // A mixed source: taken aside first, as the pixels are, since the areas may overlap.
  std::vector<uint8_t> lossy(size_t(width) * size_t(height), 0);
  ForEachLossyArea(srcX, srcY, width, height, [&](int ax, int ay, int w, int h) {
    for (int r = 0; r < h; ++r)
      std::fill_n(
          lossy.begin() + std::ptrdiff_t(size_t(ay - srcY + r) * size_t(width) + size_t(ax - srcX)),
          w, uint8_t(1));
  });
  // The whole destination is cleared first, then each lossy run is marked again one row at a time.
  Mark(x, y, width, height, false, stamp);
  for (int r = 0; r < height; ++r)
    for (int c = 0; c < width;) {
      const uint8_t* row = lossy.data() + size_t(r) * size_t(width);
      if (!row[c]) {
        ++c;
        continue;
      }
      int end = c + 1;
      while (end < width && row[end]) ++end;
      Mark(x + c, y + r, end - c, 1, true, stamp);
      c = end;
    }
}

bool FidelityMap::LossyAt(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return false;
  if (formatLossy_) return true;
  // Bit x % 16 of row y % 16 of the tile. For example, pixel (35, 18) reads bit 3 of row 2 of tile
  // (2, 1).
  return RowBits(TileIndex(x / kTile, y / kTile), y % kTile) >> (x % kTile) & 1u;
}

bool FidelityMap::AnyLossyIn(int x, int y, int width, int height) const {
  bool any = false;
  ForEachLossyArea(x, y, width, height, [&any](int, int, int, int) { any = true; });
  return any;
}

uint64_t FidelityMap::LossyPixels() const {
  if (formatLossy_) return uint64_t(width_) * uint64_t(height_);
  uint64_t pixels = 0;
  // Mixed tiles never set bits beyond the screen's edge or below the tile's height, so popcount
  // counts only pixels on the screen.
  if (lossyTiles_ == 0) return 0;
  for (int ty = 0; ty < rows_; ++ty)
    for (int tx = 0; tx < columns_; ++tx) {
      const size_t tile = TileIndex(tx, ty);
      if (state_[tile] == kLossy) pixels += uint64_t(TileWidth(tx)) * uint64_t(TileHeight(ty));
      if (state_[tile] == kMixed)
        for (const uint16_t row : bits_[tile]) pixels += uint64_t(std::popcount(row));
    }
  return pixels;
}

uint32_t FidelityMap::SinceAt(int x, int y) const {
  // With a lossy format, every pixel has been lossy since the map was reset.
  if (x < 0 || y < 0 || x >= width_ || y >= height_ || formatLossy_) return resetStamp_;
  return since_[TileIndex(x / kTile, y / kTile)];
}

void FidelityMap::PackedRow(int y, uint8_t* bits) const {
  // Pixel 0 sets 0x80 of byte 0. Pixel 9 sets 0x40 of byte 1.
  const size_t bytes = (size_t(width_) + 7) / 8;
  std::fill_n(bits, bytes, uint8_t(0));
  ForEachLossyArea(0, y, width_, 1, [bits](int x, int, int w, int) {
    for (int i = x; i < x + w; ++i) bits[i / 8] |= uint8_t(0x80u >> (i % 8));
  });
}
