// Run-length codecs: "Packbits" (16 and 32 bpp), "Packbits2" (32 bpp, with a one-byte
// form for grey pixels) and "Packbits2 difference" (32 bpp, runs of equal per-channel
// differences to the previous frame).
//
// Decoders do not track rows: items fill the tile in order, so a run may continue from the
// end of one row into the next. An item that would pass the last pixel of the tile cannot
// come from any encoder and ends the stream with result 2.
#include <algorithm>
#include <cstdlib>

#include "pixel_rows.h"

namespace quarlin {
namespace {

constexpr int kPackbitsRow = 3;
constexpr int kPackbits2DifferenceRow = 13;
constexpr int kPackbits2Row = 18;
constexpr int kColumn16 = 1;
constexpr int kColumn32 = 3;

// The encoder's run analysis uses fixed arrays of this many pixels per row.
constexpr int kMaxPackbitsWidth = 2048;

[[noreturn]] void reject_item_past_tile(quarlin_ctx* ctx, const char* codec, size_t count,
                                        size_t left) {
  report("error: %s item of %zu pixels with %zu pixels left in the tile", codec, count, left);
  abort_with(ctx, QUARLIN_ILLEGAL_DATA);
}

// ---- "Packbits" ----

// A pixel value in the stream: the 16-bit pixel, or the three colour bytes of a 32-bit one,
// least significant first.
struct packbits16 {
  static constexpr int pixel_bytes = 2;
  static constexpr int value_bytes = 2;
  static uint32_t load(const uint8_t* p) { return load_u16le(p); }
  static uint8_t* put(uint8_t* w, uint32_t v) {
    store_u16le(w, v);
    return w + 2;
  }
  static void store(uint8_t* out, uint32_t v) { store_u16le(out, v); }
  static int32_t literal_room(int n) { return 1 + 2 * n + 1; }
};

struct packbits32 {
  static constexpr int pixel_bytes = 4;
  static constexpr int value_bytes = 3;
  static uint32_t load(const uint8_t* p) { return load_u32le(p) & kColourBits; }
  static uint8_t* put(uint8_t* w, uint32_t v) {
    w[0] = static_cast<uint8_t>(v);
    w[1] = static_cast<uint8_t>(v >> 8);
    w[2] = static_cast<uint8_t>(v >> 16);
    return w + 3;
  }
  static void store(uint8_t* out, uint32_t v) { store_u32le(out, v); }
  static int32_t literal_room(int n) { return 1 + 4 * n; }
};

template <class D>
uint32_t packbits_value(const uint8_t* p) {
  if constexpr (D::value_bytes == 2)
    return load_u16le(p);
  else
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16);
}

template <class D>
int encode_packbits(quarlin_ctx* ctx, const uint8_t* pixels, int width, int height,
                    int bytes_per_line) {
  if (width > kMaxPackbitsWidth) {
    report("error: packbits tile too wide: %d pixels", width);
    return QUARLIN_ILLEGAL_DATA;
  }
  quarlin_destination* dst = ctx->destination;
  const size_t stride = row_stride(bytes_per_line, D::pixel_bytes);
  uint32_t value[kMaxPackbitsWidth];
  uint8_t run[kMaxPackbitsWidth];
  uint8_t literal[kMaxPackbitsWidth];

  for (int y = 0; y < height && width > 0; ++y) {
    const uint8_t* row = pixels + size_t(y) * stride;
    for (int x = 0; x < width; ++x) value[x] = D::load(row + x * D::pixel_bytes);

    // Analysed from the right, so that each pixel knows the run or literal that starts at
    // it; counts restart before reaching 128, which is how a run of 200 becomes 73 + 127.
    run[width - 1] = 1;
    literal[width - 1] = 1;
    for (int i = width - 2; i >= 0; --i) {
      run[i] = (value[i] == value[i + 1] && run[i + 1] < 127) ? uint8_t(run[i + 1] + 1) : 1;
      literal[i] = run[i] >= 2 ? 0 : (literal[i + 1] < 127 ? uint8_t(literal[i + 1] + 1) : 1);
    }

    for (int i = 0; i < width;) {
      if (run[i] >= 2) {
        uint8_t* w = claim(dst, 4);
        *w++ = static_cast<uint8_t>(0x80 | run[i]);
        commit(dst, D::put(w, value[i]));
        i += run[i];
      } else {
        const int n = literal[i];
        uint8_t* w = claim(dst, D::literal_room(n));
        *w++ = static_cast<uint8_t>(n);
        for (int k = 0; k < n; ++k) w = D::put(w, value[i + k]);
        commit(dst, w);
        i += n;
      }
    }
  }
  return QUARLIN_OK;
}

template <class D>
int decode_packbits(quarlin_ctx* ctx, uint8_t* output, int width, int height) {
  quarlin_source* src = ctx->source;
  uint8_t* out = output;
  uint8_t* const end = output + size_t(width) * size_t(height) * D::pixel_bytes;
  while (out < end) {
    const uint8_t control = read_u8(src);
    const size_t n = control & 0x7F;
    const size_t left = size_t(end - out) / D::pixel_bytes;
    if (n > left) reject_item_past_tile(ctx, "packbits", n, left);
    if (control & 0x80) {
      const uint32_t v = packbits_value<D>(take(src, D::value_bytes));
      for (size_t k = 0; k < n; ++k, out += D::pixel_bytes) D::store(out, v);
    } else {
      const uint8_t* p = take(src, static_cast<int32_t>(n * D::value_bytes));
      for (size_t k = 0; k < n; ++k, out += D::pixel_bytes, p += D::value_bytes)
        D::store(out, packbits_value<D>(p));
    }
  }
  return QUARLIN_OK;
}

// ---- "Packbits2" and "Packbits2 difference": the shared row coder ----

// Both codecs code a row of 32-bit units (a pixel's colour, or its difference to the previous
// frame): literal units gather in a buffer; a unit equal to the one before it in the buffer
// starts a run there; literals leave in maximal stretches of grey and non-grey units, each
// with its own control. The Format supplies the limits, the grey test and the item layout.
template <class Format>
void put_literal_stretches(quarlin_destination* dst, const uint32_t* unit, int n) {
  int i = 0;
  while (i < n) {
    const bool grey = Format::is_grey(unit[i]);
    int j = i + 1;
    while (j < n && Format::is_grey(unit[j]) == grey) ++j;
    Format::put_literal(dst, unit + i, j - i, grey);
    i = j;
  }
}

template <class Format>
void code_row(quarlin_destination* dst, const uint32_t* unit, int width) {
  int start = 0;  // the literal buffer is unit[start, i)
  int i = 0;
  while (i < width) {
    if (i > start && unit[i] == unit[i - 1]) {
      put_literal_stretches<Format>(dst, unit + start, i - 1 - start);
      const uint32_t v = unit[i];
      int length = 2;
      int j = i + 1;
      while (j < width && unit[j] == v && length < Format::max_run) {
        ++j;
        ++length;
      }
      Format::put_run(dst, v, length, Format::is_grey(v));
      i = start = j;
    } else if (++i - start == Format::max_literal) {
      put_literal_stretches<Format>(dst, unit + start, Format::max_literal);
      start = i;
    }
  }
  put_literal_stretches<Format>(dst, unit + start, width - start);
}

// Per-thread row of units, grown to the widest tile seen.
uint32_t* unit_row(quarlin_ctx* ctx, int width) {
  thread_local scratch_buffer units;
  return reinterpret_cast<uint32_t*>(units.get(ctx, size_t(width) * sizeof(uint32_t)));
}

inline bool grey_pixel(uint32_t v) { return red_of(v) == green_of(v) && green_of(v) == blue_of(v); }

// "Packbits2": control byte, top two bits the kind, low six the count.
struct packbits2_format {
  static constexpr int max_literal = 63;
  static constexpr int max_run = 65;
  static bool is_grey(uint32_t v) { return grey_pixel(v); }
  static uint8_t* put_colour(uint8_t* w, uint32_t v) {
    w[0] = static_cast<uint8_t>(red_of(v));
    w[1] = static_cast<uint8_t>(green_of(v));
    w[2] = static_cast<uint8_t>(blue_of(v));
    return w + 3;
  }
  static void put_literal(quarlin_destination* dst, const uint32_t* unit, int n, bool grey) {
    uint8_t* w = claim(dst, 1 + (grey ? 1 : 3) * n);
    *w++ = static_cast<uint8_t>((grey ? 0x40 : 0x00) | n);
    for (int k = 0; k < n; ++k) {
      if (grey)
        *w++ = static_cast<uint8_t>(blue_of(unit[k]));
      else
        w = put_colour(w, unit[k]);
    }
    commit(dst, w);
  }
  static void put_run(quarlin_destination* dst, uint32_t v, int n, bool grey) {
    uint8_t* w = claim(dst, 4);
    *w++ = static_cast<uint8_t>((grey ? 0xC0 : 0x80) | (n - 2));
    if (grey)
      *w++ = static_cast<uint8_t>(blue_of(v));
    else
      w = put_colour(w, v);
    commit(dst, w);
  }
};

// "Packbits2 difference": the unit is the colour-difference word itself (each channel's
// previous − current + 255 in ten bits: red 0-9, green 10-19, blue 20-29), so equal triples
// are equal units; 16-bit control words.
struct difference_format {
  static constexpr int max_literal = 16383;
  static constexpr int max_run = 16385;
  static constexpr uint32_t kBias = 255;
  static uint32_t field(uint32_t word, int shift) { return (word >> shift) & 0x3FF; }
  static bool is_grey(uint32_t word) {
    return field(word, 0) == field(word, 10) && field(word, 10) == field(word, 20);
  }
  static uint32_t unit(uint32_t previous, uint32_t current) {
    return (red_of(previous) + kBias - red_of(current)) |
           ((green_of(previous) + kBias - green_of(current)) << 10) |
           ((blue_of(previous) + kBias - blue_of(current)) << 20);
  }
  static uint8_t* put_grey(uint8_t* w, uint32_t word) {
    store_u16le(w, static_cast<uint16_t>(int(field(word, 0)) - int(kBias)));
    return w + 2;
  }
  static void put_literal(quarlin_destination* dst, const uint32_t* unit, int n, bool grey) {
    uint8_t* w = claim(dst, 2 + (grey ? 2 : 4) * n);
    store_u16le(w, (grey ? 0x4000u : 0u) | uint32_t(n));
    w += 2;
    for (int k = 0; k < n; ++k) {
      if (grey) {
        w = put_grey(w, unit[k]);
      } else {
        store_u32le(w, unit[k]);
        w += 4;
      }
    }
    commit(dst, w);
  }
  static void put_run(quarlin_destination* dst, uint32_t word, int n, bool grey) {
    uint8_t* w = claim(dst, 6);
    store_u16le(w, (grey ? 0xC000u : 0x8000u) | uint32_t(n - 2));
    w += 2;
    if (grey) {
      w = put_grey(w, word);
    } else {
      store_u32le(w, word);
      w += 4;
    }
    commit(dst, w);
  }
};

int encode_packbits2(quarlin_ctx* ctx, const uint8_t* pixels, int width, int height,
                     int bytes_per_line) {
  const size_t stride = row_stride(bytes_per_line, 4);
  uint32_t* unit = unit_row(ctx, width);
  for (int y = 0; y < height && width > 0; ++y) {
    const uint8_t* row = pixels + size_t(y) * stride;
    for (int x = 0; x < width; ++x) unit[x] = load_u32le(row + 4 * x) & kColourBits;
    code_row<packbits2_format>(ctx->destination, unit, width);
  }
  return QUARLIN_OK;
}

int encode_packbits2_difference(quarlin_ctx* ctx, const uint8_t* pixels, const uint8_t* previous,
                                int width, int height, int bytes_per_line,
                                int previous_bytes_per_line) {
  const size_t stride = row_stride(bytes_per_line, 4);
  const size_t previous_stride = row_stride(previous_bytes_per_line, 4);
  uint32_t* unit = unit_row(ctx, width);
  for (int y = 0; y < height && width > 0; ++y) {
    const uint8_t* row = pixels + size_t(y) * stride;
    const uint8_t* before = previous + size_t(y) * previous_stride;
    for (int x = 0; x < width; ++x)
      unit[x] = difference_format::unit(load_u32le(before + 4 * x), load_u32le(row + 4 * x));
    code_row<difference_format>(ctx->destination, unit, width);
  }
  return QUARLIN_OK;
}

void fill_pixels(uint8_t* out, size_t n, uint32_t v) {
  for (size_t k = 0; k < n; ++k, out += 4) store_u32le(out, v);
}

int decode_packbits2(quarlin_ctx* ctx, uint8_t* output, int width, int height) {
  quarlin_source* src = ctx->source;
  uint8_t* out = output;
  uint8_t* const end = output + size_t(width) * size_t(height) * 4;
  while (out < end) {
    const uint8_t control = read_u8(src);
    const int kind = control >> 6;
    const size_t n = (control & 0x3F) + (kind >= 2 ? 2 : 0);
    const size_t left = size_t(end - out) / 4;
    if (n > left) reject_item_past_tile(ctx, "packbits2", n, left);
    switch (kind) {
      case 0: {
        const uint8_t* p = take(src, static_cast<int32_t>(3 * n));
        for (size_t k = 0; k < n; ++k, out += 4, p += 3) store_u32le(out, rgb(p[0], p[1], p[2]));
        break;
      }
      case 1: {
        const uint8_t* p = take(src, static_cast<int32_t>(n));
        for (size_t k = 0; k < n; ++k, out += 4) store_u32le(out, p[k] * 0x010101u);
        break;
      }
      case 2: {
        const uint8_t* p = take(src, 3);
        fill_pixels(out, n, rgb(p[0], p[1], p[2]));
        out += 4 * n;
        break;
      }
      default:
        fill_pixels(out, n, read_u8(src) * 0x010101u);
        out += 4 * n;
        break;
    }
  }
  return QUARLIN_OK;
}

// A decoded difference applied to previous pixels: each channel is previous − d, taken to
// eight bits (only a previous frame other than the encoder's leaves 0..255).
struct channel_differences {
  int red, green, blue;
  uint32_t apply(uint32_t previous) const {
    return rgb((red_of(previous) - red) & 0xFF, (green_of(previous) - green) & 0xFF,
               (blue_of(previous) - blue) & 0xFF);
  }
};

// The difference decoder's place in the tile: output packed, previous pixels at the same
// place of the previous frame.
struct difference_cursor {
  uint8_t* out;
  const uint8_t* previous_row;
  size_t previous_stride;
  int x;
  int width;

