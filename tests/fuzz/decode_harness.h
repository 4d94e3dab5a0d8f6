// One fuzz input through quarlin_decode. The first byte chooses how the decoder is driven; the
// rest is either a whole stream, or (structured mode) the parameters of a header the harness
// writes itself followed by a payload, so that every codec reachable from a header is tried
// without the fuzzer having to learn the framing first.
//
// Mode byte:
//   bits 0-1  output capacity: exactly what the header asks, one byte short, 1.5 times, or 0
//   bit 2     give a previous frame of the header's size (rows padded by 8 bytes)
//   bit 3     structured mode
//   bit 4     a context with an image cache and tile store
//   bit 5     a source that hands out its bytes in small pieces
//   bit 6     decode the input twice with the same context (wrappers and caches reused)
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "quarlin.h"

namespace quarlin_fuzz {

// Largest output or previous frame the harness allocates; a header asking for more is decoded
// into this much (and must be refused with "destination buffer too small").
constexpr size_t max_image_bytes = 16u << 20;

// A memory source that makes only what is asked for available, in steps, so that every refill
// path of the wrappers above it is taken.
struct trickle_source {
  quarlin_source pub;
  const uint8_t* data;
  size_t length;
  size_t step;
  size_t given;  // bytes made available so far

  static void init(quarlin_source* s) {
    auto* t = reinterpret_cast<trickle_source*>(s);
    t->given = 0;
    s->next_byte = s->end = t->data;
  }
  static int fill(quarlin_source* s, int32_t tofill) {
    auto* t = reinterpret_cast<trickle_source*>(s);
    const size_t held = size_t(s->end - s->next_byte);
    const size_t want = tofill > 0 && size_t(tofill) > held ? size_t(tofill) - held : 0;
    const size_t more = std::min(t->length - t->given, std::max(want, t->step));
    t->given += more;
    s->end = t->data + t->given;
    return size_t(s->end - s->next_byte) >= size_t(tofill > 0 ? tofill : 0);
  }
  static void term(quarlin_source*) {}
  static void skip(quarlin_source* s, int32_t n) {
    while (n > 0) {
      if (s->end == s->next_byte && (!fill(s, 1) || s->end == s->next_byte)) return;
      const int32_t k = std::min<int32_t>(n, int32_t(s->end - s->next_byte));
      s->next_byte += k;
      n -= k;
    }
  }
};

inline uint32_t codec_for_row(uint8_t row) { return row % 25 == 0 ? 0 : 1u << (row % 25 - 1); }

inline void put_le(std::vector<uint8_t>& v, uint32_t x, int bytes) {
  for (int i = 0; i < bytes; ++i) v.push_back(uint8_t(x >> (8 * i)));
}

// Structured input: row, entropy, depth, width, height, tile mode, then the payload. The
// payload is cut into chunks at the lengths its first bytes give, so that chunk boundaries
// fall inside codec items.
inline std::vector<uint8_t> structured_stream(const uint8_t* data, size_t size) {
  std::vector<uint8_t> s;
  if (size < 6) return s;
  static const uint32_t entropies[4] = {0, QUARLIN_ENTROPY_LZO, QUARLIN_ENTROPY_BZIP2,
                                        QUARLIN_ENTROPY_HUFFMAN};
  const uint32_t codec = codec_for_row(data[0]) | entropies[data[1] & 3];
  const int bpp = (data[2] & 1) ? 16 : 32;
  const int width = 1 + data[3] % 96, height = 1 + data[4] % 96;
  const int edge = width > height ? width : height;
  const int tile = (data[5] & 3) == 0   ? edge
                   : (data[5] & 3) == 1 ? 1 + data[5] % 40
                                        : edge + (data[5] >> 2);
  data += 6;
  size -= 6;
  s.insert(s.end(), {'Q', 'R', 'L', '2'});
  put_le(s, 2, 4);
  put_le(s, codec, 4);
  put_le(s, 0, 4);
  put_le(s, uint32_t(width), 2);
  put_le(s, uint32_t(height), 2);
  put_le(s, 1, 4);
  put_le(s, 2, 4);
  s.push_back(uint8_t(bpp));
  s.push_back(1);
  put_le(s, 0, 2);
  put_le(s, uint32_t(tile), 2);
  const size_t cut = size > 0 ? 1 + data[0] % 64 : 0;
  size_t pos = size > 0 ? 1 : 0;
  while (pos < size) {
    const size_t n = std::min(cut, size - pos);
    put_le(s, uint32_t(n), 4);
    s.insert(s.end(), data + pos, data + pos + n);
    pos += n;
  }
  put_le(s, 0xFFFFFFFFu, 4);
  return s;
}

struct ctx_free {
  void operator()(quarlin_ctx* c) const { quarlin_free_context(c); }
};

// Returns the result code of the (last) decode.
inline int decode_input(const uint8_t* data, size_t size) {
  if (size < 1) return -1;
  const uint8_t mode = data[0];
  std::vector<uint8_t> stream = (mode & 8) ? structured_stream(data + 1, size - 1)
                                           : std::vector<uint8_t>(data + 1, data + size);
  std::unique_ptr<quarlin_ctx, ctx_free> ctx(quarlin_new_context((mode & 16) ? (64u << 20) : 0));
  if (!ctx) return -1;

  quarlin_header h{};
  size_t needed = 0;
  if (quarlin_parse_header(stream.data(), stream.size(), &h))
    needed = size_t(h.width) * size_t(h.height) * size_t(h.bpp / 8);
  size_t capacity = needed;
  switch (mode & 3) {
    case 1:
      capacity = needed ? needed - 1 : 0;
      break;
    case 2:
      capacity = needed + needed / 2;
      break;
    case 3:
      capacity = 0;
      break;
    default:
      break;
  }
  capacity = std::min(capacity, max_image_bytes);
  std::vector<uint8_t> output(capacity);

  std::vector<uint8_t> previous;
  int previous_bpl = 0;
  if (mode & 4) {
    previous_bpl = int(h.width) * int(h.bpp / 8 ? h.bpp / 8 : 4) + 8;
    const size_t bytes = size_t(previous_bpl) * h.height;
    if (bytes <= max_image_bytes) {
      previous.resize(bytes);
      for (size_t i = 0; i < bytes; ++i) previous[i] = uint8_t(i * 131 + 7);
    }
  }

  trickle_source trickle{};
  trickle.pub.init_source = trickle_source::init;
  trickle.pub.fill_input = trickle_source::fill;
  trickle.pub.term_source = trickle_source::term;
  trickle.pub.skip_input = trickle_source::skip;
  trickle.data = stream.data();
  trickle.length = stream.size();
  trickle.step = 1 + (size % 13);
  quarlin_source* memory = quarlin_memory_source_new(stream.data(), stream.size());
  ctx->source = (mode & 32) ? &trickle.pub : memory;

  int result = -1;
  for (int round = 0; round < ((mode & 64) ? 2 : 1); ++round) {
    int w = 0, hh = 0, bpp = 0;
    result =
        quarlin_decode(ctx.get(), previous.empty() ? nullptr : previous.data(), int(h.width),
                       int(h.height), previous_bpl, output.data(), output.size(), &w, &hh, &bpp);
    if (result != QUARLIN_OK) quarlin_skip_payload(ctx.get());
  }
  quarlin_memory_source_free(memory);
  return result;
}

}  // namespace quarlin_fuzz
