// Writes seed inputs for the decode fuzzer: small images encoded with every codec, depth and
// entropy back-end this build can encode, in both the plain and the cache-context modes.
// Usage: quarlin_fuzz_corpus DIR
#include <cstdio>
#include <string>

#include "codec_support/streams.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  using namespace quarlin_test;
  int written = 0;
  const uint32_t entropies[] = {0, QUARLIN_ENTROPY_LZO, QUARLIN_ENTROPY_BZIP2,
                                QUARLIN_ENTROPY_HUFFMAN};
  for (int row = 0; row < QUARLIN_ROWS; ++row)
    for (uint32_t entropy : entropies)
      for (int bpp : {16, 32}) {
        const uint32_t codec = (row == 0 ? 0 : 1u << (row - 1)) | entropy;
        if (!quarlin_can_encode(codec, bpp)) continue;
        const Image image =
            make_image(row % 2 ? Content::screen : Content::medical, 19, 11, bpp, row + 1);
        const Image previous = make_image(Content::gradient, 19, 11, bpp);
        const bool difference = quarlin_is_difference(codec);
        const auto encoded =
            encode(codec, image, difference ? &previous : nullptr, EncodeOptions{7, 9});
        if (encoded.result != QUARLIN_OK) continue;
        const uint8_t mode = difference ? 4 : 0;
        char name[64];
        std::snprintf(name, sizeof name, "/codec-%08x-%d", codec, bpp);
        std::FILE* f = std::fopen((std::string(argv[1]) + name).c_str(), "wb");
        if (!f) return 1;
        std::fputc(mode, f);
        std::fwrite(encoded.stream.data(), 1, encoded.stream.size(), f);
        std::fclose(f);
        ++written;
      }
  std::printf("%d seeds\n", written);
  return 0;
}