  template <class Pixel>
  void produce(size_t n, Pixel pixel) {
    while (n > 0) {
      const size_t span = std::min(n, size_t(width - x));
      const uint8_t* before = previous_row + 4 * size_t(x);
      for (size_t k = 0; k < span; ++k, out += 4, before += 4)
        store_u32le(out, pixel(load_u32le(before), k));
      n -= span;
      x += static_cast<int>(span);
      if (x == width) {
        x = 0;
        previous_row += previous_stride;
      }
    }
  }
};

[[noreturn]] void reject_difference(quarlin_ctx* ctx, const char* what, long value) {
  report("error: packbits2 difference %s out of range: %ld", what, value);
  abort_with(ctx, QUARLIN_ILLEGAL_DATA);
}

channel_differences colour_difference(quarlin_ctx* ctx, uint32_t word) {
  const int bias = difference_format::kBias;
  const channel_differences d{int(difference_format::field(word, 0)) - bias,
                              int(difference_format::field(word, 10)) - bias,
                              int(difference_format::field(word, 20)) - bias};
  if ((word >> 30) != 0 || d.red > bias || d.green > bias || d.blue > bias)
    reject_difference(ctx, "colour word", long(word));
  return d;
}

channel_differences grey_difference(quarlin_ctx* ctx, const uint8_t* p) {
  const int d = static_cast<int16_t>(load_u16le(p));
  if (std::abs(d) > int(difference_format::kBias)) reject_difference(ctx, "grey value", d);
  return {d, d, d};
}

int decode_packbits2_difference(quarlin_ctx* ctx, const uint8_t* previous, uint8_t* output,
                                int width, int height, int previous_bytes_per_line) {
  quarlin_source* src = ctx->source;
  const size_t total = size_t(width) * size_t(height);
  difference_cursor cursor{output, previous, row_stride(previous_bytes_per_line, 4), 0, width};
  size_t done = 0;
  while (done < total) {
    const uint16_t control = read_u16le(src);
    const int kind = control >> 14;
    const size_t n = (control & 0x3FFF) + (kind >= 2 ? 2 : 0);
    if (n > total - done) reject_item_past_tile(ctx, "packbits2 difference", n, total - done);
    switch (kind) {
      case 0: {
        const uint8_t* p = take(src, static_cast<int32_t>(4 * n));
        cursor.produce(n, [&](uint32_t before, size_t) {
          const channel_differences d = colour_difference(ctx, load_u32le(p));
          p += 4;
          return d.apply(before);
        });
        break;
      }
      case 1: {
        const uint8_t* p = take(src, static_cast<int32_t>(2 * n));
        cursor.produce(n, [&](uint32_t before, size_t) {
          const channel_differences d = grey_difference(ctx, p);
          p += 2;
          return d.apply(before);
        });
        break;
      }
      case 2: {
        const channel_differences d = colour_difference(ctx, read_u32le(src));
        cursor.produce(n, [&](uint32_t before, size_t) { return d.apply(before); });
        break;
      }
      default: {
        const channel_differences d = grey_difference(ctx, take(src, 2));
        cursor.produce(n, [&](uint32_t before, size_t) { return d.apply(before); });
        break;
      }
    }
    done += n;
  }
  return QUARLIN_OK;
}

}  // namespace

void register_packbits(coder_tables* tables) {
  tables->encoders[kPackbitsRow][kColumn16] = encode_packbits<packbits16>;
  tables->encoders[kPackbitsRow][kColumn32] = encode_packbits<packbits32>;
  tables->decoders[kPackbitsRow][kColumn16] = decode_packbits<packbits16>;
  tables->decoders[kPackbitsRow][kColumn32] = decode_packbits<packbits32>;
  tables->encoders[kPackbits2Row][kColumn32] = encode_packbits2;
  tables->decoders[kPackbits2Row][kColumn32] = decode_packbits2;
  tables->difference_encoders[kPackbits2DifferenceRow][kColumn32] = encode_packbits2_difference;
  tables->difference_decoders[kPackbits2DifferenceRow][kColumn32] = decode_packbits2_difference;
}

}  // namespace quarlin
