// Predictive codecs at 32 bpp: "DPCM" (lossless, spatial prediction), "DPCM difference"
// (lossless, prediction from the previous frame through a learned intensity mapping),
// "DPCM Near Lossless" (as "DPCM difference", with runs that may deviate by a small
// tolerance) and "NoAlphachannel" (the 24 colour bits of each pixel, uncompressed).
//
// The three DPCM codecs share one residual coder: the tile becomes three byte planes
// (green, red - green, blue - green), each pixel's residual against its prediction is
// zig-zag mapped and written with a length-limited Golomb-Rice code, and a residual close to
// the one before it starts a run of pixels that share it. Bits are packed least significant
// first.
//
// "DPCM Near Lossless" bound: a run pixel decodes to its own prediction plus the run's
// residual, within the tolerance t (2) of its plane value; red and blue are the sum of their
// plane and green, so each may move by up to 2t. Because the decoder clamps planes rather than
// channels, such a sum could wrap around (a red of 255 coming back as 1); the encoder keeps a
// pixel out of a run whenever that would happen, so every decoded channel stays within 2t of
// its source (green within t).
#include <algorithm>
#include <cstdlib>

#include "pixel_rows.h"

namespace quarlin {
namespace {

constexpr int kDpcmRow = 5;
constexpr int kNoAlphachannelRow = 6;
constexpr int kDpcmDifferenceRow = 9;
constexpr int kNearLosslessRow = 12;
constexpr int kColumn32 = 3;

constexpr int kPlanes = 3;
constexpr uint8_t kLayoutPlanar = 1;
constexpr int kResidualQbits = 9;
constexpr int kNearLosslessTolerance = 2;
// The widest Rice parameter and escape field a decoder accepts; the encoders use at most 9
// (residuals) and 16 (run lengths of the widest tile).
constexpr int kMaxCodeBits = 16;

// Header: layout, initial Rice parameter, predictor selector, tolerance.
struct dpcm_header {
  uint8_t layout, rice, predictor, tolerance;
};
constexpr dpcm_header kDpcmHeader{kLayoutPlanar, 4, 2, 0};
constexpr dpcm_header kDifferenceHeader{kLayoutPlanar, 3, 0, 0};
constexpr dpcm_header kNearLosslessHeader{kLayoutPlanar, 3, 0, kNearLosslessTolerance};
constexpr uint8_t kLeftPredictorSelector = 1;

// Where green, red - green and blue - green sit in a decoded 32-bit pixel before the planes
// are turned back into channels: each plane in the byte of the channel it becomes.
constexpr int kPlaneByte[kPlanes] = {1, 2, 0};

// ---- the length-limited Golomb-Rice code ----

struct golomb_code {
  int k;          // Rice parameter
  int threshold;  // limit - qbits - 1: quotients from here on are escaped
  int qbits;      // width of an escaped value
};

inline golomb_code residual_code(int k, int qbits) { return {k, 4 * qbits - qbits - 1, qbits}; }

inline int ceil_log2(uint32_t n) {
  int c = 0;
  while ((uint64_t(1) << c) < n) ++c;
  return c;
}

// Run lengths: qbits = max(4, ⌈log2 w⌉), k = min(9, ⌈log2 (w + 1)⌉), limit = 4 qbits.
inline golomb_code run_code(int width) {
  const int qbits = std::max(4, ceil_log2(uint32_t(width)));
  return {std::min(9, ceil_log2(uint32_t(width) + 1)), 4 * qbits - qbits - 1, qbits};
}

inline uint32_t zigzag(int e) { return e >= 0 ? uint32_t(2 * e) : uint32_t(-2 * e - 1); }
inline int unzigzag(uint32_t m) { return (m & 1) ? -int((m + 1) / 2) : int(m / 2); }
inline int clamp_byte(int v) { return std::clamp(v, 0, 255); }

inline uint64_t load_u64le(const uint8_t* p) {
  return uint64_t(load_u32le(p)) | (uint64_t(load_u32le(p + 4)) << 32);
}

// Writes the bit stream straight into the sink's window, 32 bits at a time; the bits of an
// unfinished word wait in the accumulator, so a flush never splits a byte.
class bit_writer {
 public:
  explicit bit_writer(quarlin_destination* dst)
      : dst_(dst), out_(dst->next_byte), limit_(dst->next_byte + dst->free_bytes) {}

