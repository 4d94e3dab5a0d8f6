// The codec table: names and classification of the codec rows, and the identifier word.
#include <cstdio>

#include "quarlin_internal.h"

namespace quarlin {

namespace {

const codec_row_info rows[QUARLIN_ROWS] = {
    {"Raw", false, false},
    {"Colorcell", true, false},
    {"ExtendedColorcell", true, false},
    {"Packbits", false, false},
    {"Greycell", true, false},
    {"DPCM", false, false},
    {"NoAlphachannel", false, false},
    {nullptr, true, false},
    {"LOCO", false, false},
    {"DPCM difference", false, true},
    {"Packbits difference", false, true},
    {"LOCO difference", false, true},
    {"DPCM Near Lossless", true, true},
    {"Packbits2 difference", false, true},
    {"JPEG quality 60", true, false},
    {"JPEG quality 40", true, false},
    {"JPEG quality 30", true, false},
    {"JPEG (greyscale) quality 30", true, false},
    {"Packbits2", false, false},
    {"Cached quarlin image", false, false},
    {"Oskel JPEG quality 60", true, false},
    {"Oskel JPEG quality 40", true, false},
    {"Oskel JPEG quality 30", true, false},
    {"Oskel JPEG-LS", false, false},
    {"JPEG-LS", false, false},
};

}  // namespace

const codec_row_info& row_info(int row) { return rows[row]; }

int entropy_slot(uint32_t id) {
  switch (id & QUARLIN_ENTROPY_MASK) {
    case 0:
      return 0;
    case QUARLIN_ENTROPY_LZO:
      return 1;
    case QUARLIN_ENTROPY_BZIP2:
      return 2;
    case QUARLIN_ENTROPY_HUFFMAN:
      return 3;
    default:
      return -1;
  }
}

const entropy_backend* backend_for_slot(int slot) {
  switch (slot) {
    case 1:
      return lzo_backend();
    case 2:
      return bzip2_backend();
    case 3:
      return huffman_backend();
    default:
      return nullptr;
  }
}

}  // namespace quarlin

using quarlin::row_info;

extern "C" {

int quarlin_codec_row(uint32_t id) noexcept {
  const uint32_t number = id & QUARLIN_CODEC_MASK;
  if (number == 0) return 0;
  return 1 + __builtin_ctz(number);
}

// Only the codec numbers named in the table print a name; an identifier with several codec
// bits set names no codec even though the drivers would dispatch it by its lowest bit.
const char* quarlin_codec_name(uint32_t id) noexcept {
  // One buffer per thread rather than one per process: every session thread names codecs in
  // its log lines, and a shared buffer would let one overwrite the text another is printing.
  thread_local char buffer[256];
  const uint32_t number = id & QUARLIN_CODEC_MASK;
  const char* name = nullptr;
  if (number == 0 || (number & (number - 1)) == 0) {
    const int row = quarlin_codec_row(id);
    if (row < QUARLIN_ROWS) name = row_info(row).name;
  }
  const char* suffix = "";
  switch (id & QUARLIN_ENTROPY_MASK) {
    case QUARLIN_ENTROPY_LZO:
      suffix = " + lzo";
      break;
    case QUARLIN_ENTROPY_BZIP2:
      suffix = " + bzip2";
      break;
    case QUARLIN_ENTROPY_HUFFMAN:
      suffix = " + huffman";
      break;
    default:
      break;
  }
  std::snprintf(buffer, sizeof buffer, "%s%s", name ? name : "(Unknown codec)", suffix);
  return buffer;
}

int quarlin_is_difference(uint32_t id) noexcept {
  const int row = quarlin_codec_row(id);
  return row < QUARLIN_ROWS && row_info(row).difference;
}

int quarlin_is_lossy(uint32_t id) noexcept {
  const int row = quarlin_codec_row(id);
  return row < QUARLIN_ROWS && row_info(row).lossy;
}

int quarlin_is_exact(uint32_t id) noexcept {
  const uint32_t number = id & QUARLIN_CODEC_MASK, entropy = id & QUARLIN_ENTROPY_MASK;
  if (entropy != 0 && entropy != QUARLIN_ENTROPY_LZO && entropy != QUARLIN_ENTROPY_BZIP2 &&
      entropy != QUARLIN_ENTROPY_HUFFMAN)
    return 0;
  if ((number & (number - 1)) != 0) return 0;
  const int row = quarlin_codec_row(id);
  return row < QUARLIN_ROWS && row_info(row).name && !row_info(row).lossy;
}

uint32_t quarlin_supported_codecs(void) noexcept { return 0x70FFFFFFu; }

uint32_t quarlin_last_codec(const quarlin_ctx* ctx) noexcept { return ctx ? ctx->last_codec : 0; }

}  // extern "C"
