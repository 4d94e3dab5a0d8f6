// "LOCO" and "LOCO difference": the library's own LOCO-I bitstream for 32-bit pixels. The
// pixels become three planes (G, R-G, B-G), each coded completely with a median predictor,
// 729 gradient contexts, limited Golomb codes and a run mode, bits least significant first.
// "LOCO difference" predicts from the previous frame through one 256-entry table per plane.
#include <algorithm>
#include <iterator>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "bit_io.h"
#include "jpegls.h"

namespace quarlin {
namespace {

constexpr uint8_t loco_format = 1;
constexpr int contexts = 729;
constexpr int reset_count = 64;
constexpr int golomb_limit_zeros = 22;  // limit 32 with a 9-bit escape
constexpr int table_bytes = 3 * 256;

constexpr uint8_t J[32] = {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,  2,  3,  3,  3,  3,
                           4, 4, 5, 5, 6, 6, 7, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// Gradient quantiser (T1 = 3, T2 = 7, T3 = 21, no NEAR), indexed by difference + 255.
struct gradient_table {
  int8_t q[511];
  constexpr gradient_table() : q() {
    for (int d = -255; d <= 255; ++d) {
      const int a = d < 0 ? -d : d;
      const int v = a == 0 ? 0 : a <= 2 ? 1 : a <= 6 ? 2 : a <= 20 ? 3 : 4;
      q[d + 255] = static_cast<int8_t>(d < 0 ? -v : v);
    }
  }
};
constexpr gradient_table gradients;

// Coder state of one codec call. The format resets it at the start of every call, so it lives
// on the caller's stack rather than in process-wide variables.
struct loco_state {
  int A[contexts];
  int N[contexts];
  int run_A[2];  // run interruption: [0] "equal", [1] "different"
  int run_N[2];
  int run_index = 0;
  int column0_memory = 0;
  loco_state() {
    std::fill(std::begin(A), std::end(A), 4);
    std::fill(std::begin(N), std::end(N), 1);
    run_A[0] = run_A[1] = 4;
    run_N[0] = run_N[1] = 1;
  }
};

inline int context_of(int Ra, int Rb, int Rc, int Rd) {
  const int q1 = gradients.q[Rd - Rb + 255];
  const int q2 = gradients.q[Rb - Rc + 255];
  const int q3 = gradients.q[Rc - Ra + 255];
  const int m = 81 * q1 + 9 * q2 + q3;
  return (q1 | q2 | q3) < 0 ? 364 - m : 364 + m;
}

inline int median(int Ra, int Rb, int Rc) {
  const int lo = std::min(Ra, Rb);
  const int hi = std::max(Ra, Rb);
  if (Rc >= hi) return lo;
  if (Rc <= lo) return hi;
  return Ra + Rb - Rc;
}

inline int golomb_k(int A, int N) {
  int k = 0;
  while ((N << k) < A) ++k;
  return k;
}

inline void update(int& A, int& N, int error) {
  A += error < 0 ? -error : error;
  if (N == reset_count) {
    A >>= 1;
    N = reset_count / 2;
  }
  ++N;
}

inline void put_error(lsb_writer& out, int error, int k) {
  const uint32_t u = error >= 0 ? uint32_t(2 * error) : uint32_t(-2 * error - 1);
  const uint32_t q = u >> k;
  if (q < golomb_limit_zeros)
    out.put((uint64_t(1) << q) | (uint64_t(u & ((1u << k) - 1)) << (q + 1)), q + 1 + k);
  else
    out.put((uint64_t(1) << golomb_limit_zeros) | (uint64_t(u - 1) << (golomb_limit_zeros + 1)),
            golomb_limit_zeros + 10);
}

inline int get_error(lsb_reader& in, int k) {
  const uint64_t w = in.peek();
  const int zeros = __builtin_ctzll(w | (uint64_t(1) << golomb_limit_zeros));
  uint32_t u;
  if (zeros < golomb_limit_zeros) {
    u = (uint32_t(zeros) << k) | (uint32_t(w >> (zeros + 1)) & ((1u << k) - 1));
    in.skip(unsigned(zeros + 1 + k));
  } else {
    u = (uint32_t(w >> (golomb_limit_zeros + 1)) & 511) + 1;
    in.skip(golomb_limit_zeros + 10);
  }
  return (u & 1) ? -int((u + 1) >> 1) : int(u >> 1);
}

// Where a plane's samples are predicted from: the neighbours alone ("LOCO"), or the previous
// frame through the plane's table ("LOCO difference").
struct plain_prediction {
  bool plain(size_t) const { return true; }
  int predict(size_t) const { return 0; }
};

struct table_prediction {
  const uint8_t* previous;  // previous-frame samples, already shifted for this plane
  const uint8_t* table;
  int plain_value;  // previous sample that falls back to the neighbours: 0 or 255
  bool plain(size_t i) const { return previous[i] == plain_value; }
  int predict(size_t i) const { return table[previous[i]]; }
};

// Neighbours of sample c of a row; prev is the row above (all zero above the first row).
struct neighbours {
  int Ra, Rb, Rc, Rd;
};

inline neighbours neighbours_at(const uint8_t* cur, const uint8_t* prev, int c, int width,
                                loco_state& st) {
  if (c == 0) {
    const int Rb = prev[0];
    const neighbours n{Rb, Rb, st.column0_memory, 0};
    st.column0_memory = Rb;
    return n;
  }
  return {cur[c - 1], prev[c], prev[c - 1], prev[c + (c + 1 < width ? 1 : 0)]};
}

template <class Prediction>
void encode_plane(const uint8_t* plane, const uint8_t* zero_row, int width, int height,
                  const Prediction& pred, loco_state& st, lsb_writer& out) {
  for (int row = 0; row < height; ++row) {
    const size_t row_start = size_t(row) * size_t(width);
    const uint8_t* cur = plane + row_start;
    const uint8_t* prev = row ? cur - width : zero_row;
    int c = 0;
    while (c < width) {
      const neighbours n = neighbours_at(cur, prev, c, width, st);
      const bool plain = pred.plain(row_start + size_t(c));
      if (n.Ra == n.Rb && n.Rb == n.Rc && n.Rc == n.Rd) {
        const int value = plain ? n.Ra : pred.predict(row_start + size_t(c));
        int run = 0;
        while (c + run < width && cur[c + run] == value) ++run;
        int rest = run;
        while (rest >= (1 << J[st.run_index])) {
          out.put(1, 1);
          rest -= 1 << J[st.run_index];
          if (st.run_index < 31) ++st.run_index;
        }
        if (c + run == width) {
          out.put(1, 1);  // end of row, whether or not a remainder is left
          break;
        }
        out.put(0, 1);
        out.put(uint64_t(rest), J[st.run_index]);
        if (st.run_index > 0) --st.run_index;
        const int y = cur[c + run];
        const int Rb = prev[c + run];
        const int which = Rb == value ? 0 : 1;
        const int error = y - Rb;
        put_error(out, error, golomb_k(st.run_A[which], st.run_N[which]));
        update(st.run_A[which], st.run_N[which], error);
        c += run + 1;
        continue;
      }
      const int ctx = context_of(n.Ra, n.Rb, n.Rc, n.Rd);
      const int P = plain ? median(n.Ra, n.Rb, n.Rc) : pred.predict(row_start + size_t(c));
      const int error = cur[c] - P;
      put_error(out, error, golomb_k(st.A[ctx], st.N[ctx]));
      update(st.A[ctx], st.N[ctx], error);
      ++c;
    }
  }
}

// A decoded sample outside 0..255 cannot come from the encoder; refusing it also keeps the
// context sums bounded.
inline uint8_t checked_sample(quarlin_source* src, int value) {
  if (static_cast<unsigned>(value) > 255) {
    report("error: LOCO sample out of range");
    abort_with(src->ctx, QUARLIN_ILLEGAL_DATA);
  }
  return static_cast<uint8_t>(value);
}

template <class Prediction>
void decode_plane(quarlin_source* src, uint8_t* plane, const uint8_t* zero_row, int width,
                  int height, const Prediction& pred, loco_state& st, lsb_reader& in) {
  for (int row = 0; row < height; ++row) {
    const size_t row_start = size_t(row) * size_t(width);
    uint8_t* cur = plane + row_start;
    const uint8_t* prev = row ? cur - width : zero_row;
    int c = 0;
    while (c < width) {
      const neighbours n = neighbours_at(cur, prev, c, width, st);
      const bool plain = pred.plain(row_start + size_t(c));
      if (n.Ra == n.Rb && n.Rb == n.Rc && n.Rc == n.Rd) [[unlikely]] {
        const int value = plain ? n.Ra : pred.predict(row_start + size_t(c));
        const int left = width - c;
        int run = 0;
        bool to_row_end = false;
        // The bit after the full segments is read before deciding: a 1 that does not fit
        // another segment is the end-of-row bit, also when the segments fill the row exactly.
        for (;;) {
          const uint64_t bit = in.peek() & 1;
          in.skip(1);
          if (!bit) break;
          const int segment = 1 << J[st.run_index];
          if (run + segment > left) {
            to_row_end = true;
            break;
          }
          run += segment;
          if (st.run_index < 31) ++st.run_index;
        }
        if (to_row_end) {
          std::fill(cur + c, cur + width, static_cast<uint8_t>(value));
          break;
        }
        const unsigned bits = J[st.run_index];
        if (bits) {
          run += int(in.peek() & ((1u << bits) - 1));
          in.skip(bits);
        }
        if (st.run_index > 0) --st.run_index;
        if (run >= left) {
          report("error: LOCO run passes the end of the row");
          abort_with(src->ctx, QUARLIN_ILLEGAL_DATA);
        }
        std::fill(cur + c, cur + c + run, static_cast<uint8_t>(value));
        const int Rb = prev[c + run];
        const int which = Rb == value ? 0 : 1;
        const int error = get_error(in, golomb_k(st.run_A[which], st.run_N[which]));
        cur[c + run] = checked_sample(src, Rb + error);
        update(st.run_A[which], st.run_N[which], error);
        c += run + 1;
        continue;
      }
      const int ctx = context_of(n.Ra, n.Rb, n.Rc, n.Rd);
      const int P = plain ? median(n.Ra, n.Rb, n.Rc) : pred.predict(row_start + size_t(c));
      const int error = get_error(in, golomb_k(st.A[ctx], st.N[ctx]));
      cur[c] = checked_sample(src, P + error);
      update(st.A[ctx], st.N[ctx], error);
      ++c;
    }
  }
}

// ---- planes ----

// Three planes one after another, plus two zero samples: the difference predictor reads plane
// k shifted by k samples, which reaches two samples past the last plane.
struct planes {
  std::unique_ptr<uint8_t[]> data;
  size_t plane_size = 0;
  bool allocate(int width, int height) {
    plane_size = size_t(width) * size_t(height);
    data.reset(new (std::nothrow) uint8_t[3 * plane_size + 2]);
    if (!data) return false;
    std::memset(data.get() + 3 * plane_size, 0, 2);
    return true;
  }
  uint8_t* plane(int k) { return data.get() + size_t(k) * plane_size; }
};

void to_planes(const uint8_t* pixels, int width, int height, int bytes_per_line, uint8_t* p0,
               uint8_t* p1, uint8_t* p2) {
  const size_t stride = size_t(bytes_per_line) & ~size_t(3);
  for (int row = 0; row < height; ++row) {
    const uint8_t* px = pixels + size_t(row) * stride;
    const size_t o = size_t(row) * size_t(width);
    for (int c = 0; c < width; ++c, px += 4) {
      p0[o + c] = px[1];
      p1[o + c] = static_cast<uint8_t>(px[2] - px[1]);
      p2[o + c] = static_cast<uint8_t>(px[0] - px[1]);
    }
  }
}

// Sixteen pixels at a time where SSE2 is there: the byte-wise loop cost as much as a third of
// decoding a smooth image.
void from_planes(const uint8_t* __restrict p0, const uint8_t* __restrict p1,
                 const uint8_t* __restrict p2, size_t samples, uint8_t* __restrict out) {
  size_t i = 0;
#if defined(__SSE2__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= samples; i += 16) {
    const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p0 + i));
    const __m128i r = _mm_add_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p1 + i)), g);
    const __m128i b = _mm_add_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p2 + i)), g);
    const __m128i bg_low = _mm_unpacklo_epi8(b, g), bg_high = _mm_unpackhi_epi8(b, g);
    const __m128i r0_low = _mm_unpacklo_epi8(r, zero), r0_high = _mm_unpackhi_epi8(r, zero);
    auto* o = reinterpret_cast<__m128i*>(out + 4 * i);
    _mm_storeu_si128(o, _mm_unpacklo_epi16(bg_low, r0_low));
    _mm_storeu_si128(o + 1, _mm_unpackhi_epi16(bg_low, r0_low));
    _mm_storeu_si128(o + 2, _mm_unpacklo_epi16(bg_high, r0_high));
    _mm_storeu_si128(o + 3, _mm_unpackhi_epi16(bg_high, r0_high));
  }
