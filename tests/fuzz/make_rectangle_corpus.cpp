// Writes seed inputs for the rectangle fuzzer (see rectangles_harness.h for their layout): a
// codec rectangle for every codec and depth this build can encode, and cursor shapes of both
// pseudo-encodings followed by a Raw rectangle drawn under them. Usage: rectangles_fuzz_corpus DIR
#include <cstdio>
#include <string>
#include <vector>

#include "codec_support/streams.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kWidth = 16, kHeight = 12;

void PutU16(Bytes& out, uint16_t v) { out.insert(out.end(), {uint8_t(v >> 8), uint8_t(v)}); }
void PutU32(Bytes& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}
void PutRect(Bytes& out, int x, int y, int width, int height, int32_t encoding) {
  for (int v : {x, y, width, height}) PutU16(out, uint16_t(v));
  PutU32(out, uint32_t(encoding));
}

// The harness's first three bytes: the pixel format and the framebuffer's size less one.
Bytes Prefix(int bpp) {
  const uint8_t format = bpp == 8 ? 0 : bpp == 16 ? 1 : 2;
  return {format, uint8_t(kWidth - 1), uint8_t(kHeight - 1)};
}

bool Write(const std::string& folder, const std::string& name, const Bytes& input) {
  std::FILE* f = std::fopen((folder + "/" + name).c_str(), "wb");
  if (!f) return false;
  const bool written = std::fwrite(input.data(), 1, input.size(), f) == input.size();
  return std::fclose(f) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  using namespace quarlin_test;
  const std::string folder = argv[1];
  int written = 0;
  for (int bpp : {16, 32})
    for (int row = 0; row < QUARLIN_ROWS; ++row) {
      const uint32_t codec = row == 0 ? 0 : 1u << (row - 1);
      if (!quarlin_can_encode(codec, bpp)) continue;
      const Image image = make_image(Content::screen, kWidth, kHeight, bpp, uint32_t(row + 1));
      // Difference codecs refer to the keyframe, which starts black.
      const Image black(kWidth, kHeight, bpp);
      const bool difference = quarlin_is_difference(codec);
      const Encoded encoded = encode(codec, image, difference ? &black : nullptr);
      if (encoded.result != QUARLIN_OK) continue;
      Bytes input = Prefix(bpp);
      PutRect(input, 0, 0, kWidth, kHeight, 9);
      PutU32(input, 0);
      PutU16(input, difference ? 1 : 0);  // use the keyframe
      PutU16(input, 0);                   // and keep the result as the next one
      input.insert(input.end(), encoded.stream.begin(), encoded.stream.end());
      char name[64];
      std::snprintf(name, sizeof name, "codec-%08x-%d", codec, bpp);
      if (!Write(folder, name, input)) return 1;
      ++written;
    }

  for (int bpp : {8, 16, 32})
    for (int32_t encoding : {-240, -239}) {
      const int size = 8, bytes = bpp / 8;
      Bytes input = Prefix(bpp);
      PutRect(input, 3, 3, size, size, encoding);  // the hot spot in x and y
      if (encoding == -240) {
        input.insert(input.end(), {255, 255, 255, 0, 0, 0});  // foreground, background
        for (int y = 0; y < size; ++y) input.push_back(uint8_t(0xFF << (y % 8)));
      } else {
        for (int i = 0; i < size * size * bytes; ++i) input.push_back(uint8_t(i * 37));
      }
      for (int y = 0; y < size; ++y) input.push_back(uint8_t(0xFF >> (y % 8)));  // the mask
      PutRect(input, 0, 0, kWidth, kHeight, 0);
      for (int i = 0; i < kWidth * kHeight * bytes; ++i) input.push_back(uint8_t(i * 11));
      const std::string name =
          std::string(encoding == -240 ? "xcursor-" : "richcursor-") + std::to_string(bpp);
      if (!Write(folder, name, input)) return 1;
      ++written;
    }
  std::printf("%d seeds\n", written);
  return 0;
}
