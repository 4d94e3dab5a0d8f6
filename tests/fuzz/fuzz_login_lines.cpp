// libFuzzer harness: the login client's line reader and reply tokeniser over what a login
// server might send. The first byte chooses how many bytes each read hands out, the line limit
// (greeting or ordinary line) and whether lines come through a stand-in security layer; the
// rest is the server's bytes, read line by line until they run out or a line is refused.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "login/line_reader.h"
#include "login/reply.h"

namespace {

class FuzzSource : public hvcb::ByteSource {
 public:
  FuzzSource(const uint8_t* data, size_t size, int chunk)
      : data_(data), size_(size), chunk_(chunk) {}
  int Receive(void* buffer, int n) override {
    if (size_ == 0) {
      errno = EAGAIN;  // as a server that stalls
      return -1;
    }
    const size_t take =
        std::min<size_t>({size_, static_cast<size_t>(n), static_cast<size_t>(chunk_)});
    std::memcpy(buffer, data_, take);
    data_ += take;
    size_ -= take;
    return static_cast<int>(take);
  }

 private:
  const uint8_t* data_;
  size_t size_;
  int chunk_;
};

// Packets of a length byte and that many bytes; a length byte of 0xFF does not decode.
class LengthLayer : public hvcb::LayerDecoder {
 public:
  bool Decode(const char* data, unsigned length, std::string* text) override {
    for (unsigned i = 0; i < length; ++i) {
      const auto byte = static_cast<unsigned char>(data[i]);
      if (want_ < 0) {
        if (byte == 0xFF) return false;
        want_ = byte;
        packet_.clear();
      } else {
        packet_ += static_cast<char>(byte);
      }
      if (want_ >= 0 && packet_.size() == static_cast<size_t>(want_)) {
        *text += packet_;
        want_ = -1;
      }
    }
    return true;
  }

 private:
  int want_ = -1;
  std::string packet_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t control = data[0];
  FuzzSource source(data + 1, size - 1, control % 64 + 1);
  const size_t limit = (control & 0x40) ? 1015 : hvcb::LineReader::kMaxLine;
  const bool layered = (control & 0x80) != 0;
  hvcb::LineReader reader;
  LengthLayer layer;
  std::string line;
  for (;;) {
    const hvcb::LineStatus status = layered ? reader.ReadProtectedLine(source, layer, limit, &line)
                                            : reader.ReadLine(source, limit, &line);
    if (status != hvcb::LineStatus::kOk) break;
    if (line.size() > limit) std::abort();
    const hvcb::Reply reply = hvcb::ParseReply(line);
    if (reply.tokens.size() > hvcb::Reply::kMaxTokens) std::abort();
    (void)reply.Code();
    (void)reply.Text();
  }
  return 0;
}
