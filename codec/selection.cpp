// Encoder-side codec selection: for each image, the codec and entropy back-end whose encode,
// transfer and decode, overlapped in pieces of 65536 pixels, should end soonest. The speeds are
// the reference figures scaled by what the two machines measured; the client's decode factor
// comes from its capability report.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>

#include "quarlin_internal.h"
#include "quarlin_select.h"

// Per-context selection state: row speeds scaled by the two machine factors, entropy speeds by
// wrapper slot, ratios copied from the reference table, the enabled mask, the two quality-ordered
// lossy lists and three stored values handed back unchanged by quarlin_encoder_stored_value.
struct quarlin_encoder_tables {
  double encode[QUARLIN_ROWS];
  double decode[QUARLIN_ROWS];
  double entropy_encode[4];
  double entropy_decode[4];
  float ratio[QUARLIN_ROWS][4];
  // Codec bits 0..24 survive only when requested and encodable at bpp; the entropy bits are kept
  // exactly as requested.
  uint32_t enabled;
  int bpp;
  uint32_t lossy[2][QUARLIN_LOSSY_CODECS];
  int lossy_count;
  int64_t stored[3];
};

namespace quarlin {
namespace {

constexpr uint32_t lossy_codecs[QUARLIN_LOSSY_CODECS] = {
    0x1, 0x2, 0x8, 0x40, 0x2000, 0x4000, 0x8000, 0x80000, 0x100000, 0x200000};
// Lossless candidates after "Raw", in the order they are weighed.
constexpr uint32_t lossless_candidates[] = {0x20, 0x4, 0x20000, 0x10, 0x80, 0x400000};
constexpr uint32_t never_offered = 0x100 | 0x800;  // the two DPCM difference codecs
constexpr uint32_t grey_jpeg = 0x10000;
constexpr uint32_t oskel_probe = 0x80000;
// Costs below are in seconds, since pixel counts are divided by pixels-per-second speeds.
constexpr double piece = 65536.0;  // pixels per overlapped piece of encode, send and decode
// A combination with an entropy back-end must beat the best cost so far by more than this many
// seconds to replace it.
constexpr double combination_margin = 0.005;

// A null context and a context without tables look the same, so every query below returns its
// failure value for both.
const quarlin_encoder_tables* tables_of(const quarlin_ctx* ctx) {
  return ctx ? ctx->encoder_tables : nullptr;
}

// Truncated to a whole number of pixels per second; never below 1, so that no speed divides
// by zero (a factor of 0, a negative or a non-number factor gives 1).
double scaled(double reference_speed, double factor) {
  // For example 1500000 * 0.8 gives 1200000, while 0.5 * 1.9 truncates to 0 and becomes 1.
  const double v = std::trunc(reference_speed * factor);
  return v >= 1 ? v : 1;
}

// All given bits must be enabled, so LZO | 0x200 needs both the back-end and the codec.
bool enabled(const quarlin_encoder_tables& t, uint32_t bits) { return (t.enabled & bits) == bits; }

// Selection sort, highest figure first; the earlier codec wins a tie.
void order_by_quality(uint32_t* list, int figure) {
  auto quality = [figure](uint32_t id) { return reference(quarlin_codec_row(id)).quality[figure]; };
  // The list starts in the order of lossy_codecs; the strict comparison keeps that order among
  // equal figures.
  std::copy(std::begin(lossy_codecs), std::end(lossy_codecs), list);
  for (int i = 0; i < QUARLIN_LOSSY_CODECS; ++i) {
    int best = i;
    for (int j = i + 1; j < QUARLIN_LOSSY_CODECS; ++j)
      if (quality(list[j]) > quality(list[best])) best = j;
    std::swap(list[i], list[best]);
  }
}

// a / b, infinite when b is 0: no bandwidth makes every transfer endless.
double over(double a, double b) { return b > 0 ? a / b : std::numeric_limits<double>::infinity(); }

// Keeps the cheapest candidate weighed so far; any makes the first weighed codec win even when its
// cost is infinite, as it is with no bandwidth.
struct chooser {
  const quarlin_encoder_tables& t;
  double pixels;
  // bandwidth / 24 in the caller: 24000000 gives 1000000 pixels per second.
  double bandwidth_pixels;  // pixels per second at 3 bytes per pixel
  uint32_t best = 0;
  double best_cost = std::numeric_limits<double>::infinity();
  bool any = false;

