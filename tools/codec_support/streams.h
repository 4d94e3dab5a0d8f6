// Encoding and decoding through the library's public entry points over memory sources and
// sinks, and a small writer for building streams byte by byte in tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "quarlin.h"
#include "codec_support/images.h"

namespace quarlin_test {

struct EncodeOptions {
  uint32_t tag = 0;
  uint32_t checksum = 0;
  int x = 0;
  int y = 0;
  size_t capacity = 0;         // 0: roomy enough for any codec (see roomy_capacity)
  quarlin_ctx* ctx = nullptr;  // nullptr: a fresh context without cache
};

struct Encoded {
  int result = -1;
  std::vector<uint8_t> stream;  // the bytes the memory sink reported (total_out)
};

// Room for the worst case of every codec: the raw size twice over, plus headers and framing.
size_t roomy_capacity(const Image& image);

Encoded encode(uint32_t codec, const Image& image, const Image* previous = nullptr,
               const EncodeOptions& options = {});

struct DecodeOptions {
  size_t capacity = SIZE_MAX;  // SIZE_MAX: exactly what the header asks for
  quarlin_ctx* ctx = nullptr;
};

struct Decoded {
  int result = -1;
  int width = 0, height = 0, bpp = 0;
  Image image;        // the packed output (empty geometry unless the header was read)
  size_t unread = 0;  // bytes left in the memory source after the decode
};

Decoded decode(const std::vector<uint8_t>& stream, const Image* previous = nullptr,
               const DecodeOptions& options = {});

struct RoundTrip {
  Encoded encoded;
  Decoded decoded;
  Difference difference;  // decoded against the original
};

// Encodes with one context and decodes with another, as a server and a client would.
RoundTrip round_trip(uint32_t codec, const Image& image, const Image* previous = nullptr);

// Builds streams by hand. All numbers little-endian, as in the stream format.
class StreamWriter {
 public:
  StreamWriter& header_v2(uint32_t codec, int width, int height, int bpp, uint32_t tag = 0,
                          uint32_t checksum = 0, int x = 0, int y = 0, int payload_flag = 1,
                          uint32_t version = 2);
  StreamWriter& header_v1(uint16_t codec_number, uint16_t entropy, int bpp, int width, int height);
  StreamWriter& u8(uint8_t v);
  StreamWriter& u16(uint16_t v);
  StreamWriter& u32(uint32_t v);
  StreamWriter& i32(int32_t v) { return u32(static_cast<uint32_t>(v)); }
  StreamWriter& bytes(const std::vector<uint8_t>& b);
  StreamWriter& bytes(std::initializer_list<uint8_t> b);
  StreamWriter& tile(uint16_t edge) { return u16(edge); }
  // A chunk (or an entropy block): its length, then its bytes.
  StreamWriter& chunk(const std::vector<uint8_t>& body);
  StreamWriter& end_marker() { return i32(-1); }

  const std::vector<uint8_t>& data() const { return data_; }
  size_t size() const { return data_.size(); }

 private:
  std::vector<uint8_t> data_;
};

// Collects the library's diagnostics while it lives (one at a time per process).
class CapturedReports {
 public:
  CapturedReports();
  ~CapturedReports();
  CapturedReports(const CapturedReports&) = delete;
  CapturedReports& operator=(const CapturedReports&) = delete;
  const std::vector<std::string>& lines() const;
  bool contains(const std::string& text) const;
};

// The payload of an uncompressed stream as the codec sees it: the chunk bodies joined. Empty
// when the stream cannot be parsed.
std::vector<uint8_t> payload_of(const std::vector<uint8_t>& stream);

}  // namespace quarlin_test