  // One coded pixel is at most a 36-bit residual and a 64-bit run length; with the 31 bits
  // that may wait, 17 bytes cover it.
  void make_room() {
    if (limit_ - out_ < kItemRoom) {
      commit(dst_, out_);
      reserve(dst_, kItemRoom);
      out_ = dst_->next_byte;
      limit_ = out_ + dst_->free_bytes;
    }
  }

  void put(const golomb_code& code, uint32_t v) {
    const uint32_t q = v >> code.k;
    if (q < uint32_t(code.threshold)) {
      put_unary(int(q));
      put_bits(v & ((1u << code.k) - 1), code.k);
    } else {
      put_unary(code.threshold);
      put_bits(v - 1, code.qbits);
    }
  }

  // Writes the last partial byte and hands everything to the sink.
  void finish() {
    for (; bits_ > 0; bits_ -= 8, acc_ >>= 8) *out_++ = static_cast<uint8_t>(acc_);
    bits_ = 0;
    commit(dst_, out_);
  }

 private:
  static constexpr int kItemRoom = 20;

  void put_bits(uint32_t v, int count) {  // count <= 32
    acc_ |= uint64_t(v) << bits_;
    bits_ += count;
    if (bits_ >= 32) {
      store_u32le(out_, uint32_t(acc_));
      out_ += 4;
      acc_ >>= 32;
      bits_ -= 32;
    }
  }

  // `zeros` zero bits, then a one bit.
  void put_unary(int zeros) {
    for (; zeros >= 32; zeros -= 32) put_bits(0, 32);
    put_bits(1u << zeros, zeros + 1);
  }

  quarlin_destination* dst_;
  uint8_t* out_;
  uint8_t* limit_;
  uint64_t acc_ = 0;
  int bits_ = 0;
};

// Reads the bit stream from the source's window. Bytes are taken into a 64-bit accumulator;
// whole bytes it still holds go back to the source before the source refills and at the
// end of the tile, so the source always knows exactly how far the codec has read. The source
// is asked for more only when a code cannot be completed from what it holds, so that a tile
// ending close to the end of the payload never asks for bytes the stream does not have.
class bit_reader {
 public:
  bit_reader(quarlin_ctx* ctx, quarlin_source* src)
      : ctx_(ctx), src_(src), p_(src->next_byte), end_(src->end) {}

  uint32_t get(const golomb_code& code) {
    if (bits_ < 57) top_up();
    while (acc_ == 0) {  // the one bit lies beyond the bits at hand
      if (bits_ > code.threshold) reject("an overlong code");
      more(bits_ + 1);
    }
    const int zeros = __builtin_ctzll(acc_);
    if (zeros > code.threshold) reject("an overlong code");
    drop(zeros + 1);
    const int width = zeros < code.threshold ? code.k : code.qbits;
    if (bits_ < width) more(width);
    const uint32_t v = uint32_t(acc_ & ((uint64_t(1) << width) - 1));
    drop(width);
    return zeros < code.threshold ? v | (uint32_t(zeros) << code.k) : v + 1;
  }

  // Skips to the next byte boundary and leaves the source at the first byte after the tile.
  void finish() {
    drop(bits_ & 7);
    give_back();
  }

  // The rest of the window is of no use after invalid data; the payload's own termination
  // discards what follows.
  [[noreturn]] void reject(const char* what) {
    src_->next_byte = src_->end;
    report("error: dpcm stream holds %s", what);
    abort_with(ctx_, QUARLIN_ILLEGAL_DATA);
  }

 private:
  void drop(int n) {
    acc_ >>= n;
    bits_ -= n;
  }

  void top_up() {
    if (end_ - p_ >= 8) {
      acc_ |= load_u64le(p_) << bits_;
      p_ += (63 - bits_) >> 3;
      bits_ |= 56;
      acc_ &= (uint64_t(1) << bits_) - 1;
    } else {
      for (; bits_ <= 56 && p_ < end_; bits_ += 8) acc_ |= uint64_t(*p_++) << bits_;
    }
  }

  void give_back() {
    src_->next_byte = p_ - (bits_ >> 3);
    bits_ &= 7;
    acc_ &= (uint64_t(1) << bits_) - 1;
    p_ = src_->next_byte;
  }