  void weigh(uint32_t codec) {
    const int row = quarlin_codec_row(codec);
    const double e = t.encode[row], d = t.decode[row];
    const double r = t.ratio[row][0];
    const double rb = r * bandwidth_pixels;
    // The largest of three bounds on a pipelined transfer: encoding the whole image; sending the
    // first piece after encoding it, then decoding everything; encoding the first piece, then
    // sending everything. With 1000000 pixels, e 10000000, d 20000000, r 2 and 1000000 pixels per
    // second of bandwidth: 0.1, 0.089 and 0.507, so the cost is 0.507 s.
    const double cost = std::max(
        {pixels / e, over(piece, rb) + piece / e + pixels / d, piece / e + over(pixels, rb)});
    if (!any || cost < best_cost) {
      any = true;
      best = codec;
      best_cost = cost;
    }
    // Only LZO and Huffman are weighed as combinations, each against the best cost of any codec so
    // far.
    weigh_combination(codec, row, QUARLIN_ENTROPY_LZO);
    weigh_combination(codec, row, QUARLIN_ENTROPY_HUFFMAN);
  }

  void weigh_combination(uint32_t codec, int row, uint32_t entropy) {
    if (!enabled(t, entropy)) return;
    const int slot = entropy_slot(entropy);
    const double e = t.encode[row], d = t.decode[row];
    const double e2 = t.entropy_encode[slot], d2 = t.entropy_decode[slot];
    const double r = t.ratio[row][0], c = t.ratio[row][slot];
    // The entropy stage sees r times fewer pixels' worth of data, so its speed counts as r * e2;
    // n0 is the time for the first piece to pass both encoding stages.
    const double n0 = piece / (r * e2) + piece / e;
    const double cb = c * bandwidth_pixels;
    const double cost =
        std::max({pixels / (r * e2) + pixels / e,
                  pixels / (r * d2) + pixels / d + over(piece, cb) + n0, n0 + over(pixels, cb)});
    if (cost < best_cost - combination_margin) {
      best = codec | entropy;
      best_cost = cost;
    }
  }
};

// The difference codecs answer first when a previous frame exists: little change goes as
// Packbits difference, much change with a narrow spread as DPCM difference.
bool difference_shortcut(const quarlin_encoder_tables& t, double changed, double spread,
                         unsigned flags, uint32_t* out) {
  // Needs the previous-frame flag and LZO enabled; every id this shortcut returns carries LZO.
  if (!(flags & QUARLIN_CHOOSE_PREVIOUS) || !enabled(t, QUARLIN_ENTROPY_LZO)) return false;
  // changed is the fraction of sampled values that differ; below 0.1 the first enabled of 0x200
  // and 0x1000 is taken.
  if (changed < 0.1) {
    if (enabled(t, 0x200))
      *out = QUARLIN_ENTROPY_LZO | 0x200;
    else if (enabled(t, 0x1000))
      *out = QUARLIN_ENTROPY_LZO | 0x1000;
    else
      return false;
    return true;
  }
  if (spread < 10 && enabled(t, 0x800) && enabled(t, 0x100)) {
    const bool near_lossless =
        (flags & QUARLIN_CHOOSE_LOSSY) && (flags & QUARLIN_CHOOSE_FIRST_LIST);
    *out = QUARLIN_ENTROPY_LZO | (near_lossless ? 0x800u : 0x100u);
    return true;
  }
  return false;
}

// The variable is read on every call and any value, empty included, counts; Raw (0) then maps to
// 0x400000 through the default case.
uint32_t forced_oskel(const quarlin_encoder_tables& t, uint32_t id) {
  if (!std::getenv("QUARLIN_OSKEL_FORCEOSKEL") || !quarlin_can_encode(oskel_probe, t.bpp))
    return id;
  return quarlin_plain_to_oskel(id);
}

// The estimates' view of an id: its row and entropy slot, or false when it names neither.
bool split(uint32_t id, int* row, int* slot) {
  *row = quarlin_codec_row(id);
  *slot = entropy_slot(id & QUARLIN_ENTROPY_MASK);
  // entropy_slot gives -1 for an invalid entropy field, which fails the check.
  return *row >= 0 && *row < QUARLIN_ROWS && *slot >= 0;
}

// Difference codecs and the cached codec get 0 ms for both estimates.
bool no_estimate(uint32_t id) {
  return quarlin_is_difference(id) || (id & QUARLIN_CODEC_MASK) == QUARLIN_CODEC_CACHED;
}

}  // namespace

void encoder_tables_free(quarlin_encoder_tables* tables) { delete tables; }

}  // namespace quarlin

