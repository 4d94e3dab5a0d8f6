// The two header versions of a stream: version 1 ("QRLN", 14 bytes) is read only, version 2
// ("QRL2", 32 bytes) is read and written.
#include "boundary.h"

namespace {

uint32_t u16_at(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8); }
uint32_t u32_at(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
void store_u16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void store_u32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Version 1 numbers its entropy back-ends 1 LZO, 2 Huffman, 4 bzip2, unlike the bits of the
// version-2 identifier word (bzip2 before Huffman).
uint32_t version1_entropy(uint32_t code) {
  switch (code) {
    case 1:
      return QUARLIN_ENTROPY_LZO;
    case 2:
      return QUARLIN_ENTROPY_HUFFMAN;
    case 4:
      return QUARLIN_ENTROPY_BZIP2;
    default:
      return 0;
  }
}

}  // namespace

namespace quarlin {

int write_header(quarlin_destination* dst, const quarlin_header& header) {
  if (dst->free_bytes < QUARLIN_HEADER_V2_SIZE &&
      (!dst->flush_output(dst) || dst->free_bytes < QUARLIN_HEADER_V2_SIZE))
    return 0;
  uint8_t* p = dst->next_byte;
  std::memcpy(p, "QRL2", 4);
  store_u32(p + 4, 2);
  store_u32(p + 8, header.codec);
  store_u16(p + 12, header.x);
  store_u16(p + 14, header.y);
  store_u16(p + 16, header.width);
  store_u16(p + 18, header.height);
  store_u32(p + 20, header.tag);
  store_u32(p + 24, header.checksum);
  p[28] = static_cast<uint8_t>(header.bpp);
  p[29] = static_cast<uint8_t>(header.payload_flag);
  // Reserved; zeroed so that no stale buffer contents travel.
  p[30] = p[31] = 0;
  dst->next_byte += QUARLIN_HEADER_V2_SIZE;
  dst->free_bytes -= QUARLIN_HEADER_V2_SIZE;
  return QUARLIN_HEADER_V2_SIZE;
}

}  // namespace quarlin

extern "C" {

int quarlin_parse_header(const uint8_t* bytes, size_t length, quarlin_header* out) noexcept {
  if (!bytes || length < 4) return 0;
  quarlin_header h{};
  if (std::memcmp(bytes, "QRL2", 4) == 0) {
    if (length < QUARLIN_HEADER_V2_SIZE) return 0;
    if (u32_at(bytes + 4) != 2) {
      quarlin::report("error: quarlin version in header not 2");
      return 0;
    }
    h.codec = u32_at(bytes + 8);
    h.x = u16_at(bytes + 12);
    h.y = u16_at(bytes + 14);
    h.width = u16_at(bytes + 16);
    h.height = u16_at(bytes + 18);
    h.tag = u32_at(bytes + 20);
    h.checksum = u32_at(bytes + 24);
    h.bpp = bytes[28];
    h.payload_flag = bytes[29];
    if (out) *out = h;
    return QUARLIN_HEADER_V2_SIZE;
  }
  if (std::memcmp(bytes, "QRLN", 4) == 0) {
    if (length < QUARLIN_HEADER_V1_SIZE) return 0;
    const uint32_t number = u16_at(bytes + 4);
    // Codec numbers beyond bit 27 cannot be expressed in the identifier word; they become an
    // identifier whose row lies beyond the tables, which the drivers refuse as unknown.
    h.codec =
        number == 0 ? 0 : (number <= 28 ? (1u << (number - 1)) & QUARLIN_CODEC_MASK : 0x08000000u);
    h.codec |= version1_entropy(u16_at(bytes + 6));
    h.bpp = bytes[8];
    h.payload_flag = bytes[9];
    h.width = u16_at(bytes + 10);
    h.height = u16_at(bytes + 12);
    if (out) *out = h;
    return QUARLIN_HEADER_V1_SIZE;
  }
  quarlin::report("error: illegal data '%c%c%c%c'.\n", bytes[0], bytes[1], bytes[2], bytes[3]);
  return 0;
}

int quarlin_read_header(const uint8_t* bytes, quarlin_header* out) noexcept {
  return quarlin_parse_header(bytes, QUARLIN_HEADER_V2_SIZE, out);
}

// A sink that fails while making room (a socket sink whose peer is gone) counts as no room.
int quarlin_write_header(quarlin_destination* dst, const quarlin_header* header) noexcept {
  if (!dst || !header) return 0;
  return quarlin::guarded_call([&] { return quarlin::write_header(dst, *header); },
                               [](int) { return 0; });
}

}  // extern "C"
