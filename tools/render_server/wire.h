// Big-endian fields of the RFB wire, appended to or read from byte buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace render_server {

using Bytes = std::vector<uint8_t>;

inline void PutU8(Bytes& out, uint8_t v) { out.push_back(v); }
inline void PutU16(Bytes& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}
inline void PutU32(Bytes& out, uint32_t v) {
  // Most significant byte first, with shifts 24, 16, 8 and 0: 0x01020304 is written as 01 02 03
  // 04.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}
// The bits are reinterpreted as unsigned, so -1 goes out as FF FF FF FF.
inline void PutS32(Bytes& out, int32_t v) { PutU32(out, static_cast<uint32_t>(v)); }
inline void PutBytes(Bytes& out, const void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  out.insert(out.end(), p, p + n);
}
// Overwrites two bytes already in out, so at + 1 must be below out.size(); Finish uses this for
// the count known only after the body.
inline void SetU16At(Bytes& out, size_t at, uint16_t v) {
  out[at] = static_cast<uint8_t>(v >> 8);
  out[at + 1] = static_cast<uint8_t>(v);
}
inline void SetU32At(Bytes& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// p must point to at least two readable bytes; 0x12 0x34 reads as 0x1234.
inline uint16_t GetU16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t GetU32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// A rectangle of the framebuffer.
struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  bool Empty() const { return width <= 0 || height <= 0; }
  // Widens before multiplying, so 65535 by 65535 does not overflow int.
  int64_t Area() const { return int64_t(width) * height; }
  bool operator==(const Rect&) const = default;
};

// The 12-byte rectangle header that opens every rectangle of an update.
constexpr size_t kRectHeaderBytes = 12;

// Each field is cut to 16 bits, so callers keep coordinates and sizes within 0..65535; the four
// fields and the encoding make up kRectHeaderBytes.
inline void PutRectHeader(Bytes& out, const Rect& r, int32_t encoding) {
  PutU16(out, static_cast<uint16_t>(r.x));
  PutU16(out, static_cast<uint16_t>(r.y));
  PutU16(out, static_cast<uint16_t>(r.width));
  PutU16(out, static_cast<uint16_t>(r.height));
  PutS32(out, encoding);
}

}  // namespace render_server
