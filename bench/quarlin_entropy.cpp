// The entropy back-ends on the codecs' own output: compress and decompress throughput and the
// ratio each achieves, for a screen-like and a greyscale image, with the Huffman decoder next to
// the reference machine's figure. The back-ends run through their hooks, block by block as the
// entropy sink and source drive them (blocks of half a 1 MiB destination).
// Usage: bench_quarlin_entropy [seconds per figure]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "quarlin.h"
#include "quarlin_internal.h"
#include "codec_support/images.h"
#include "codec_support/streams.h"

#include "bench/cpu_timer.h"

namespace {

using quarlin_test::Content;
using quarlin_test::Image;

double seconds_per_figure = 0.5;
constexpr size_t block_bytes = 512 * 1024;
constexpr double huffman_decode_reference = 9784722;  // pixels per second, reference machine

using bench::thread_seconds;

template <class Fn>
double best_seconds(Fn&& fn) {
  return bench::best_seconds(fn, seconds_per_figure);
}

struct Blocks {
  std::vector<uint8_t> bytes;                     // length word and block, one after another
  std::vector<std::pair<size_t, int32_t>> where;  // offset and length of each block
};

// Compresses the input as the entropy sink does: one hook call per block into the room left in
// the destination (a back-end may write its own blocks there), the last call with "last" set.
bool compress_all(const quarlin::entropy_backend& backend, void** state, quarlin_ctx* ctx,
                  const std::vector<uint8_t>& input, Blocks& out) {
  out.bytes.assign(input.size() * 2 + 1024 * 1024, 0);
  quarlin_destination* dst = quarlin_memory_destination_new(out.bytes.data(), out.bytes.size());
  dst->ctx = ctx;
  dst->init_destination(dst);
  bool ok = true;
  try {
    for (size_t at = 0; ok; at += block_bytes) {
      const size_t n = at < input.size() ? std::min(block_bytes, input.size() - at) : 0;
      const int last = at + n >= input.size();
      int32_t written = dst->free_bytes - 4;
      ok = backend.compress(ctx, state, dst, input.data() + at, int32_t(n), dst->next_byte + 4,
                            &written, last) == 0;
      if (ok && written > 0) {
        for (int i = 0; i < 4; ++i) dst->next_byte[i] = uint8_t(uint32_t(written) >> (8 * i));
        dst->next_byte += written + 4;
        dst->free_bytes -= written + 4;
      }
      if (last) break;
    }
  } catch (const quarlin::Abort&) {
    ok = false;
  }
  out.bytes.resize(size_t(dst->next_byte - out.bytes.data()));
  quarlin_memory_destination_free(dst);
  out.where.clear();
  for (size_t pos = 0; pos + 4 <= out.bytes.size();) {
    const int32_t n =
        int32_t(uint32_t(out.bytes[pos]) | uint32_t(out.bytes[pos + 1]) << 8 |
                uint32_t(out.bytes[pos + 2]) << 16 | uint32_t(out.bytes[pos + 3]) << 24);
    out.where.emplace_back(pos + 4, n);
    pos += 4 + size_t(n);
  }
  return ok;
}

// Decompresses block after block as the entropy source does: 12 times the block to start with,
// doubled while the back-end asks for more.
bool decompress_all(const quarlin::entropy_backend& backend, void** state, const Blocks& in,
                    std::vector<uint8_t>& output, std::vector<uint8_t>& scratch) {
  output.clear();
  for (const auto& [offset, length] : in.where) {
    size_t room = std::max<size_t>(12 * size_t(length), 262144);
    for (;;) {
      if (scratch.size() < room) scratch.resize(room);
      int32_t produced = int32_t(room);
      const int rc =
          backend.decompress(state, in.bytes.data() + offset, length, scratch.data(), &produced);
      if (rc == QUARLIN_DESTINATION_TOO_SMALL) {
        room *= 2;
        continue;
      }
      if (rc != QUARLIN_OK) return false;
      output.insert(output.end(), scratch.begin(), scratch.begin() + produced);
      break;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) seconds_per_figure = std::max(0.05, std::atof(argv[1]));
  struct Named {
    const char* name;
    Image image;
  };
  const std::vector<Named> images{
      {"screen 1920x1080", quarlin_test::make_image(Content::screen, 1920, 1080, 32, 1)},
      {"grey 2048x2048", quarlin_test::make_image(Content::medical, 2048, 2048, 32, 1)},
  };
  const struct {
    const char* name;
    uint32_t id;
  } codecs[] = {{"Raw", 0x0}, {"Packbits2", 0x20000}, {"LOCO", 0x80}};
  const struct {
    const char* name;
    const quarlin::entropy_backend* backend;
  } backends[] = {{"lzo", quarlin::lzo_backend()},
                  {"bzip2", quarlin::bzip2_backend()},
                  {"huffman", quarlin::huffman_backend()}};

  std::printf("Entropy back-ends on codec output; MB/s of codec bytes (best of runs)\n");
  std::printf("%-17s %-10s %-8s %10s %9s %9s %7s\n", "image", "codec", "back-end", "bytes",
              "compress", "decomp.", "ratio");
  quarlin_ctx* ctx = quarlin_new_context(0);
  bool all_exact = true;
  double huffman_raw_decode = 0;
  for (const Named& n : images)
    for (const auto& c : codecs) {
      const std::vector<uint8_t> codec_bytes =
          quarlin_test::payload_of(quarlin_test::encode(c.id, n.image).stream);
      for (const auto& b : backends) {
        void* sink_state = nullptr;
        void* source_state = nullptr;
        Blocks blocks;
        bool ok = true;
        const double compress = best_seconds(
            [&] { ok &= compress_all(*b.backend, &sink_state, ctx, codec_bytes, blocks); });
        std::vector<uint8_t> back, scratch;
        const double decompress = best_seconds(
            [&] { ok &= decompress_all(*b.backend, &source_state, blocks, back, scratch); });
        b.backend->release(sink_state);
        b.backend->release(source_state);
        const bool exact = ok && back == codec_bytes;
        all_exact &= exact;
        const double mb = double(codec_bytes.size()) / 1e6;
        std::printf("%-17s %-10s %-8s %10zu %9.1f %9.1f %7.2f%s\n", n.name, c.name, b.name,
                    codec_bytes.size(), mb / compress, mb / decompress,
                    double(codec_bytes.size()) / double(blocks.bytes.size()),
                    exact ? "" : "  NOT EXACT");
        if (c.id == 0 && b.backend == quarlin::huffman_backend())
          huffman_raw_decode =
              std::max(huffman_raw_decode, double(n.image.width) * n.image.height / decompress);
      }
    }
  quarlin_free_context(ctx);
  std::printf(
      "Huffman decode of \"Raw\" (4 bytes a pixel): %.1f Mpixels/s = %.1f x the reference %.1f "
      "Mpixels/s "
      "(goal: >= 10 x)\n",
      huffman_raw_decode / 1e6, huffman_raw_decode / huffman_decode_reference,
      huffman_decode_reference / 1e6);
  if (!all_exact) {
    std::printf("ERROR: a back-end did not give back its input\n");
    return 1;
  }
  return 0;
}