#endif
  for (; i < samples; ++i) {
    out[4 * i] = static_cast<uint8_t>(p2[i] + p0[i]);
    out[4 * i + 1] = p0[i];
    out[4 * i + 2] = static_cast<uint8_t>(p1[i] + p0[i]);
    out[4 * i + 3] = 0;
  }
}

// Table entry v: the lower median of the current samples at the positions where the previous
// frame holds v (0 when v occurs at most once).
void build_table(const uint8_t* current, const uint8_t* previous, size_t samples,
                 std::vector<uint32_t>& histogram, uint8_t table[256]) {
  std::fill(histogram.begin(), histogram.end(), 0u);
  for (size_t i = 0; i < samples; ++i) ++histogram[size_t(previous[i]) * 256 + current[i]];
  for (int v = 0; v < 256; ++v) {
    const uint32_t* h = &histogram[size_t(v) * 256];
    uint64_t total = 0;
    for (int i = 0; i < 256; ++i) total += h[i];
    const uint64_t half = total / 2;
    uint64_t cumulative = 0;
    int i = 0;
    for (; i < 255; ++i) {
      cumulative += h[i];
      if (cumulative >= half) break;
    }
    table[v] = static_cast<uint8_t>(i);
  }
}

table_prediction prediction_for(const uint8_t* table, const uint8_t* previous_shifted) {
  int above = 0, below = 0;
  for (int v = 0; v < 256; ++v) {
    above += table[v] > v;
    below += table[v] < v;
  }
  return {previous_shifted, table, above < below ? 255 : 0};
}