using namespace quarlin;

extern "C" {

// With capability_level below 3 the mask is 0, so quarlin_choose_codec weighs Raw alone and
// returns 0 unless Oskel is forced.
quarlin_ctx* quarlin_new_encoder_context(double encode_factor, double decode_factor,
                                         uint32_t requested_mask, uint64_t cache_bytes, int bpp,
                                         int capability_level, int64_t stored0, int64_t stored1,
                                         int64_t stored2) noexcept {
  auto* t = new (std::nothrow) quarlin_encoder_tables{};
  if (!t) return nullptr;
  for (int row = 0; row < QUARLIN_ROWS; ++row) {
    t->encode[row] = scaled(reference(row).encode, encode_factor);
    t->decode[row] = scaled(reference(row).decode, decode_factor);
    std::copy(std::begin(reference(row).ratio), std::end(reference(row).ratio), t->ratio[row]);
  }
  for (int slot = 0; slot < 4; ++slot) {
    t->entropy_encode[slot] = scaled(entropy_reference_speed[slot][0], encode_factor);
    t->entropy_decode[slot] = scaled(entropy_reference_speed[slot][1], decode_factor);
  }
  t->bpp = bpp;
  uint32_t mask = capability_level < 3 ? 0 : requested_mask & ~never_offered;
  // Bits 25..31, entropy bits included, are not checked here.
  for (int bit = 0; bit <= 24; ++bit)
    if (!quarlin_can_encode(1u << bit, bpp)) mask &= ~(1u << bit);
  t->enabled = mask;
  // quarlin_lossy_list's which 1 and 2 read these two lists.
  order_by_quality(t->lossy[0], 0);
  order_by_quality(t->lossy[1], 1);
  t->lossy_count = QUARLIN_LOSSY_CODECS;
  t->stored[0] = stored0;
  t->stored[1] = stored1;
  t->stored[2] = stored2;

  // The tables are built first; if the context cannot be made they are deleted and nothing leaks.
  quarlin_ctx* ctx = quarlin_new_context(cache_bytes);
  if (!ctx) {
    delete t;
    return nullptr;
  }
  ctx->encoder_tables = t;
  return ctx;
}

// The pointer is cleared, so later queries return their failure values and a second call frees
// nothing twice.
void quarlin_free_encoder_tables(quarlin_ctx* ctx) noexcept {
  if (!ctx) return;
  encoder_tables_free(ctx->encoder_tables);
  ctx->encoder_tables = nullptr;
}

void quarlin_free_encoder_context(quarlin_ctx* ctx) noexcept { quarlin_free_context(ctx); }

uint32_t quarlin_enabled_codecs(const quarlin_ctx* ctx) noexcept {
  const quarlin_encoder_tables* t = tables_of(ctx);
  return t ? t->enabled : 0;
}

int quarlin_encoder_bpp(const quarlin_ctx* ctx) noexcept {
  const quarlin_encoder_tables* t = tables_of(ctx);
  return t ? t->bpp : 0;
}

// -1 for a missing table or an index outside 0..2.
int64_t quarlin_encoder_stored_value(const quarlin_ctx* ctx, int index) noexcept {
  const quarlin_encoder_tables* t = tables_of(ctx);
  return t && index >= 0 && index < 3 ? t->stored[index] : -1;
}

int quarlin_encoder_speed(const quarlin_ctx* ctx, int row, double* encode,
                          double* decode) noexcept {
  const quarlin_encoder_tables* t = tables_of(ctx);
  if (!t || row < 0 || row >= QUARLIN_ROWS) return 0;
  if (encode) *encode = t->encode[row];
  if (decode) *decode = t->decode[row];
  return 1;
}

int quarlin_encoder_entropy_speed(const quarlin_ctx* ctx, uint32_t entropy, double* encode,
                                  double* decode) noexcept {
  const quarlin_encoder_tables* t = tables_of(ctx);
  const int slot = entropy_slot(entropy);
  // Only entropy bits are accepted; 0 maps to slot 0 and returns the figures of no back-end.
  if (!t || slot < 0 || (entropy & ~QUARLIN_ENTROPY_MASK)) return 0;
  if (encode) *encode = t->entropy_encode[slot];
  if (decode) *decode = t->entropy_decode[slot];
  return 1;
}

int quarlin_lossy_list(const quarlin_ctx* ctx, int which,
                       uint32_t out[QUARLIN_LOSSY_CODECS]) noexcept {
  const quarlin_encoder_tables* t = tables_of(ctx);
  // which is 1 or 2; out needs room for lossy_count ids, and 0 is returned on bad arguments.
  if (!t || !out || (which != 1 && which != 2)) return 0;
  std::copy(t->lossy[which - 1], t->lossy[which - 1] + t->lossy_count, out);
  return t->lossy_count;
}

int quarlin_image_statistics(const uint8_t* current, const uint8_t* previous, int bytes_per_line,
                             int width, int height, int channel_offset, double* changed,
                             double* spread) noexcept {
  // Samples one channel byte of 4-byte pixels, channel_offset 0..3, in two frames sharing
  // bytes_per_line.
  if (!current || !previous || width <= 0 || height <= 0 || channel_offset < 0 ||
      channel_offset > 3 || int64_t(bytes_per_line) < int64_t(width) * 4)
    return QUARLIN_ILLEGAL_DATA;
  // Width 1920 gives a column step of 3, width 8 a step of 1.
  const int column_step = std::clamp(width / 5, 1, 3);
  const int middle_step = std::clamp(height / 3, 1, 4);
  const int outer_step = std::clamp(height / 7, 1, 7);
  // For every old value, how often each new value followed it.
  const std::unique_ptr<uint32_t[]> counts(new (std::nothrow) uint32_t[256 * 256]());
  if (!counts) return QUARLIN_OUT_OF_MEMORY;
  uint64_t samples = 0, differing = 0;
  for (int y = 0; y < height;) {
    const size_t row = size_t(y) * size_t(bytes_per_line) + size_t(channel_offset);
    for (int x = 0; x < width; x += column_step) {
      const uint8_t p = previous[row + size_t(x) * 4];
      const uint8_t c = current[row + size_t(x) * 4];
      ++samples;
      if (p != c) ++differing;
      ++counts[size_t(p) * 256 + c];
    }
    // The middle third of the rows is sampled more densely: height 1080 steps by 7 up to 364, then
    // by 4 while y stays below 720, then by 7 again.
    y += (y > height / 3 && y < 2 * height / 3) ? middle_step : outer_step;
  }
  double spread_sum = 0;
  int contributing = 0;
  // Old values 0 and 255 are left out. For old value 100 followed by 100, 100, 101, 120, the
  // quarter is reached at 100 and three quarters at 101, a spread of 1.
  for (int p = 1; p <= 254; ++p) {
    const uint32_t* of_p = &counts[size_t(p) * 256];
    uint64_t total = 0;
    for (int c = 0; c < 256; ++c) total += of_p[c];
    if (total == 0) continue;
    // The smallest values at which the running count reaches a quarter and three quarters.
    int first = -1, third = -1;
    uint64_t running = 0;
    for (int c = 0; c < 256 && third < 0; ++c) {
      running += of_p[c];
      if (first < 0 && running * 4 >= total) first = c;
      if (running * 4 >= total * 3) third = c;
    }
    spread_sum += third - first;
    ++contributing;
  }
  // samples is at least 1, since width and height are positive and row 0, column 0 are always
  // sampled.
  if (changed) *changed = double(differing) / double(samples);
  // Fewer than two contributing old values give DBL_MAX, which never passes the spread < 10 test.
  if (spread) *spread = contributing < 2 ? DBL_MAX : spread_sum / contributing;
  return QUARLIN_OK;
}

uint32_t quarlin_choose_codec(const quarlin_ctx* ctx, uint64_t bandwidth, double changed,
                              double spread, unsigned flags, int width, int height,
                              double* megapixels_per_second) noexcept {
  const quarlin_encoder_tables* t = tables_of(ctx);
  // A missing table also yields 0, the id of Raw.
  if (!t) return 0;
  uint32_t shortcut = 0;
  if (difference_shortcut(*t, changed, spread, flags, &shortcut)) return shortcut;

  // Negative sizes count as 0 pixels; integer division makes bandwidth below 24 zero, so every
  // transfer is endless.
  chooser c{*t, double(std::max(width, 0)) * double(std::max(height, 0)), double(bandwidth / 24)};
  // Raw is weighed whatever the mask says, so there is always a result.
  c.weigh(0);
  for (uint32_t codec : lossless_candidates)
    if (enabled(*t, codec)) c.weigh(codec);
  if (flags & QUARLIN_CHOOSE_LOSSY) {
    const uint32_t* list = t->lossy[(flags & QUARLIN_CHOOSE_FIRST_LIST) ? 0 : 1];
    for (int i = 0; i < t->lossy_count; ++i)
      if (enabled(*t, list[i])) c.weigh(list[i]);
    if ((flags & QUARLIN_CHOOSE_GREY_JPEG) && enabled(*t, grey_jpeg)) c.weigh(grey_jpeg);
  }
  // An infinite best cost gives 0 megapixels per second.
  if (megapixels_per_second) *megapixels_per_second = c.pixels / c.best_cost / 1000000.0;
  return forced_oskel(*t, c.best);
}

double quarlin_estimate_encode_ms(const quarlin_ctx* ctx, uint32_t codec,
                                  uint64_t pixels) noexcept {
  const quarlin_encoder_tables* t = tables_of(ctx);
  int row, slot;
  if (!t || !split(codec, &row, &slot)) return -1;
  if (no_estimate(codec)) return 0;
  const double n = double(pixels);
  // 1000000 pixels at 10000000 per second is 100 ms; LZO with r 2 at 50000000 per second adds 10
  // ms.
  double ms = 1000.0 * n / t->encode[row];
  if (slot > 0) ms += 1000.0 * n / (double(t->ratio[row][0]) * t->entropy_encode[slot]);
  return ms;
}

double quarlin_estimate_transfer_ms(const quarlin_ctx* ctx, uint32_t codec, uint64_t pixels,
                                    uint64_t bandwidth) noexcept {
  const quarlin_encoder_tables* t = tables_of(ctx);
  int row, slot;
  if (!t || !split(codec, &row, &slot)) return -1;
  if (no_estimate(codec)) return 0;
  // Bits per pixel come from the tables, not the 24 used by the chooser: 32 bpp, 1000000 pixels,
  // ratio 4 and 8000000 of bandwidth give 1000 ms; 0 bandwidth gives infinity.
  return over(1000.0 * t->bpp * double(pixels) / double(t->ratio[row][slot]), double(bandwidth));
}

// Entropy bits are kept. 0x100000 maps back to 0x4000 only, although quarlin_plain_to_oskel sends
// five ids to it.
uint32_t quarlin_oskel_to_plain(uint32_t id) noexcept {
  const uint32_t entropy = id & QUARLIN_ENTROPY_MASK;
  switch (id & QUARLIN_CODEC_MASK) {
    case 0x80000:
      return entropy | 0x2000;
    case 0x100000:
      return entropy | 0x4000;
    case 0x200000:
      return entropy | 0x8000;
    case 0x400000:
      return entropy | 0x80;
    default:
      return id;
  }
}

// Many ids share one Oskel id; every id not listed, Raw and the lossless codecs included, becomes
// 0x400000.
uint32_t quarlin_plain_to_oskel(uint32_t id) noexcept {
  const uint32_t entropy = id & QUARLIN_ENTROPY_MASK;
  switch (id & QUARLIN_CODEC_MASK) {
    case 0x1:
    case 0x2:
    case 0x8:
    case 0x40:
    case 0x4000:
      return entropy | 0x100000;
    case 0x2000:
      return entropy | 0x80000;
    case 0x8000:
    case 0x10000:
      return entropy | 0x200000;
    case 0x80000:
    case 0x100000:
    case 0x200000:
      return id;
    default:
      return entropy | 0x400000;
  }
}

}  // extern "C"
