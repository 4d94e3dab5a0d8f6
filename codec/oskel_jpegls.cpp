// "Oskel JPEG-LS" decoder: 32 x 32 tiles, each either coded as JPEG-LS scans without markers
// (ITU-T T.87, 8-bit samples, parameters from the stream) or a reference to a tile decoded by
// an earlier stream and kept in the context's tile slot store.
#include <algorithm>
#include <iterator>
#include <cstdlib>
#include <cstring>

#include "jpegls.h"
#include "oskel_tiles.h"
#include "tile_store.h"

namespace quarlin {
namespace {

constexpr int maxval = 255;
constexpr int limit = 32;
constexpr int regular_contexts = 365;
constexpr int tile_samples = oskel_tile * oskel_tile;
constexpr size_t grey_tile_bytes = tile_samples;
constexpr size_t colour_tile_bytes = 4 * tile_samples;

constexpr uint8_t J[32] = {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,  2,  3,  3,  3,  3,
                           4, 4, 5, 5, 6, 6, 7, 7, 8, 9, 10, 11, 12, 13, 14, 15};

struct jls_parameters {
  int near;
  int range;
  int qbpp;
  int reset;
  int initial_a;
  int8_t quantised[2 * maxval + 1];  // by gradient + 255

  jls_parameters(int near_, int t1, int t2, int t3, int reset_) : near(near_), reset(reset_) {
    range = (maxval + 2 * near) / (2 * near + 1) + 1;
    qbpp = 0;
    while ((1 << qbpp) < range) ++qbpp;
    initial_a = std::max(2, (range + 32) / 64);
    for (int d = -maxval; d <= maxval; ++d) {
      int q;
      if (d <= -t3)
        q = -4;
      else if (d <= -t2)
        q = -3;
      else if (d <= -t1)
        q = -2;
      else if (d < -near)
        q = -1;
      else if (d <= near)
        q = 0;
      else if (d < t1)
        q = 1;
      else if (d < t2)
        q = 2;
      else if (d < t3)
        q = 3;
      else
        q = 4;
      quantised[d + maxval] = static_cast<int8_t>(q);
    }
  }
};

// Bits most significant first; a byte after 0xFF carries 7 bits (its top bit is a stuffed 0).
// Bytes are taken from the source only when their bits are needed, so the bits held are
// always the rest of the last byte taken.
class stuffed_reader {
 public:
  explicit stuffed_reader(quarlin_source* src) : src_(src) {}

  uint32_t get(int n) {
    while (held_ < n) take();
    held_ -= n;
    return static_cast<uint32_t>(bits_ >> held_) & ((uint32_t(1) << n) - 1);
  }

  // Zero bits before the next 1 bit (which is consumed); at most most_zeros of them.
  int zeros(int most_zeros) {
    int count = 0;
    for (;;) {
      if (held_ == 0) take();
      const uint32_t rest = static_cast<uint32_t>(bits_) & ((uint32_t(1) << held_) - 1);
      if (rest == 0) {
        count += held_;
        held_ = 0;
        if (count > most_zeros) corrupt();
        continue;
      }
      const int top = 31 - __builtin_clz(rest);
      count += held_ - 1 - top;
      held_ = top;
      if (count > most_zeros) corrupt();
      return count;
    }
  }

  // To the next byte boundary; a stuffed bit that follows a final 0xFF has a byte of its own.
  void align() {
    held_ = 0;
    bits_ = 0;
    if (after_ff_) read_u8(src_);
    after_ff_ = false;
  }

  [[noreturn]] void corrupt() {
    report("error: corrupt JPEG-LS scan");
    abort_with(src_->ctx, QUARLIN_ILLEGAL_DATA);
  }

 private:
  void take() {
    const uint8_t b = read_u8(src_);
    if (after_ff_) {
      bits_ = (bits_ << 7) | (b & 0x7F);
      held_ += 7;
    } else {
      bits_ = (bits_ << 8) | b;
      held_ += 8;
    }
    after_ff_ = b == 0xFF;
  }

  quarlin_source* src_;
  uint64_t bits_ = 0;
  int held_ = 0;
  bool after_ff_ = false;
};

// Context state of one scan; T.87 resets it at the start of each component.
struct jls_state {
  int A[regular_contexts + 2];
  int N[regular_contexts + 2];
  int B[regular_contexts];
  int C[regular_contexts];
  int Nn[2];
  int run_index = 0;

  explicit jls_state(const jls_parameters& p) {
    std::fill(std::begin(A), std::end(A), p.initial_a);
    std::fill(std::begin(N), std::end(N), 1);
    std::fill(std::begin(B), std::end(B), 0);
    std::fill(std::begin(C), std::end(C), 0);
    Nn[0] = Nn[1] = 0;
  }
};

class scan_decoder {
 public:
  scan_decoder(const jls_parameters& p, stuffed_reader& in) : p_(p), in_(in), st_(p) {}