struct zero_row {
  std::unique_ptr<uint8_t[]> data;
  bool allocate(int width) {
    data.reset(new (std::nothrow) uint8_t[size_t(width) + 1]());
    return data != nullptr;
  }
};

int loco_encode_tile(quarlin_ctx* ctx, const uint8_t* pixels, const uint8_t* previous, int width,
                     int height, int bytes_per_line, int previous_bytes_per_line) {
  quarlin_destination* dst = ctx->destination;
  put_u8(dst, loco_format);
  planes cur, prev;
  zero_row zeros;
  if (!cur.allocate(width, height) || !zeros.allocate(width) ||
      (previous && !prev.allocate(width, height)))
    return QUARLIN_OUT_OF_MEMORY;
  to_planes(pixels, width, height, bytes_per_line, cur.plane(0), cur.plane(1), cur.plane(2));
  uint8_t tables[table_bytes];
  if (previous) {
    to_planes(previous, width, height, previous_bytes_per_line, prev.plane(0), prev.plane(1),
              prev.plane(2));
    std::vector<uint32_t> histogram;
    try {
      histogram.resize(256 * 256);
    } catch (const std::bad_alloc&) {
      return QUARLIN_OUT_OF_MEMORY;
    }
    for (int k = 0; k < 3; ++k)
      build_table(cur.plane(k), prev.plane(k), cur.plane_size, histogram, tables + 256 * k);
    write_bytes(dst, tables, table_bytes);
  }
  loco_state st;
  lsb_writer out(dst);
  for (int k = 0; k < 3; ++k) {
    if (previous)
      encode_plane(cur.plane(k), zeros.data.get(), width, height,
                   prediction_for(tables + 256 * k, prev.plane(0) + cur.plane_size * k + k), st,
                   out);
    else
      encode_plane(cur.plane(k), zeros.data.get(), width, height, plain_prediction{}, st, out);
  }
  out.finish();
  return QUARLIN_OK;
}

