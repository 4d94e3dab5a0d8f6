#pragma once

#include <cstddef>
#include <string>

namespace hvcb {

// Where the login client's bytes come from (the socket, or TLS over it).
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // One read of up to n bytes: the count, 0 when the peer closed, -1 with errno set on failure
  // (EAGAIN when the time-out ran out).
  virtual int Receive(void* buffer, int n) = 0;
};

// Undoes the SASL security layer. Bytes may be fed in pieces of any size; the text of a packet
// is appended once its last byte has been fed.
class LayerDecoder {
 public:
  virtual ~LayerDecoder() = default;
  virtual bool Decode(const char* data, unsigned length, std::string* text) = 0;
};

enum class LineStatus { kOk, kTooLong, kTimedOut, kClosed, kFailed, kDecodeFailed };

// Gathers the login server's CR LF-ended lines. Bytes that arrive beyond a line are kept for
// the next one; a line longer than the caller allows ends the reading instead of growing.
class LineReader {
 public:
  static constexpr int kChunk = 128;
  // The longest line: 8192 bytes with its CR LF.
  static constexpr size_t kMaxLine = 8190;

  // One line without its CR LF, of at most maxLength bytes.
  LineStatus ReadLine(ByteSource& source, size_t maxLength, std::string* line);
  // One line under the security layer: one or more packets of the layer, then CR LF in plain.
  // Packets are fed to the decoder a byte at a time, so that the CR LF is found where a packet
  // ends and never inside one.
  LineStatus ReadProtectedLine(ByteSource& source, LayerDecoder& decoder, size_t maxLength,
                               std::string* line);

  // Bytes received beyond the last line read.
  size_t Pending() const { return pending_.size(); }
  void Clear() { pending_.clear(); }

 private:
  LineStatus Fill(ByteSource& source);
  // Makes at least n bytes pending.
  LineStatus Need(ByteSource& source, size_t n);

  std::string pending_;
};

}  // namespace hvcb