  // One component: 32 lines of 32 samples, the line above the first all zero.
  void decode(uint8_t out[tile_samples]) {
    // Index 0 is the sample left of the line, index 33 the one right of it.
    int lines[2][oskel_tile + 2] = {};
    int* prev = lines[0];
    int* cur = lines[1];
    for (int y = 0; y < oskel_tile; ++y) {
      cur[0] = prev[1];
      prev[oskel_tile + 1] = prev[oskel_tile];
      int x = 0;
      while (x < oskel_tile) {
        const int i = x + 1;
        const int Ra = cur[i - 1], Rb = prev[i], Rc = prev[i - 1], Rd = prev[i + 1];
        const int D1 = Rd - Rb, D2 = Rb - Rc, D3 = Rc - Ra;
        if (std::abs(D1) <= p_.near && std::abs(D2) <= p_.near && std::abs(D3) <= p_.near) {
          x += run(cur, prev, x, Ra);
        } else {
          cur[i] = regular(Ra, Rb, Rc, D1, D2, D3);
          ++x;
        }
      }
      for (int x2 = 0; x2 < oskel_tile; ++x2)
        out[y * oskel_tile + x2] = static_cast<uint8_t>(cur[x2 + 1]);
      std::swap(prev, cur);
    }
  }

 private:
  // Limited-length Golomb code; a value beyond what an error of this range can map to is
  // refused, which also keeps the context sums bounded.
  int value(int k, int code_limit) {
    const int escape = code_limit - p_.qbpp - 1;
    const int z = in_.zeros(escape);
    const int v = z >= escape ? int(in_.get(p_.qbpp)) + 1 : (z << k) + int(in_.get(k));
    if (v > 2 * p_.range + 2) in_.corrupt();
    return v;
  }

  int regular(int Ra, int Rb, int Rc, int D1, int D2, int D3) {
    int q1 = p_.quantised[D1 + maxval], q2 = p_.quantised[D2 + maxval],
        q3 = p_.quantised[D3 + maxval];
    int sign = 1;
    if (q1 < 0 || (q1 == 0 && (q2 < 0 || (q2 == 0 && q3 < 0)))) {
      sign = -1;
      q1 = -q1;
      q2 = -q2;
      q3 = -q3;
    }
    const int Q = 81 * q1 + 9 * q2 + q3;

    const int lo = std::min(Ra, Rb), hi = std::max(Ra, Rb);
    int Px = Rc >= hi ? lo : Rc <= lo ? hi : Ra + Rb - Rc;
    Px = std::clamp(Px + sign * st_.C[Q], 0, maxval);

    int k = 0;
    while ((st_.N[Q] << k) < st_.A[Q]) ++k;
    const int m = value(k, limit);
    int error = (m & 1) ? -((m + 1) >> 1) : m >> 1;
    if (p_.near == 0 && k == 0 && 2 * st_.B[Q] <= -st_.N[Q]) error = -error - 1;

    update(Q, error);

    error *= 2 * p_.near + 1;
    if (sign < 0) error = -error;
    int Rx = Px + error;
    const int wrap = p_.range * (2 * p_.near + 1);
    if (Rx < -p_.near)
      Rx += wrap;
    else if (Rx > maxval + p_.near)
      Rx -= wrap;
    return std::clamp(Rx, 0, maxval);
  }

  void update(int Q, int error) {
    int& A = st_.A[Q];
    int& B = st_.B[Q];
    int& C = st_.C[Q];
    int& N = st_.N[Q];
    A += std::abs(error);
    B += error * (2 * p_.near + 1);
    if (N == p_.reset) {
      A >>= 1;
      B = B >= 0 ? B >> 1 : -((1 - B) >> 1);
      N >>= 1;
    }
    ++N;
    if (B <= -N) {
      B += N;
      if (C > -128) --C;
      if (B <= -N) B = -N + 1;
    } else if (B > 0) {
      B -= N;
      if (C < 127) ++C;
      if (B > 0) B = 0;
    }
  }

  // Run starting at column x; returns the samples it covered, interruption included.
  int run(int* cur, const int* prev, int x, int Ra) {
    const int left = oskel_tile - x;
    int length = 0;
    while (length < left && in_.get(1)) {
      const int segment = 1 << J[st_.run_index];
      const int count = std::min(segment, left - length);
      length += count;
      if (count == segment && st_.run_index < 31) ++st_.run_index;
    }
    if (length < left && J[st_.run_index] > 0) length += int(in_.get(J[st_.run_index]));
    if (length > left) in_.corrupt();
    for (int n = 0; n < length; ++n) cur[x + 1 + n] = Ra;
    if (length == left) return length;

    const int i = x + length + 1;
    const int Rb = prev[i];
    const int type = std::abs(Ra - Rb) <= p_.near ? 1 : 0;
    const int Q = regular_contexts + type;
    const int temp = st_.A[Q] + (type ? st_.N[Q] >> 1 : 0);
    int k = 0;
    while ((st_.N[Q] << k) < temp) ++k;
    const int m = value(k, limit - J[st_.run_index] - 1);
    const int t = m + type;
    const int map = t & 1;
    const int magnitude = (t + map) / 2;
    int error = ((k != 0 || 2 * st_.Nn[type] >= st_.N[Q]) == (map != 0)) ? -magnitude : magnitude;

    if (error < 0) ++st_.Nn[type];
    st_.A[Q] += (m + 1 - type) >> 1;
    if (st_.N[Q] == p_.reset) {
      st_.A[Q] >>= 1;
      st_.N[Q] >>= 1;
      st_.Nn[type] >>= 1;
    }
    ++st_.N[Q];

    const int Px = type ? Ra : Rb;
    if (!type && Ra > Rb) error = -error;
    // The format reconstructs an interruption sample modulo RANGE alone (T.87 for NEAR 0).
    cur[i] = ((Px + error) % p_.range + p_.range) % p_.range;
    if (st_.run_index > 0) --st_.run_index;
    return length + 1;
  }