  // Makes at least n bits available, asking the source for more when its window is used up.
  void more(int n) {
    top_up();
    if (bits_ >= n) return;
    give_back();
    const int32_t want = (n - bits_ + 7) / 8;
    if (available(src_) < want) src_->fill_input(src_, want);
    p_ = src_->next_byte;
    end_ = src_->end;
    top_up();
    if (bits_ < n) {
      report("error: dpcm stream ended inside a code");
      abort_with(ctx_, QUARLIN_INPUT_ENDED);
    }
  }

  quarlin_ctx* ctx_;
  quarlin_source* src_;
  const uint8_t* p_;
  const uint8_t* end_;
  uint64_t acc_ = 0;  // holds no bits at or above bits_
  int bits_ = 0;
};

// ---- predictors ----
// Each plane is read through a pointer to its first pixel and a fixed step between pixels:
// the encoder keeps planes as packed byte arrays, the decoder keeps each plane in the byte of
// the output pixel that its channel will take. `left` is the value at x - 1 (0 in the first
// column) as the decoder sees it.

struct prediction {
  int value;
  int k;
};

// LOCO-I median of left, above and above-left (0 where they do not exist).
template <int Step>
struct median_predictor {
  const uint8_t* above = nullptr;
  void begin_row(int y, const uint8_t* row, size_t row_step) {
    above = y > 0 ? row - row_step : nullptr;
  }
  prediction predict(int x, int left) const {
    const int a = left;
    const int b = above ? above[x * Step] : 0;
    const int c = above && x > 0 ? above[(x - 1) * Step] : 0;
    int p;
    if (c >= std::max(a, b))
      p = std::min(a, b);
    else if (c <= std::min(a, b))
      p = std::max(a, b);
    else
      p = a + b - c;
    return {p, 4};
  }
};

struct left_predictor {
  int k;
  void begin_row(int, const uint8_t*, size_t) {}
  prediction predict(int, int left) const { return {left, k}; }
};

// Plane 0 of the difference codecs: the table maps the previous frame's green to the likely
// current green. A table that mostly lies above the identity (direction +1) cannot help where
// the previous value is 0, nor one below it where the previous value is 255; there, and for a
// plane without a table, the left neighbour predicts.
struct table_predictor {
  const uint8_t* table;
  int direction;
  const uint8_t* previous;  // previous frame, 32-bit pixels
  size_t previous_stride;
  const uint8_t* previous_row = nullptr;

  void begin_row(int y, const uint8_t*, size_t) {
    previous_row = previous + size_t(y) * previous_stride;
  }
  prediction predict(int x, int left) const {
    const int v = green_of(load_u32le(previous_row + 4 * size_t(x)));
    if (direction != 0 && !(direction > 0 && v == 0) && !(direction < 0 && v == 255))
      return {table[v], 0};
    return {left, 4};
  }
};

// The plane's direction: -1 when fewer table entries lie above the identity than below it.
int table_direction(const uint8_t* table) {
  int above = 0, below = 0;
  for (int v = 0; v < 256; ++v) {
    above += table[v] > v;
    below += table[v] < v;
  }
  return above < below ? -1 : 1;
}

// ---- residual coder ----

// Keeps near-lossless runs from wrapping a channel. Planes are coded green first, so when a
// pixel of the red - green or blue - green plane is to join a run the decoded green is
// known; when a green pixel is to join, the other planes are still exact, so red and blue
// move with green.
struct wrap_guard {
  const uint8_t* planes;  // the three source planes, packed
  uint8_t* decoded_green;
  size_t plane_size;
  int width;
  int tolerance;

