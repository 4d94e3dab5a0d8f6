// Walking a stream's layout without decoding it. A caller that decodes elsewhere (on another
// thread, from memory) must still take exactly the stream's bytes off its connection: the
// header (14 or 32 bytes); nothing more for a cache reference; otherwise the tile size and the
// length-prefixed pieces of the payload through the end marker, an outer form that chunks and
// entropy blocks share.
#include <cstring>

#include "quarlin_internal.h"

namespace {

enum scan_stage : uint32_t { at_magic, at_header, at_length, complete, broken };

constexpr int64_t tile_size_bytes = 2;
constexpr int64_t length_bytes = 4;

int64_t ask(quarlin_stream_scan* scan, int64_t n) {
  scan->asked = n;
  return n;
}

int64_t give_up(quarlin_stream_scan* scan) {
  scan->stage = broken;
  return -1;
}

}  // namespace

extern "C" {

int64_t quarlin_scan_begin(quarlin_stream_scan* scan) noexcept {
  if (!scan) return -1;
  *scan = quarlin_stream_scan{};
  scan->stage = at_magic;
  return ask(scan, 4);
}

int64_t quarlin_scan_next(quarlin_stream_scan* scan, const uint8_t* piece) noexcept {
  if (!scan || !piece) return -1;
  switch (scan->stage) {
    case at_magic:
      std::memcpy(scan->header_bytes, piece, 4);
      if (std::memcmp(piece, "QRL2", 4) == 0) {
        scan->header_length = QUARLIN_HEADER_V2_SIZE;
      } else if (std::memcmp(piece, "QRLN", 4) == 0) {
        scan->header_length = QUARLIN_HEADER_V1_SIZE;
      } else {
        return give_up(scan);
      }
      scan->stage = at_header;
      return ask(scan, scan->header_length - 4);
    case at_header:
      std::memcpy(scan->header_bytes + 4, piece, scan->header_length - 4);
      if (quarlin_parse_header(scan->header_bytes, scan->header_length, &scan->header) !=
          static_cast<int>(scan->header_length))
        return give_up(scan);
      if (scan->header.codec == QUARLIN_CODEC_CACHED) {
        scan->stage = complete;
        return 0;
      }
      scan->stage = at_length;
      return ask(scan, tile_size_bytes + length_bytes);
    case at_length: {
      // Every piece asked for here ends with the length of the piece after it.
      const uint8_t* p = piece + scan->asked - length_bytes;
      const auto length = static_cast<int32_t>(uint32_t(p[0]) | (uint32_t(p[1]) << 8) |
                                               (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24));
      if (length == quarlin::end_marker) {
        scan->stage = complete;
        return 0;
      }
      if (length < 0) return give_up(scan);
      return ask(scan, int64_t(length) + length_bytes);
    }
    default:
      return -1;
  }
}

}  // extern "C"