  const jls_parameters& p_;
  stuffed_reader& in_;
  jls_state st_;
};

void draw_outline(uint8_t* output, int width, const oskel_tile_area& a, const uint8_t colour[3]) {
  auto paint = [&](int i, int j) {
    uint8_t* px = oskel_pixel(output, width, a, i, j);
    px[0] = colour[0];
    px[1] = colour[1];
    px[2] = colour[2];
    px[3] = 0;
  };
  for (int j = 0; j < a.width; ++j) {
    paint(0, j);
    paint(a.height - 1, j);
  }
  for (int i = 0; i < a.height; ++i) {
    paint(i, 0);
    paint(i, a.width - 1);
  }
}

// Writes a tile of components (grey: one byte per pixel; colour: c0, c1, c2 and a spare byte
// per pixel) into the output, as far as the tile lies inside the image.
void write_tile(uint8_t* output, int width, const oskel_tile_area& a, const uint8_t* tile,
                bool colour, bool colour_mode_1) {
  for (int i = 0; i < a.height; ++i) {
    for (int j = 0; j < a.width; ++j) {
      uint8_t* px = oskel_pixel(output, width, a, i, j);
      if (!colour) {
        const uint8_t g = tile[i * oskel_tile + j];
        px[0] = px[1] = px[2] = g;
      } else {
        const uint8_t* c = tile + 4 * (i * oskel_tile + j);
        if (colour_mode_1) {
          px[0] = static_cast<uint8_t>(c[1] + c[0]);
          px[1] = c[0];
          px[2] = static_cast<uint8_t>(c[2] + c[0]);
        } else {
          px[0] = c[2];
          px[1] = c[1];
          px[2] = c[0];
        }
      }
      px[3] = 0;
    }
  }
}

}  // namespace

int oskel_jpegls_decode(quarlin_ctx* ctx, uint8_t* output, int width, int height) {
  quarlin_source* src = ctx->source;
  need(src, 6);
  const uint8_t colour_mode = read_u8(src);
  const int near = read_u8(src);
  const int t1 = read_u8(src), t2 = read_u8(src), t3 = read_u8(src);
  const int reset = read_u8(src);
  const jls_parameters params(near, t1, t2, t3, reset);
  const bool outline = std::getenv("QUARLIN_OSKEL_OUTLINE") != nullptr;
  static const uint8_t stored_outline[3] = {0x00, 0x66, 0x33};
  static const uint8_t decoded_outline[3] = {0x00, 0x00, 0x66};

  uint8_t tile[colour_tile_bytes];
  uint8_t component[tile_samples];
  for_each_oskel_tile(width, height, [&](const oskel_tile_area& a) {
    need(src, 3);
    const uint32_t index = read_u16le(src);
    const uint8_t flags = read_u8(src);
    if (flags & 0x80) {
      size_t size = 0;
      const uint8_t* stored = tile_store_get(ctx->tile_store, index, &size);
      if (!stored || (size != grey_tile_bytes && size != colour_tile_bytes)) {
        report("error: got bogus tile index: %d", int(index));
        return;
      }
      write_tile(output, width, a, stored, size == colour_tile_bytes, colour_mode == 1);
      if (outline) draw_outline(output, width, a, stored_outline);
      return;
    }
    const bool colour = (flags & 0x20) != 0;
    stuffed_reader in(src);
    for (int c = 0; c < (colour ? 3 : 1); ++c) {
      scan_decoder(params, in).decode(colour ? component : tile);
      in.align();
      if (colour)
        for (int s = 0; s < tile_samples; ++s) tile[4 * s + c] = component[s];
    }
    if (colour)
      for (int s = 0; s < tile_samples; ++s) tile[4 * s + 3] = 0;
    tile_store_put(ctx->tile_store, index, tile, colour ? colour_tile_bytes : grey_tile_bytes);
    write_tile(output, width, a, tile, colour, colour_mode == 1);
    if (outline) draw_outline(output, width, a, decoded_outline);
  });
  return QUARLIN_OK;
}

}  // namespace quarlin