  bool allows(int plane, int y, int x, int decoded) const {
    const size_t i = size_t(y) * size_t(width) + size_t(x);
    const int green = planes[i];
    if (plane == 0) {
      const int shift = decoded - green;
      const int red = (planes[plane_size + i] + green) & 0xFF;
      const int blue = (planes[2 * plane_size + i] + green) & 0xFF;
      return red + shift >= 0 && red + shift <= 255 && blue + shift >= 0 && blue + shift <= 255;
    }
    const int source = (planes[plane * plane_size + i] + green) & 0xFF;
    const int result = (decoded + decoded_green[i]) & 0xFF;
    return std::abs(result - source) <= 2 * tolerance;
  }
  void record(int plane, int y, int x, int decoded) {
    if (plane == 0) decoded_green[size_t(y) * size_t(width) + size_t(x)] = uint8_t(decoded);
  }
};

// Codes one packed source plane. With a tolerance, a run carries the error of its last pixel
// (A) into the left prediction of the next, as the decoder will see that neighbour.
template <bool Tolerant, class Predictor>
void encode_plane(bit_writer& bits, Predictor pred, const uint8_t* plane, int plane_index,
                  int width, int height, int tolerance, wrap_guard* guard) {
  const golomb_code runs = run_code(width);
  const golomb_code residuals = residual_code(0, kResidualQbits);
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = plane + size_t(y) * size_t(width);
    pred.begin_row(y, row, size_t(width));
    int last = 0;   // B: the residual of the last pixel coded on its own
    int carry = 0;  // A: how far x - 1's source lies above what the decoder makes of it
    auto left_of = [&](int x) { return x > 0 ? clamp_byte(row[x - 1] - carry) : 0; };
    for (int x = 0; x < width;) {
      bits.make_room();
      const prediction p = pred.predict(x, left_of(x));
      const int e = row[x] - p.value;
      bits.put({p.k, residuals.threshold, residuals.qbits}, zigzag(e));
      carry = 0;
      if (std::abs(e - last) > tolerance) {
        last = e;
        ++x;
        continue;
      }
      int end = x + 1;
      for (; end < width; ++end) {
        const prediction q = pred.predict(end, left_of(end));
        const int g = row[end] - q.value - e;
        if (std::abs(g) > tolerance) break;
        if constexpr (Tolerant) {
          const int decoded = clamp_byte(q.value + e);
          if (!guard->allows(plane_index, y, end, decoded)) break;
          guard->record(plane_index, y, end, decoded);
        }
        carry = g;
      }
      bits.put(runs, uint32_t(end - x));
      x = end;
    }
  }
}

// Decodes one plane into its byte of the output pixels.
template <class Predictor>
void decode_plane(bit_reader& bits, Predictor pred, uint8_t* plane, int width, int height,
                  int tolerance, int qbits) {
  const golomb_code runs = run_code(width);
  const golomb_code residuals = residual_code(0, qbits);
  const size_t row_step = size_t(width) * 4;
  for (int y = 0; y < height; ++y) {
    uint8_t* row = plane + size_t(y) * row_step;
    pred.begin_row(y, row, row_step);
    int last = 0;
    for (int x = 0; x < width;) {
      const prediction p = pred.predict(x, x > 0 ? row[(x - 1) * 4] : 0);
      const int e = unzigzag(bits.get({p.k, residuals.threshold, residuals.qbits}));
      if (std::abs(e - last) > tolerance) {
        row[x * 4] = static_cast<uint8_t>(p.value + e);
        last = e;
        ++x;
        continue;
      }
      const uint32_t length = bits.get(runs);
      if (length == 0 || length > uint32_t(width - x)) bits.reject("a run past the end of a row");
      row[x * 4] = static_cast<uint8_t>(clamp_byte(p.value + e));
      const int end = x + int(length);
      for (++x; x < end; ++x)
        row[x * 4] = static_cast<uint8_t>(clamp_byte(pred.predict(x, row[(x - 1) * 4]).value + e));
    }
  }
}

// ---- planes ----

void split_planes(const uint8_t* pixels, size_t stride, int width, int height, uint8_t* planes) {
  const size_t plane_size = size_t(width) * size_t(height);
  uint8_t* green = planes;
  uint8_t* red = planes + plane_size;
  uint8_t* blue = planes + 2 * plane_size;
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = pixels + size_t(y) * stride;
    for (int x = 0; x < width; ++x) {
      const uint32_t v = load_u32le(row + 4 * x);
      const uint32_t g = green_of(v);
      *green++ = static_cast<uint8_t>(g);
      *red++ = static_cast<uint8_t>(red_of(v) - g);
      *blue++ = static_cast<uint8_t>(blue_of(v) - g);
    }
  }
}

void merge_planes(uint8_t* output, int width, int height) {
  uint8_t* p = output;
  for (size_t n = size_t(width) * size_t(height); n > 0; --n, p += 4) {
    const uint32_t g = p[kPlaneByte[0]];
    store_u32le(p, rgb((p[kPlaneByte[1]] + g) & 0xFF, g, (p[kPlaneByte[2]] + g) & 0xFF));
  }
}

void put_header(quarlin_destination* dst, const dpcm_header& h) {
  uint8_t* w = claim(dst, 4);
  w[0] = h.layout;
  w[1] = h.rice;
  w[2] = h.predictor;
  w[3] = h.tolerance;
  commit(dst, w + 4);
}

