// Runs one coder of the dispatch tables directly on a memory buffer, outside the stream
// driver: tiles under 4 x 4 pixels never reach a codec through quarlin_encode, and format
// tests want the payload without framing.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "quarlin.h"
#include "quarlin_internal.h"

namespace coder_harness {

struct context_deleter {
  void operator()(quarlin_ctx* ctx) const { quarlin_free_context(ctx); }
};
using context_ptr = std::unique_ptr<quarlin_ctx, context_deleter>;

inline context_ptr new_context() { return context_ptr(quarlin_new_context(0)); }

struct tile_result {
  int result = -1;
  std::vector<uint8_t> bytes;  // encoder: the payload written; decoder: the decoded pixels
  size_t consumed = 0;         // decoder: payload bytes read
};

inline int column(int bpp) { return quarlin::column_for_bpp(bpp); }

// Encodes one tile into a sink of `capacity` bytes.
inline tile_result encode_tile(uint32_t codec, int bpp, const uint8_t* pixels, int width,
                               int height, int bytes_per_line, const uint8_t* previous = nullptr,
                               int previous_bytes_per_line = 0, size_t capacity = 1 << 22) {
  const quarlin::coder_tables& t = quarlin::tables();
  const int row = quarlin_codec_row(codec);
  tile_result out;
  std::vector<uint8_t> buffer(capacity);
  context_ptr ctx = new_context();
  quarlin_destination* dst = quarlin_memory_destination_new(buffer.data(), buffer.size());
  dst->ctx = ctx.get();
  ctx->destination = dst;
  try {
    if (previous) {
      auto coder = t.difference_encoders[row][column(bpp)];
      out.result = coder ? coder(ctx.get(), pixels, previous, width, height, bytes_per_line,
                                 previous_bytes_per_line)
                         : QUARLIN_UNKNOWN_CODEC;
    } else {
      auto coder = t.encoders[row][column(bpp)];
      out.result =
          coder ? coder(ctx.get(), pixels, width, height, bytes_per_line) : QUARLIN_UNKNOWN_CODEC;
    }
  } catch (const quarlin::Abort& abort) {
    out.result = abort.code;
  }
  out.bytes.assign(buffer.data(), dst->next_byte);
  ctx->destination = nullptr;
  quarlin_memory_destination_free(dst);
  return out;
}

// Decodes one tile from exactly `payload` (held in a buffer of its own size, so that a read
// past its end is caught) into an output buffer of exactly the tile's size, filled with
// `fill` beforehand.
inline tile_result decode_tile(uint32_t codec, int bpp, const std::vector<uint8_t>& payload,
                               int width, int height, const uint8_t* previous = nullptr,
                               int previous_bytes_per_line = 0, uint8_t fill = 0) {
  const quarlin::coder_tables& t = quarlin::tables();
  const int row = quarlin_codec_row(codec);
  tile_result out;
  out.bytes.assign(size_t(width) * size_t(height) * size_t(bpp / 8), fill);
  const auto input = std::make_unique<uint8_t[]>(payload.size() + 1);  // +1: never empty
  std::copy(payload.begin(), payload.end(), input.get());
  context_ptr ctx = new_context();
  quarlin_source* src = quarlin_memory_source_new(input.get(), payload.size());
  src->ctx = ctx.get();
  ctx->source = src;
  try {
    if (previous) {
      auto coder = t.difference_decoders[row][column(bpp)];
      out.result = coder ? coder(ctx.get(), previous, out.bytes.data(), width, height,
                                 previous_bytes_per_line)
                         : QUARLIN_UNKNOWN_CODEC;
    } else {
      auto coder = t.decoders[row][column(bpp)];
      out.result =
          coder ? coder(ctx.get(), out.bytes.data(), width, height) : QUARLIN_UNKNOWN_CODEC;
    }
  } catch (const quarlin::Abort& abort) {
    out.result = abort.code;
  }
  out.consumed = size_t(src->next_byte - input.get());
  ctx->source = nullptr;
  quarlin_memory_source_free(src);
  return out;
}

// 32-bit pixels as little-endian bytes.
inline std::vector<uint8_t> pixel_bytes32(const std::vector<uint32_t>& pixels) {
  std::vector<uint8_t> bytes(pixels.size() * 4);
  for (size_t i = 0; i < pixels.size(); ++i)
    for (int b = 0; b < 4; ++b) bytes[4 * i + b] = uint8_t(pixels[i] >> (8 * b));
  return bytes;
}

inline std::vector<uint32_t> pixels32(const std::vector<uint8_t>& bytes) {
  std::vector<uint32_t> pixels(bytes.size() / 4);
  for (size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = uint32_t(bytes[4 * i]) | uint32_t(bytes[4 * i + 1]) << 8 |
                uint32_t(bytes[4 * i + 2]) << 16 | uint32_t(bytes[4 * i + 3]) << 24;
  return pixels;
}

inline std::vector<uint8_t> pixel_bytes16(const std::vector<uint16_t>& pixels) {
  std::vector<uint8_t> bytes(pixels.size() * 2);
  for (size_t i = 0; i < pixels.size(); ++i) {
    bytes[2 * i] = uint8_t(pixels[i]);
    bytes[2 * i + 1] = uint8_t(pixels[i] >> 8);
  }
  return bytes;
}

inline std::vector<uint16_t> pixels16(const std::vector<uint8_t>& bytes) {
  std::vector<uint16_t> pixels(bytes.size() / 2);
  for (size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = uint16_t(bytes[2 * i] | bytes[2 * i + 1] << 8);
  return pixels;
}

// Decodes many damaged copies of a valid payload (bits flipped, bytes replaced, cut short,
// junk appended or spliced in) with exact-size buffers, so that AddressSanitizer sees any
// access outside them; every result must be one of `allowed`.
inline void expect_damage_is_contained(uint32_t codec, int bpp, const std::vector<uint8_t>& payload,
                                       int width, int height, const uint8_t* previous,
                                       int previous_bytes_per_line, const std::set<int>& allowed,
                                       int rounds = 400) {
  std::mt19937 rng(codec * 31 + uint32_t(bpp));
  auto below = [&](size_t n) { return n ? size_t(rng() % n) : 0; };
  for (int round = 0; round < rounds; ++round) {
    std::vector<uint8_t> damaged = payload;
    switch (round % 5) {
      case 0:
        for (int k = 0; k < 1 + round % 7 && !damaged.empty(); ++k)
          damaged[below(damaged.size())] ^= uint8_t(1u << (rng() % 8));
        break;
      case 1:
        for (int k = 0; k < 1 + round % 3 && !damaged.empty(); ++k)
          damaged[below(damaged.size())] = uint8_t(rng());
        break;
      case 2:
        damaged.resize(below(damaged.size()));
        break;
      case 3:
        for (int k = 0; k < 64; ++k) damaged.push_back(uint8_t(rng()));
        break;
      default: {
        const size_t at = below(damaged.size() + 1);
        std::vector<uint8_t> junk(1 + below(16));
        for (auto& b : junk) b = uint8_t(rng());
        damaged.insert(damaged.begin() + long(at), junk.begin(), junk.end());
        break;
      }
    }
    const tile_result out =
        decode_tile(codec, bpp, damaged, width, height, previous, previous_bytes_per_line);
    EXPECT_TRUE(allowed.count(out.result)) << "round " << round << " gave result " << out.result;
    EXPECT_LE(out.consumed, damaged.size());
  }
}

}  // namespace coder_harness
