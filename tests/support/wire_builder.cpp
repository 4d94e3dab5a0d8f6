/*
 * Appends RFB wire fields to one growing byte vector, and every method returns the builder so
 * calls chain. The multi-byte integers are built from U8, so their byte order comes from the shift
 * order in U16 and U32, while Pixel shifts the other way. The message framers are fixed sequences
 * of these same fields.
 */
#include "support/wire_builder.h"

namespace rfbtest {

WireBuilder& WireBuilder::U8(uint8_t v) {
  bytes_.push_back(v);
  return *this;
}

WireBuilder& WireBuilder::U16(uint16_t v) {
  // High byte first: 0x1234 appends 0x12, then 0x34.
  return U8(static_cast<uint8_t>(v >> 8)).U8(static_cast<uint8_t>(v));
}

WireBuilder& WireBuilder::U32(uint32_t v) {
  return U16(static_cast<uint16_t>(v >> 16)).U16(static_cast<uint16_t>(v));
}

// The cast keeps the two's-complement bits, so -239 goes out as FF FF FF 11.
WireBuilder& WireBuilder::S32(int32_t v) { return U32(static_cast<uint32_t>(v)); }

WireBuilder& WireBuilder::Bytes(const void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  bytes_.insert(bytes_.end(), p, p + n);
  return *this;
}

WireBuilder& WireBuilder::Bytes(const std::vector<uint8_t>& data) {
  return Bytes(data.data(), data.size());
}

WireBuilder& WireBuilder::Text(const std::string& text) { return Bytes(text.data(), text.size()); }

WireBuilder& WireBuilder::Zeros(size_t n) {
  bytes_.insert(bytes_.end(), n, 0);
  return *this;
}

WireBuilder& WireBuilder::Pixel(uint32_t value, int bytesPerPixel) {
  // Lowest byte first: 0x00112233 at 2 bytes appends 33 22, and the bytes above bytesPerPixel are
  // dropped.
  for (int i = 0; i < bytesPerPixel; ++i) U8(static_cast<uint8_t>(value >> (8 * i)));
  return *this;
}

WireBuilder& WireBuilder::Pixels(uint32_t value, int bytesPerPixel, size_t count) {
  for (size_t i = 0; i < count; ++i) Pixel(value, bytesPerPixel);
  return *this;
}

WireBuilder& WireBuilder::UpdateHeader(uint16_t rectangles) { return U8(0).U8(0).U16(rectangles); }

WireBuilder& WireBuilder::RectHeader(uint16_t x, uint16_t y, uint16_t width, uint16_t height,
                                     int32_t encoding) {
  return U16(x).U16(y).U16(width).U16(height).S32(encoding);
}

WireBuilder& WireBuilder::Bell() { return U8(2); }

WireBuilder& WireBuilder::ServerCutText(const std::string& text) {
  return ServerCutTextHeader(static_cast<uint32_t>(text.size())).Text(text);
}

WireBuilder& WireBuilder::ServerCutTextHeader(uint32_t length) {
  // Type 3, three zero padding bytes, then the length; any text is left to later calls, so the
  // announced length need not match what follows.
  return U8(3).Zeros(3).U32(length);
}

WireBuilder& WireBuilder::LengthPrefixed(uint8_t type, const std::vector<uint8_t>& body) {
  return LengthPrefixedHeader(type, static_cast<uint32_t>(body.size())).Bytes(body);
}

WireBuilder& WireBuilder::LengthPrefixedHeader(uint8_t type, uint32_t length) {
  return U8(type).Zeros(3).U32(length);
}

}  // namespace rfbtest
