#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rfbtest {

// Builds RFB byte streams for tests: integers big-endian as the protocol sends them, pixels
// little-endian as the client pixel formats store them, and the framing of the server
// messages. Calls chain: WireBuilder().UpdateHeader(1).RectHeader(0, 0, 4, 4, 0).Pixels(...).
class WireBuilder {
 public:
  WireBuilder& U8(uint8_t v);
  WireBuilder& U16(uint16_t v);
  WireBuilder& U32(uint32_t v);
  WireBuilder& S32(int32_t v);
  WireBuilder& Bytes(const void* data, size_t n);
  WireBuilder& Bytes(const std::vector<uint8_t>& data);
  WireBuilder& Text(const std::string& text);  // the bytes only, no length or terminator
  WireBuilder& Zeros(size_t n);
  // One pixel of 1, 2 or 4 bytes, little-endian.
  WireBuilder& Pixel(uint32_t value, int bytesPerPixel);
  // The same pixel `count` times.
  WireBuilder& Pixels(uint32_t value, int bytesPerPixel, size_t count);

  // FramebufferUpdate header: type 0, padding, rectangle count.
  WireBuilder& UpdateHeader(uint16_t rectangles);
  WireBuilder& RectHeader(uint16_t x, uint16_t y, uint16_t width, uint16_t height,
                          int32_t encoding);
  WireBuilder& Bell();
  WireBuilder& ServerCutText(const std::string& text);
  // ServerCutText header announcing `length` bytes, without the text.
  WireBuilder& ServerCutTextHeader(uint32_t length);
  // A server message of type 10 or above: type, 3 bytes padding, length, body.
  WireBuilder& LengthPrefixed(uint8_t type, const std::vector<uint8_t>& body);
  WireBuilder& LengthPrefixedHeader(uint8_t type, uint32_t length);

  const std::vector<uint8_t>& Data() const { return bytes_; }
  size_t Size() const { return bytes_.size(); }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace rfbtest