int loco_decode_tile(quarlin_ctx* ctx, const uint8_t* previous, uint8_t* output, int width,
                     int height, int previous_bytes_per_line) {
  quarlin_source* src = ctx->source;
  need(src, previous ? 1 + table_bytes : 1);
  const uint8_t format = read_u8(src);
  uint8_t tables[table_bytes];
  if (previous) read_bytes(src, tables, table_bytes);

  const size_t samples = size_t(width) * size_t(height);
  planes cur, prev;
  zero_row zeros;
  if (!zeros.allocate(width)) return QUARLIN_OUT_OF_MEMORY;
  // Any other format byte means untransformed planes: the output (and the previous frame's
  // memory) are taken as the three planes one after another.
  const bool transformed = format == loco_format;
  if ((transformed && !cur.allocate(width, height)) || (previous && !prev.allocate(width, height)))
    return QUARLIN_OUT_OF_MEMORY;
  uint8_t* planes_out = transformed ? cur.plane(0) : output;
  if (previous) {
    if (transformed) {
      to_planes(previous, width, height, previous_bytes_per_line, prev.plane(0), prev.plane(1),
                prev.plane(2));
    } else {
      // The previous frame's memory as it lies, as far as the frame reaches.
      const size_t frame = size_t(height - 1) * size_t(previous_bytes_per_line) + 4 * size_t(width);
      std::memcpy(prev.plane(0), previous, std::min(frame, 3 * samples + 2));
    }
  }
  const uint8_t* planes_previous = prev.data.get();
  loco_state st;
  lsb_reader in(src);
  for (int k = 0; k < 3; ++k) {
    uint8_t* plane = planes_out + samples * k;
    if (previous)
      decode_plane(src, plane, zeros.data.get(), width, height,
                   prediction_for(tables + 256 * k, planes_previous + samples * k + k), st, in);
    else
      decode_plane(src, plane, zeros.data.get(), width, height, plain_prediction{}, st, in);
  }
  in.finish();
  if (transformed) from_planes(cur.plane(0), cur.plane(1), cur.plane(2), samples, output);
  return QUARLIN_OK;
}

