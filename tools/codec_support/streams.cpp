/*
 * Runs the library's encoder and decoder over in-memory sinks and sources, builds streams by hand,
 * captures diagnostics and pulls the payload out of an uncompressed stream. encode and decode
 * borrow the caller's context or make a fresh one. They swap their memory sink or source into it
 * for one call and restore the previous one before returning, so a shared context keeps its own
 * endpoints. round_trip chains the two through separate fresh contexts. StreamWriter appends
 * little-endian fields to one growing vector. CapturedReports shares a single process-wide line
 * list with the debug callback it installs.
 */
#include "codec_support/streams.h"

#include <algorithm>
#include <memory>

namespace quarlin_test {

namespace {

// Frees contexts made here when the owning pointer goes out of scope, including on early return.
struct ContextDeleter {
  void operator()(quarlin_ctx* ctx) const { quarlin_free_context(ctx); }
};
using ContextPtr = std::unique_ptr<quarlin_ctx, ContextDeleter>;

struct DestinationDeleter {
  void operator()(quarlin_destination* d) const { quarlin_memory_destination_free(d); }
};
struct SourceDeleter {
  void operator()(quarlin_source* s) const { quarlin_memory_source_free(s); }
};

}  // namespace

// Example: a packed size of 10000 bytes gives 2 * 10000 + 65536 = 85536 bytes of output room.
size_t roomy_capacity(const Image& image) { return 2 * image.packed_size() + 65536; }

Encoded encode(uint32_t codec, const Image& image, const Image* previous,
               const EncodeOptions& options) {
  Encoded out;
  // Declared before the sink, so on return the sink is freed before a context made here.
  ContextPtr own;
  quarlin_ctx* ctx = options.ctx;
  if (!ctx) {
    own.reset(quarlin_new_context(0));
    ctx = own.get();
  }
  // A capacity of 0 in the options means "use roomy_capacity".
  std::vector<uint8_t> buffer(options.capacity ? options.capacity : roomy_capacity(image));
  std::unique_ptr<quarlin_destination, DestinationDeleter> sink(
      quarlin_memory_destination_new(buffer.data(), buffer.size()));
  // The caller's destination goes back in place before the sink is freed, so the context never
  // keeps a pointer to a freed sink.
  quarlin_destination* saved = ctx->destination;
  ctx->destination = sink.get();
  out.result = quarlin_encode(
      ctx, codec, image.bytes.data(), previous ? previous->bytes.data() : nullptr, options.x,
      options.y, image.width, image.height, image.bytes_per_line,
      previous ? previous->bytes_per_line : 0, image.bpp, options.tag, options.checksum);
  // A negative total_out counts as nothing written. Taking the minimum with the buffer size stops
  // the resize from growing the vector with zero bytes when the sink reports more than it could
  // hold.
  const auto written = static_cast<size_t>(std::max(sink->total_out, 0));
  buffer.resize(std::min(written, buffer.size()));
  out.stream = std::move(buffer);
  ctx->destination = saved;
  return out;
}

Decoded decode(const std::vector<uint8_t>& stream, const Image* previous,
               const DecodeOptions& options) {
  Decoded out;
  ContextPtr own;
  quarlin_ctx* ctx = options.ctx;
  if (!ctx) {
    own.reset(quarlin_new_context(0));
    ctx = own.get();
  }
  size_t capacity = options.capacity;
  // SIZE_MAX asks for exactly the header's image size. Example: width 64, height 32, bpp 16 gives
  // 64 * 32 * 2 = 4096 bytes. An unparsable header gives 0, so the decoder gets an empty output
  // buffer.
  if (capacity == SIZE_MAX) {
    quarlin_header h{};
    capacity = quarlin_parse_header(stream.data(), stream.size(), &h)
                   ? size_t(h.width) * h.height * (h.bpp / 8)
                   : 0;
  }
  std::vector<uint8_t> output(capacity);
  std::unique_ptr<quarlin_source, SourceDeleter> source(
      quarlin_memory_source_new(stream.data(), stream.size()));
  quarlin_source* saved = ctx->source;
  ctx->source = source.get();
  out.result = quarlin_decode(ctx, previous ? previous->bytes.data() : nullptr,
                              previous ? previous->width : 0, previous ? previous->height : 0,
                              previous ? previous->bytes_per_line : 0, output.data(), output.size(),
                              &out.width, &out.height, &out.bpp);
  // Bytes the decoder left in the source, from next_byte to end. A negative distance counts as 0.
  out.unread = static_cast<size_t>(std::max<std::ptrdiff_t>(source->end - source->next_byte, 0));
  ctx->source = saved;
  // The image is built only when the reported geometry fits in the output buffer. Otherwise
  // out.image stays default-constructed while result, width, height and bpp still carry what the
  // decoder reported.
  if (out.bpp / 8 >= 1 && size_t(out.width) * out.height * (out.bpp / 8) <= output.size())
    out.image = Image::from_packed(output.data(), out.width, out.height, out.bpp);
  return out;
}

// Neither call passes options, so each makes its own fresh context. The decoder therefore shares
// no cache with the encoder.
RoundTrip round_trip(uint32_t codec, const Image& image, const Image* previous) {
  RoundTrip rt;
  rt.encoded = encode(codec, image, previous);
  // On an encode failure, decoded and difference keep their default values.
  if (rt.encoded.result != QUARLIN_OK) return rt;
  rt.decoded = decode(rt.encoded.stream, previous);
  rt.difference = compare(image, rt.decoded.image);
  return rt;
}

// Writes 32 bytes: the four magic bytes, then version and codec as u32, then x, y, width and
// height as u16, then tag and checksum as u32, then bpp and payload_flag as one byte each, and a
// zero u16. Values outside a field's width are cut to their low bits.
StreamWriter& StreamWriter::header_v2(uint32_t codec, int width, int height, int bpp, uint32_t tag,
                                      uint32_t checksum, int x, int y, int payload_flag,
                                      uint32_t version) {
  bytes({'Q', 'R', 'L', '2'});
  u32(version).u32(codec);
  u16(uint16_t(x)).u16(uint16_t(y)).u16(uint16_t(width)).u16(uint16_t(height));
  u32(tag).u32(checksum);
  u8(uint8_t(bpp)).u8(uint8_t(payload_flag)).u16(0);
  return *this;
}

// Writes 14 bytes: magic, codec number, entropy, bpp byte, a fixed byte of 1, then width and
// height as u16.
StreamWriter& StreamWriter::header_v1(uint16_t codec_number, uint16_t entropy, int bpp, int width,
                                      int height) {
  bytes({'Q', 'R', 'L', 'N'});
  u16(codec_number).u16(entropy).u8(uint8_t(bpp)).u8(1).u16(uint16_t(width)).u16(uint16_t(height));
  return *this;
}

StreamWriter& StreamWriter::u8(uint8_t v) {
  data_.push_back(v);
  return *this;
}

// Low byte first. Example: 0x1234 is written as 0x34 then 0x12.
StreamWriter& StreamWriter::u16(uint16_t v) { return u8(uint8_t(v)).u8(uint8_t(v >> 8)); }

// Built from two u16 writes, low half first, so 0x11223344 comes out as 44 33 22 11.
StreamWriter& StreamWriter::u32(uint32_t v) { return u16(uint16_t(v)).u16(uint16_t(v >> 16)); }

StreamWriter& StreamWriter::bytes(const std::vector<uint8_t>& b) {
  data_.insert(data_.end(), b.begin(), b.end());
  return *this;
}

StreamWriter& StreamWriter::bytes(std::initializer_list<uint8_t> b) {
  data_.insert(data_.end(), b.begin(), b.end());
  return *this;
}

StreamWriter& StreamWriter::chunk(const std::vector<uint8_t>& body) {
  // The length goes out as a signed 32-bit value. A length of -1 would read as end_marker.
  return i32(int32_t(body.size())).bytes(body);
}

namespace {
// One static list for the whole process. Every CapturedReports object reads and clears the same
// lines.
std::vector<std::string>& captured() {
  static std::vector<std::string> lines;
  return lines;
}
void capture(const char* message) { captured().emplace_back(message); }
}  // namespace

// Clearing happens before the callback is installed, so lines left by an earlier capture never
// show up here.
CapturedReports::CapturedReports() {
  captured().clear();
  quarlin_set_debug_output(capture);
}

// Only unhooks the callback. The lines stay until the next capture starts.
CapturedReports::~CapturedReports() { quarlin_set_debug_output(nullptr); }

const std::vector<std::string>& CapturedReports::lines() const { return captured(); }

bool CapturedReports::contains(const std::string& text) const {
  for (const auto& line : captured())
    if (line.find(text) != std::string::npos) return true;
  return false;
}

// Walks the chunks that follow the header. Each chunk is a little-endian signed 32-bit length and
// then that many bytes; a length of -1 ends the stream. Example: 03 00 00 00 'a' 'b' 'c' FF FF FF
// FF gives "abc".
std::vector<uint8_t> payload_of(const std::vector<uint8_t>& stream) {
  quarlin_header h{};
  const int length = quarlin_parse_header(stream.data(), stream.size(), &h);
  // Two bytes after the parsed header are passed over before the first chunk length. A header
  // parse result of 0 means failure.
  size_t pos = size_t(length) + 2;
  if (!length || stream.size() < pos) return {};
  std::vector<uint8_t> payload;
  while (pos + 4 <= stream.size()) {
    const int32_t n = int32_t(uint32_t(stream[pos]) | uint32_t(stream[pos + 1]) << 8 |
                              uint32_t(stream[pos + 2]) << 16 | uint32_t(stream[pos + 3]) << 24);
    pos += 4;
    if (n == -1) return payload;
    // Any other negative length, or a chunk that runs past the end of the stream, makes the whole
    // result empty.
    if (n < 0 || stream.size() - pos < size_t(n)) return {};
    payload.insert(payload.end(), stream.begin() + long(pos),
                   stream.begin() + long(pos + size_t(n)));
    pos += size_t(n);
  }
  // Running out of bytes before the -1 marker also counts as unparsable.
  return {};
}

}  // namespace quarlin_test
