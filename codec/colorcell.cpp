// Colour-cell codecs (block truncation): "Colorcell" (fixed 4 x 4 cells), "ExtendedColorcell"
// (16 x 16 blocks, split into 8 x 8 and 4 x 4 cells where the content needs it) and
// "Greycell" (4 x 4 cells with a one-byte form for grey colours), each at 16 and 32 bpp.
// A cell is two colours and a bitmap that says which pixel takes which.
//
// How close a decoded image stays to its source follows from the construction: every
// pixel takes the average of its class (pixels of one cell on the same side of the cell's
// luminance threshold), quantised to the colour word. An average lies between the smallest
// and largest value of its channel in the cell, so each decoded channel lies within the
// channel's range over the cell (the 16 x 16 block for "ExtendedColorcell") widened by the
// quantisation error of the word: "Colorcell" 32 bpp 4 (5-bit) and 2 (6-bit green) either
// way; "Greycell" 32 bpp 4 either way for colours and 1 downward for grey levels;
// "ExtendedColorcell" 32 bpp 7 downward (5-bit) and 3 downward (6-bit green), at 16 bpp
// 1 on green fields that pass through the 5-bit form.
#include "colorcell.h"

#include <algorithm>

#include "codec_state.h"
#include "pixel_rows.h"

namespace quarlin {
namespace {

constexpr int kColorcellRow = 1;
constexpr int kExtendedColorcellRow = 2;
constexpr int kGreycellRow = 4;
constexpr int kColumn16 = 1;
constexpr int kColumn32 = 3;

constexpr int kCell = 4;
constexpr int kQuadrant = 8;
constexpr int kBlock = 16;

// ---- the pixels of a cell or block as channels ----

// Luminance with the single-precision weights of 0.299, 0.587 and 0.114 taken as doubles.
// Each weight is a whole multiple of 2^-27, so for channels below 256 every product and the
// sum are exact in double precision; the fixed-point form below is that same value, and the
// shift truncates it as the conversion to an integer would.
inline int luminance(int red, int green, int blue) {
  return static_cast<int>((40131100ull * unsigned(red) + 78785808ull * unsigned(green) +
                           15300821ull * unsigned(blue)) >>
                          27);
}

// 32 bpp: the 8-bit red, green and blue. 16 bpp (RGB565): the raw 5-, 6- and 5-bit fields.
struct depth32 {
  static constexpr int pixel_bytes = 4;
  static void channels(const uint8_t* p, int c[3]) {
    const uint32_t v = load_u32le(p);
    c[0] = int(red_of(v));
    c[1] = int(green_of(v));
    c[2] = int(blue_of(v));
  }
};

struct depth16 {
  static constexpr int pixel_bytes = 2;
  static void channels(const uint8_t* p, int c[3]) {
    const uint32_t v = load_u16le(p);
    c[0] = int(v >> 11);
    c[1] = int((v >> 5) & 0x3F);
    c[2] = int(v & 0x1F);
  }
};

// Up to 16 x 16 pixels of the tile, copied out once so that every fit reads them cheaply.
struct cell_pixels {
  int width = 0, height = 0;
  uint8_t channel[3][kBlock * kBlock];
  uint8_t luma[kBlock * kBlock];

  template <class D>
  void load(const uint8_t* top_left, size_t stride, int w, int h) {
    width = w;
    height = h;
    for (int y = 0; y < h; ++y) {
      const uint8_t* row = top_left + size_t(y) * stride;
      for (int x = 0; x < w; ++x) {
        int c[3];
        D::channels(row + x * D::pixel_bytes, c);
        const int i = y * kBlock + x;
        channel[0][i] = uint8_t(c[0]);
        channel[1][i] = uint8_t(c[1]);
        channel[2][i] = uint8_t(c[2]);
        luma[i] = uint8_t(luminance(c[0], c[1], c[2]));
      }
    }
  }
};

// A region of a cell_pixels grid.
struct region {
  int x, y, width, height;
};

// Two-colour fit: class 1 holds the pixels whose luminance exceeds min + (max - min) / 2,
// class 0 the rest; each class's channels are averaged (integer division).
struct two_colour_fit {
  int count[2] = {0, 0};
  int average[2][3] = {{0, 0, 0}, {0, 0, 0}};
  int luma_range = 0;
  uint32_t row_mask[kBlock] = {};  // per pixel row, leftmost pixel in the highest bit