[[noreturn]] void reject_header(quarlin_ctx* ctx, const char* what, int value) {
  report("error: dpcm %s not supported: %d", what, value);
  abort_with(ctx, QUARLIN_ILLEGAL_DATA);
}

dpcm_header read_header(quarlin_ctx* ctx) {
  const uint8_t* p = take(ctx->source, 4);
  const dpcm_header h{p[0], p[1], p[2], p[3]};
  if (h.layout != kLayoutPlanar) reject_header(ctx, "layout", h.layout);
  return h;
}

int read_qbits(quarlin_ctx* ctx) {
  const int qbits = read_u8(ctx->source);
  if (qbits < 1 || qbits > kMaxCodeBits) reject_header(ctx, "residual escape width", qbits);
  return qbits;
}

// ---- "DPCM" ----

int encode_dpcm(quarlin_ctx* ctx, const uint8_t* pixels, int width, int height,
                int bytes_per_line) {
  thread_local scratch_buffer scratch;
  quarlin_destination* dst = ctx->destination;
  put_header(dst, kDpcmHeader);
  const size_t plane_size = size_t(width) * size_t(height);
  uint8_t* planes = scratch.get(ctx, kPlanes * plane_size);
  split_planes(pixels, row_stride(bytes_per_line, 4), width, height, planes);
  put_u8(dst, kResidualQbits);
  bit_writer bits(dst);
  for (int p = 0; p < kPlanes; ++p)
    encode_plane<false>(bits, median_predictor<1>{}, planes + p * plane_size, p, width, height, 0,
                        nullptr);
  bits.finish();
  dst->flush_output(dst);
  return QUARLIN_OK;
}

int decode_dpcm(quarlin_ctx* ctx, uint8_t* output, int width, int height) {
  const dpcm_header h = read_header(ctx);
  const int qbits = read_qbits(ctx);
  if (h.predictor == kLeftPredictorSelector && h.rice > kMaxCodeBits)
    reject_header(ctx, "rice parameter", h.rice);
  bit_reader bits(ctx, ctx->source);
  for (int p = 0; p < kPlanes; ++p) {
    uint8_t* plane = output + kPlaneByte[p];
    if (h.predictor == kLeftPredictorSelector)
      decode_plane(bits, left_predictor{h.rice}, plane, width, height, 0, qbits);
    else
      decode_plane(bits, median_predictor<4>{}, plane, width, height, 0, qbits);
  }
  bits.finish();
  merge_planes(output, width, height);
  return QUARLIN_OK;
}

// ---- "DPCM difference" and "DPCM Near Lossless" ----

// difference_mean of plane 0: entry v is the median of the current green over the pixels
// whose previous green is v (the smallest m at which the count of those with current value
// <= m reaches half their number, rounded down), 0 where no pixel had v.
void build_difference_table(const uint8_t* current_green, const uint8_t* previous,
                            size_t previous_stride, int width, int height, uint8_t* table) {
  thread_local uint32_t histogram[256][256];  // [previous][current], zero between calls
  uint32_t count[256] = {};
  for (int y = 0; y < height; ++y) {
    const uint8_t* before = previous + size_t(y) * previous_stride;
    const uint8_t* now = current_green + size_t(y) * size_t(width);
    for (int x = 0; x < width; ++x) {
      const uint32_t v = green_of(load_u32le(before + 4 * x));
      ++histogram[v][now[x]];
      ++count[v];
    }
  }
  for (int v = 0; v < 256; ++v) {
    table[v] = 0;
    if (count[v] == 0) continue;
    const uint32_t half = count[v] / 2;
    uint32_t seen = 0;
    int m = 0;
    for (; m < 255; ++m) {
      seen += histogram[v][m];
      if (seen >= half) break;
    }
    table[v] = static_cast<uint8_t>(m);
    std::fill(histogram[v], histogram[v] + 256, 0u);
  }
}