int loco_encode(quarlin_ctx* ctx, const uint8_t* pixels, int width, int height,
                int bytes_per_line) {
  return loco_encode_tile(ctx, pixels, nullptr, width, height, bytes_per_line, 0);
}

int loco_difference_encode(quarlin_ctx* ctx, const uint8_t* pixels, const uint8_t* previous,
                           int width, int height, int bytes_per_line, int previous_bytes_per_line) {
  if (!previous) return QUARLIN_NO_PREVIOUS_FRAME;
  return loco_encode_tile(ctx, pixels, previous, width, height, bytes_per_line,
                          previous_bytes_per_line);
}

int loco_decode(quarlin_ctx* ctx, uint8_t* output, int width, int height) {
  return loco_decode_tile(ctx, nullptr, output, width, height, 0);
}

int loco_difference_decode(quarlin_ctx* ctx, const uint8_t* previous, uint8_t* output, int width,
                           int height, int previous_bytes_per_line) {
  if (!previous) return QUARLIN_NO_PREVIOUS_FRAME;
  return loco_decode_tile(ctx, previous, output, width, height, previous_bytes_per_line);
}

}  // namespace

void register_jpegls(coder_tables* tables) {
  const int c32 = column_for_bpp(32);
  tables->encoders[8][c32] = loco_encode;
  tables->decoders[8][c32] = loco_decode;
  tables->difference_encoders[11][c32] = loco_difference_encode;
  tables->difference_decoders[11][c32] = loco_difference_decode;
  tables->decoders[oskel_jpegls_row][c32] = oskel_jpegls_decode;
  // Row 24, "JPEG-LS", has a name only: its empty entries answer "unknown codec".
}

}  // namespace quarlin
