#pragma once

#include <zlib.h>

#include <cstdint>

// One persistent inflate stream of a session. Servers keep their deflate streams for the
// whole session, so the client's inflate state must outlive each rectangle.
class InflateStream {
 public:
  InflateStream() = default;
  ~InflateStream();
  InflateStream(const InflateStream&) = delete;
  InflateStream& operator=(const InflateStream&) = delete;

  bool Active() const { return active_; }
  // Returns zlib's code; the stream is active after Z_OK.
  int Init();
  // Ends the stream (the next use starts a fresh one); returns zlib's code.
  int End();
  // zlib's text for the last failure, or nullptr.
  const char* Message() const { return stream_.msg; }

  void SetInput(const uint8_t* data, unsigned size);
  unsigned PendingInput() const { return stream_.avail_in; }
  // One inflate with Z_SYNC_FLUSH into out; returns zlib's code and the bytes produced.
  int Inflate(uint8_t* out, unsigned size, unsigned* produced);

 private:
  z_stream stream_{};
  bool active_ = false;
};

// The most compressed bytes that deflate can emit for this much data, with the stream
// header, flush markers and stored-block overhead all generously counted: a length above it
// cannot belong to the data it claims to carry.
inline uint64_t MaxDeflatedSize(uint64_t rawBytes) { return rawBytes + rawBytes / 64 + 1024; }