template <bool Tolerant>
int encode_difference(quarlin_ctx* ctx, const uint8_t* pixels, const uint8_t* previous, int width,
                      int height, int bytes_per_line, int previous_bytes_per_line) {
  thread_local scratch_buffer scratch;
  const dpcm_header& header = Tolerant ? kNearLosslessHeader : kDifferenceHeader;
  const int tolerance = header.tolerance;
  quarlin_destination* dst = ctx->destination;
  put_header(dst, header);

  const size_t plane_size = size_t(width) * size_t(height);
  uint8_t* planes = scratch.get(ctx, (kPlanes + (Tolerant ? 1 : 0)) * plane_size);
  split_planes(pixels, row_stride(bytes_per_line, 4), width, height, planes);
  const size_t previous_stride = row_stride(previous_bytes_per_line, 4);

  uint8_t table[256];
  build_difference_table(planes, previous, previous_stride, width, height, table);
  commit(dst, std::copy(table, table + 256, claim(dst, 256)));
  put_u8(dst, kResidualQbits);

  wrap_guard guard{planes, planes + kPlanes * plane_size, plane_size, width, tolerance};
  if constexpr (Tolerant) std::copy(planes, planes + plane_size, guard.decoded_green);

  bit_writer bits(dst);
  encode_plane<Tolerant>(bits,
                         table_predictor{table, table_direction(table), previous, previous_stride},
                         planes, 0, width, height, tolerance, &guard);
  for (int p = 1; p < kPlanes; ++p)
    encode_plane<Tolerant>(bits, left_predictor{4}, planes + p * plane_size, p, width, height,
                           tolerance, &guard);
  bits.finish();
  dst->flush_output(dst);
  return QUARLIN_OK;
}

template <bool Tolerant>
int decode_difference(quarlin_ctx* ctx, const uint8_t* previous, uint8_t* output, int width,
                      int height, int previous_bytes_per_line) {
  const dpcm_header h = read_header(ctx);
  const int tolerance = Tolerant ? h.tolerance : 0;
  uint8_t table[256];
  std::copy_n(take(ctx->source, 256), 256, table);
  const int qbits = read_qbits(ctx);
  bit_reader bits(ctx, ctx->source);
  decode_plane(bits,
               table_predictor{table, table_direction(table), previous,
                               row_stride(previous_bytes_per_line, 4)},
               output + kPlaneByte[0], width, height, tolerance, qbits);
  for (int p = 1; p < kPlanes; ++p)
    decode_plane(bits, left_predictor{4}, output + kPlaneByte[p], width, height, tolerance, qbits);
  bits.finish();
  merge_planes(output, width, height);
  return QUARLIN_OK;
}

// ---- "NoAlphachannel": red, green, blue bytes per pixel ----

int encode_no_alpha(quarlin_ctx* ctx, const uint8_t* pixels, int width, int height,
                    int bytes_per_line) {
  quarlin_destination* dst = ctx->destination;
  const int32_t row_bytes = 3 * width;
  if (dst->free_bytes < row_bytes) return QUARLIN_DESTINATION_TOO_SMALL;
  const size_t stride = row_stride(bytes_per_line, 4);
  for (int y = 0; y < height && width > 0; ++y) {
    const uint8_t* row = pixels + size_t(y) * stride;
    uint8_t* w = claim(dst, row_bytes);
    for (int x = 0; x < width; ++x, w += 3) {
      const uint32_t v = load_u32le(row + 4 * x);
      w[0] = static_cast<uint8_t>(red_of(v));
      w[1] = static_cast<uint8_t>(green_of(v));
      w[2] = static_cast<uint8_t>(blue_of(v));
    }
    commit(dst, w);
    if (dst->free_bytes < row_bytes) dst->flush_output(dst);
  }
  return QUARLIN_OK;
}

int decode_no_alpha(quarlin_ctx* ctx, uint8_t* output, int width, int height) {
  uint8_t* out = output;
  for (int y = 0; y < height && width > 0; ++y) {
    const uint8_t* p = take(ctx->source, 3 * width);
    for (int x = 0; x < width; ++x, p += 3, out += 4) store_u32le(out, rgb(p[0], p[1], p[2]));
  }
  return QUARLIN_OK;
}

}  // namespace

void register_dpcm(coder_tables* tables) {
  tables->encoders[kDpcmRow][kColumn32] = encode_dpcm;
  tables->decoders[kDpcmRow][kColumn32] = decode_dpcm;
  tables->encoders[kNoAlphachannelRow][kColumn32] = encode_no_alpha;
  tables->decoders[kNoAlphachannelRow][kColumn32] = decode_no_alpha;
  tables->difference_encoders[kDpcmDifferenceRow][kColumn32] = encode_difference<false>;
  tables->difference_decoders[kDpcmDifferenceRow][kColumn32] = decode_difference<false>;
  tables->difference_encoders[kNearLosslessRow][kColumn32] = encode_difference<true>;
  tables->difference_decoders[kNearLosslessRow][kColumn32] = decode_difference<true>;
}

}  // namespace quarlin