  // Cell bitmap order: rows top to bottom, each row's leftmost pixel first, the first pixel
  // in the highest bit.
  uint32_t bitmap(const region& r) const {
    uint32_t bits = 0;
    for (int y = 0; y < r.height; ++y) bits = (bits << r.width) | row_mask[y];
    return bits;
  }

  // An empty class takes the other class's average ("ExtendedColorcell").
  void share_empty_class() {
    for (int k = 0; k < 2; ++k)
      if (count[k] == 0) std::copy(average[1 - k], average[1 - k] + 3, average[k]);
  }
};

two_colour_fit fit_two_colours(const cell_pixels& px, const region& r) {
  two_colour_fit fit;
  int low = 255, high = 0;
  for (int y = r.y; y < r.y + r.height; ++y)
    for (int x = r.x; x < r.x + r.width; ++x) {
      low = std::min<int>(low, px.luma[y * kBlock + x]);
      high = std::max<int>(high, px.luma[y * kBlock + x]);
    }
  fit.luma_range = high - low;
  const int threshold = low + (high - low) / 2;
  int sum[2][3] = {{0, 0, 0}, {0, 0, 0}};
  for (int y = 0; y < r.height; ++y) {
    uint32_t mask = 0;
    for (int x = 0; x < r.width; ++x) {
      const int i = (r.y + y) * kBlock + r.x + x;
      const int k = px.luma[i] > threshold ? 1 : 0;
      mask = (mask << 1) | uint32_t(k);
      ++fit.count[k];
      for (int c = 0; c < 3; ++c) sum[k][c] += px.channel[c][i];
    }
    fit.row_mask[y] = mask;
  }
  for (int k = 0; k < 2; ++k)
    if (fit.count[k] > 0)
      for (int c = 0; c < 3; ++c) fit.average[k][c] = sum[k][c] / fit.count[k];
  return fit;
}

// True when the region's luminance spans at least t and some pixel lies further than t from
// its class average (sum of squared channel differences above t²): two colours do not
// describe it well enough.
bool needs_finer_cells(const cell_pixels& px, const region& r, const two_colour_fit& fit, int t) {
  if (fit.luma_range < t) return false;
  for (int y = 0; y < r.height; ++y)
    for (int x = 0; x < r.width; ++x) {
      const int i = (r.y + y) * kBlock + r.x + x;
      const int* a = fit.average[(fit.row_mask[y] >> (r.width - 1 - x)) & 1];
      int distance = 0;
      for (int c = 0; c < 3; ++c) distance += (px.channel[c][i] - a[c]) * (px.channel[c][i] - a[c]);
      if (distance > t * t) return true;
    }
  return false;
}

// ---- colour words ----

inline uint32_t pack565(int r5, int g6, int b5) { return uint32_t((r5 << 11) | (g6 << 5) | b5); }
inline uint32_t pack555(int r5, int g5, int b5) { return uint32_t((r5 << 10) | (g5 << 5) | b5); }
inline int field(uint32_t word, int shift, int bits) {
  return int((word >> shift) & ((1u << bits) - 1));
}

// A 5-bit green widened to the 6 bits of RGB565.
inline int widen_green(int g5) { return (g5 * 63 + 15) / 31; }

inline uint32_t rgb555_to_565(uint32_t word) {
  return pack565(field(word, 10, 5), widen_green(field(word, 5, 5)), field(word, 0, 5));
}

// Scales a quantised channel back to eight bits with rounding ("Colorcell", "Greycell").
inline uint32_t scale5(int v) { return uint32_t((v * 255 + 15) / 31); }
inline uint32_t scale6(int v) { return uint32_t((v * 255 + 31) / 63); }
// The rounding quantisers of the encoders.
inline int quantise5(int v) { return (v * 31 + 127) / 255; }
inline int quantise6(int v) { return (v * 63 + 127) / 255; }

// ---- pixel writers and cell fills ----

struct store32 {
  static constexpr int pixel_bytes = 4;
  static void put(uint8_t* p, uint32_t colour) { store_u32le(p, colour); }
};

// "ExtendedColorcell" at 32 bpp writes the colour bits only and leaves bits 24-31 as they were.
struct merge32 {
  static constexpr int pixel_bytes = 4;
  static void put(uint8_t* p, uint32_t colour) {
    store_u32le(p, (load_u32le(p) & ~kColourBits) | colour);
  }
};

struct store16 {
  static constexpr int pixel_bytes = 2;
  static void put(uint8_t* p, uint32_t colour) { store_u16le(p, colour); }
};

// Fills w x h pixels: a set bit of a row's mask (leftmost pixel in bit w - 1) selects
// colour 1, a clear bit colour 0.
template <class W, class MaskOf>
void fill_cell(uint8_t* out, size_t stride, int w, int h, uint32_t colour0, uint32_t colour1,
               MaskOf mask_of) {
  for (int y = 0; y < h; ++y, out += stride) {
    const uint32_t mask = mask_of(y);
    uint8_t* p = out;
    for (int x = w - 1; x >= 0; --x, p += W::pixel_bytes)
      W::put(p, (mask >> x) & 1 ? colour1 : colour0);
  }
}

template <class W>
void fill_bitmap_cell(uint8_t* out, size_t stride, int w, int h, uint32_t colour0, uint32_t colour1,
                      uint32_t bitmap) {
  fill_cell<W>(out, stride, w, h, colour0, colour1,
               [&](int y) { return bitmap >> ((h - 1 - y) * w); });
}

// Walks the grid of cells of edge `edge` over a tile, row of cells by row of cells.
template <class Cell>
void for_each_cell(int width, int height, int edge, Cell cell) {
  for (int y = 0; y < height; y += edge)
    for (int x = 0; x < width; x += edge)
      cell(x, y, std::min(edge, width - x), std::min(edge, height - y));
}

// After a cell, the encoders drain the sink when less than a cell's worth of room is left.
inline void drain_when_short(quarlin_destination* dst, int32_t room) {
  if (dst->free_bytes < room) dst->flush_output(dst);
}

// ---- "Colorcell": 6 bytes per 4 x 4 cell ----

// 32 bpp: class averages rounded to RGB565. 16 bpp: averages of the raw fields.
inline uint32_t colorcell_word(const int* a, bool wide) {
  return wide ? pack565(quantise5(a[0]), quantise6(a[1]), quantise5(a[2]))
              : pack565(a[0], a[1], a[2]);
}

template <class D>
int encode_colorcell(quarlin_ctx* ctx, const uint8_t* pixels, int width, int height,
                     int bytes_per_line) {
  quarlin_destination* dst = ctx->destination;
  const size_t stride = row_stride(bytes_per_line, D::pixel_bytes);
  uint32_t word[2] = {0, 0};  // an empty class keeps its word from the tile's previous cell
  cell_pixels px;
  for_each_cell(width, height, kCell, [&](int x, int y, int w, int h) {
    px.load<D>(pixels + size_t(y) * stride + size_t(x) * D::pixel_bytes, stride, w, h);
    const region r{0, 0, w, h};
    const two_colour_fit fit = fit_two_colours(px, r);
    for (int k = 0; k < 2; ++k)
      if (fit.count[k] > 0) word[k] = colorcell_word(fit.average[k], D::pixel_bytes == 4);
    uint8_t* out = claim(dst, 6);
    store_u16le(out, word[0]);
    store_u16le(out + 2, word[1]);
    store_u16le(out + 4, fit.bitmap(r));
    commit(dst, out + 6);
    drain_when_short(dst, 6);
  });
  return QUARLIN_OK;
}

inline uint32_t colorcell_colour32(uint32_t word) {
  return rgb(scale5(field(word, 11, 5)), scale6(field(word, 5, 6)), scale5(field(word, 0, 5)));
}

template <class W>
int decode_colorcell(quarlin_ctx* ctx, uint8_t* output, int width, int height) {
  quarlin_source* src = ctx->source;
  const size_t stride = size_t(width) * W::pixel_bytes;
  for_each_cell(width, height, kCell, [&](int x, int y, int w, int h) {
    const uint8_t* p = take(src, 6);
    uint32_t colour0 = load_u16le(p), colour1 = load_u16le(p + 2);
    if constexpr (W::pixel_bytes == 4) {
      colour0 = colorcell_colour32(colour0);
      colour1 = colorcell_colour32(colour1);
    }
    fill_bitmap_cell<W>(output + size_t(y) * stride + size_t(x) * W::pixel_bytes, stride, w, h,
                        colour0, colour1, load_u16le(p + 4));
  });
  return QUARLIN_OK;
}

// ---- "Greycell": each colour one grey byte or an RGB555 word, bitmap when needed ----

// A colour as written: grey form 1LLLLLLL, or the RGB555 word (top bit 0) big-endian.
struct grey_code {
  bool grey;
  uint32_t value;  // the grey level L or the RGB555 word
};

// The bitmap travels when exactly one colour is in grey form or the two written values
// differ. Decoders compare the written codes too: two different grey bytes can decode to one
// 16-bit colour, and the decoder must read exactly what the encoder wrote.
inline bool greycell_has_bitmap(const grey_code& a, const grey_code& b) {
  return a.grey != b.grey || a.value != b.value;
}

grey_code greycell_code32(const two_colour_fit& fit, int k) {
  if (fit.count[k] == 0) return {true, 0};
  const int* a = fit.average[k];
  if (a[0] == a[1] && a[1] == a[2]) return {true, uint32_t(a[0] >> 1)};
  const uint32_t word = pack555(quantise5(a[0]), quantise5(a[1]), quantise5(a[2]));
  if (word == 0) return {true, 0};
  return {false, word};
}

grey_code greycell_code16(const two_colour_fit& fit, int k) {
  if (fit.count[k] == 0) return {true, 0};
  const int* a = fit.average[k];
  if (a[0] == a[2] && a[0] == (a[1] >> 1)) return {true, uint32_t(a[0])};
  return {false, pack555(a[0], (a[1] * 31 + 31) / 63, a[2])};
}

inline uint8_t* put_grey_code(uint8_t* w, const grey_code& code) {
  if (code.grey) {
    *w++ = static_cast<uint8_t>(0x80 | code.value);
  } else {
    *w++ = static_cast<uint8_t>(code.value >> 8);
    *w++ = static_cast<uint8_t>(code.value);
  }
  return w;
}

template <class D>
int encode_greycell(quarlin_ctx* ctx, const uint8_t* pixels, int width, int height,
                    int bytes_per_line) {
  constexpr bool wide = D::pixel_bytes == 4;
  quarlin_destination* dst = ctx->destination;
  const size_t stride = row_stride(bytes_per_line, D::pixel_bytes);
  cell_pixels px;
  for_each_cell(width, height, kCell, [&](int x, int y, int w, int h) {
    px.load<D>(pixels + size_t(y) * stride + size_t(x) * D::pixel_bytes, stride, w, h);
    const region r{0, 0, w, h};
    const two_colour_fit fit = fit_two_colours(px, r);
    const grey_code code[2] = {wide ? greycell_code32(fit, 0) : greycell_code16(fit, 0),
                               wide ? greycell_code32(fit, 1) : greycell_code16(fit, 1)};
    const bool bitmap = greycell_has_bitmap(code[0], code[1]);
    if constexpr (wide) {
      uint8_t* out = claim(dst, 6);
      out = put_grey_code(out, code[0]);
      out = put_grey_code(out, code[1]);
      if (bitmap) {
        store_u16le(out, fit.bitmap(r));
        out += 2;
      }
      commit(dst, out);
      drain_when_short(dst, 6);
    } else {
      for (const grey_code& c : code) commit(dst, put_grey_code(claim(dst, c.grey ? 1 : 2), c));
      if (bitmap) {
        uint8_t* out = claim(dst, 2);
        store_u16le(out, fit.bitmap(r));
        commit(dst, out + 2);
      }
    }
  });
  return QUARLIN_OK;
}

template <class W>
uint32_t greycell_colour(const grey_code& code) {
  if constexpr (W::pixel_bytes == 4) {
    if (code.grey) return 2 * code.value * 0x010101u;
    return rgb(scale5(field(code.value, 10, 5)), scale5(field(code.value, 5, 5)),
               scale5(field(code.value, 0, 5)));
  } else {
    if (code.grey) return ((code.value << 11) | (code.value << 6) | code.value) & 0xFFFF;
    return rgb555_to_565(code.value);
  }
}

grey_code read_grey_code(quarlin_source* src) {
  const uint8_t first = read_u8(src);
  if (first & 0x80) return {true, uint32_t(first & 0x7F)};
  return {false, (uint32_t(first) << 8) | read_u8(src)};
}

template <class W>
int decode_greycell(quarlin_ctx* ctx, uint8_t* output, int width, int height) {
  quarlin_source* src = ctx->source;
  const size_t stride = size_t(width) * W::pixel_bytes;
  for_each_cell(width, height, kCell, [&](int x, int y, int w, int h) {
    const grey_code code0 = read_grey_code(src);
    const grey_code code1 = read_grey_code(src);
    // Without a bitmap every pixel takes colour 1.
    const uint32_t bitmap = greycell_has_bitmap(code0, code1) ? read_u16le(src) : 0xFFFFu;
    fill_bitmap_cell<W>(output + size_t(y) * stride + size_t(x) * W::pixel_bytes, stride, w, h,
                        greycell_colour<W>(code0), greycell_colour<W>(code1), bitmap);
  });
  return QUARLIN_OK;
}

// ---- "ExtendedColorcell": 16 x 16 blocks, whole or split ----

void set_thresholds(split_thresholds& t, double block, double quadrant) {
  t.block = static_cast<int>(std::clamp(block, 0.0, 1.0) * 255);
  t.quadrant = static_cast<int>(std::clamp(quadrant, 0.0, 1.0) * 255);
}

// Colour words of a class average. 32 bpp truncates the channels; 16 bpp keeps the raw
// fields and narrows green for RGB555.
template <class D>
uint32_t word565(const int* a) {
  if constexpr (D::pixel_bytes == 4) return pack565(a[0] >> 3, a[1] >> 2, a[2] >> 3);
  return pack565(a[0], a[1], a[2]);
}

template <class D>
uint32_t word555(const int* a) {
  if constexpr (D::pixel_bytes == 4) return pack555(a[0] >> 3, a[1] >> 3, a[2] >> 3);
  return pack555(a[0], (a[1] + 1) * 31 / 63, a[2]);
}

// Whether a whole-block cell's RGB555 colour 0 and RGB565 colour 1 count as one colour, in
// which case no row masks follow. At 32 bpp they agree at five bits per channel but decode a
// few steps apart (colour 1 carries a sixth green bit); such a block takes colour 0 on every
// pixel, the colour at the precision the two were compared, which also keeps a uniform grey
// block grey. At 16 bpp colour 1 is colour 0 widened, so the choice does not arise.
template <int PixelBytes>
bool whole_block_colours_equal(uint32_t colour0, uint32_t colour1) {
  if constexpr (PixelBytes == 4)
    return field(colour0, 10, 5) == field(colour1, 11, 5) &&
           field(colour0, 5, 5) == field(colour1, 6, 5) &&
           field(colour0, 0, 5) == field(colour1, 0, 5);
  return colour1 == rgb555_to_565(colour0);
}

template <class D>
int encode_extended_colorcell(quarlin_ctx* ctx, const uint8_t* pixels, int width, int height,
                              int bytes_per_line) {
  constexpr int kBlockRoom = 97;  // a split block of sixteen 4 x 4 cells
  const quarlin_codec_state& state = state_of(ctx);
  const split_thresholds& t =
      D::pixel_bytes == 4 ? state.extended_colorcell32 : state.extended_colorcell16;
  const int t1 = t.block, t2 = t.quadrant;
  quarlin_destination* dst = ctx->destination;
  const size_t stride = row_stride(bytes_per_line, D::pixel_bytes);
  cell_pixels px;
  for_each_cell(width, height, kBlock, [&](int x, int y, int w, int h) {
    px.load<D>(pixels + size_t(y) * stride + size_t(x) * D::pixel_bytes, stride, w, h);
    uint8_t* out = claim(dst, kBlockRoom);
    const region block{0, 0, w, h};
    two_colour_fit fit = fit_two_colours(px, block);
    fit.share_empty_class();
    if (!needs_finer_cells(px, block, fit, t1)) {
      const uint32_t colour0 = word555<D>(fit.average[0]), colour1 = word565<D>(fit.average[1]);
      *out++ = static_cast<uint8_t>(colour0 >> 8);
      *out++ = static_cast<uint8_t>(colour0);
      store_u16le(out, colour1);
      out += 2;
      if (!whole_block_colours_equal<D::pixel_bytes>(colour0, colour1))
        for (int row = 0; row < h; ++row, out += 2) store_u16le(out, fit.row_mask[row]);
      commit(dst, out);
      return;
    }
    uint8_t* control = out++;
    *control = 0x80;
    int bit = 0;
    for_each_cell(w, h, kQuadrant, [&](int qx, int qy, int qw, int qh) {
      const region quadrant{qx, qy, qw, qh};
      two_colour_fit qfit = fit_two_colours(px, quadrant);
      qfit.share_empty_class();
      if (needs_finer_cells(px, quadrant, qfit, t2)) {
        *control = static_cast<uint8_t>(*control | (1 << bit));
        for_each_cell(qw, qh, kCell, [&](int cx, int cy, int cw, int ch) {
          const region cell{qx + cx, qy + cy, cw, ch};
          two_colour_fit cfit = fit_two_colours(px, cell);
          cfit.share_empty_class();
          const uint32_t colour0 = word565<D>(cfit.average[0]),
                         colour1 = word565<D>(cfit.average[1]);
          store_u16le(out, colour0);
          store_u16le(out + 2, colour1);
          out += 4;
          if (colour0 != colour1) {
            store_u16le(out, cfit.bitmap(cell));
            out += 2;
          }
        });
      } else {
        const uint32_t colour0 = word565<D>(qfit.average[0]), colour1 = word565<D>(qfit.average[1]);
        store_u16le(out, colour0);
        store_u16le(out + 2, colour1);
        out += 4;
        if (colour0 != colour1)
          for (int row = 0; row < qh; ++row) *out++ = static_cast<uint8_t>(qfit.row_mask[row]);
      }
      ++bit;
    });
    commit(dst, out);
  });
  return QUARLIN_OK;
}

template <class W>
uint32_t extended_colour565(uint32_t word) {
  if constexpr (W::pixel_bytes == 4)
    return rgb(uint32_t(field(word, 11, 5)) << 3, uint32_t(field(word, 5, 6)) << 2,
               uint32_t(field(word, 0, 5)) << 3);
  return word;
}

template <class W>
uint32_t extended_colour555(uint32_t word) {
  if constexpr (W::pixel_bytes == 4)
    return rgb(uint32_t(field(word, 10, 5)) << 3, uint32_t(field(word, 5, 5)) << 3,
               uint32_t(field(word, 0, 5)) << 3);
  return rgb555_to_565(word);
}

template <class W>
int decode_extended_colorcell(quarlin_ctx* ctx, uint8_t* output, int width, int height) {
  quarlin_source* src = ctx->source;
  const size_t stride = size_t(width) * W::pixel_bytes;
  for_each_cell(width, height, kBlock, [&](int x, int y, int w, int h) {
    uint8_t* block = output + size_t(y) * stride + size_t(x) * W::pixel_bytes;
    need(src, 1);
    if (!(*src->next_byte & 0x80)) {
      const uint8_t* p = take(src, 4);
      const uint32_t word0 = (uint32_t(p[0]) << 8) | p[1], word1 = load_u16le(p + 2);
      const uint32_t colour0 = extended_colour555<W>(word0);
      if (whole_block_colours_equal<W::pixel_bytes>(word0, word1)) {
        fill_cell<W>(block, stride, w, h, colour0, colour0, [](int) { return 0u; });
      } else {
        const uint8_t* masks = take(src, 2 * h);
        fill_cell<W>(block, stride, w, h, colour0, extended_colour565<W>(word1),
                     [&](int row) { return uint32_t(load_u16le(masks + 2 * row)); });
      }
      return;
    }
    const uint8_t control = read_u8(src);
    int bit = 0;
    for_each_cell(w, h, kQuadrant, [&](int qx, int qy, int qw, int qh) {
      uint8_t* quadrant = block + size_t(qy) * stride + size_t(qx) * W::pixel_bytes;
      if (control & (1 << bit++)) {
        for_each_cell(qw, qh, kCell, [&](int cx, int cy, int cw, int ch) {
          const uint8_t* p = take(src, 4);
          const uint32_t word0 = load_u16le(p), word1 = load_u16le(p + 2);
          const uint32_t bitmap = word0 != word1 ? read_u16le(src) : 0u;
          fill_bitmap_cell<W>(quadrant + size_t(cy) * stride + size_t(cx) * W::pixel_bytes, stride,
                              cw, ch, extended_colour565<W>(word0), extended_colour565<W>(word1),
                              bitmap);
        });
      } else {
        const uint8_t* p = take(src, 4);
        const uint32_t word0 = load_u16le(p), word1 = load_u16le(p + 2);
        const uint8_t* masks = word0 != word1 ? take(src, qh) : nullptr;
        fill_cell<W>(quadrant, stride, qw, qh, extended_colour565<W>(word0),
                     extended_colour565<W>(word1),
                     [&](int row) { return masks ? uint32_t(masks[row]) : 0u; });
      }
    });
  });
  return QUARLIN_OK;
}

}  // namespace

void set_extended_colorcell_thresholds_16(quarlin_ctx* ctx, double block, double quadrant) {
  set_thresholds(state_of(ctx).extended_colorcell16, block, quadrant);
}

void set_extended_colorcell_thresholds_32(quarlin_ctx* ctx, double block, double quadrant) {
  set_thresholds(state_of(ctx).extended_colorcell32, block, quadrant);
}

void register_colorcell(coder_tables* tables) {
  tables->encoders[kColorcellRow][kColumn16] = encode_colorcell<depth16>;
  tables->encoders[kColorcellRow][kColumn32] = encode_colorcell<depth32>;
  tables->decoders[kColorcellRow][kColumn16] = decode_colorcell<store16>;
  tables->decoders[kColorcellRow][kColumn32] = decode_colorcell<store32>;
  tables->encoders[kExtendedColorcellRow][kColumn16] = encode_extended_colorcell<depth16>;
  tables->encoders[kExtendedColorcellRow][kColumn32] = encode_extended_colorcell<depth32>;
  tables->decoders[kExtendedColorcellRow][kColumn16] = decode_extended_colorcell<store16>;
  tables->decoders[kExtendedColorcellRow][kColumn32] = decode_extended_colorcell<merge32>;
  tables->encoders[kGreycellRow][kColumn16] = encode_greycell<depth16>;
  tables->encoders[kGreycellRow][kColumn32] = encode_greycell<depth32>;
  tables->decoders[kGreycellRow][kColumn16] = decode_greycell<store16>;
  tables->decoders[kGreycellRow][kColumn32] = decode_greycell<store32>;
}

}  // namespace quarlin
