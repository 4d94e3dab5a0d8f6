// A zlib stream that lives as long as the session: the client keeps the matching inflate
// stream, so every piece is flushed to a byte boundary and decodes on its own.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>

#include "wire.h"

namespace render_server {

class DeflateStream {
 public:
  DeflateStream() = default;
  ~DeflateStream();
  DeflateStream(const DeflateStream&) = delete;
  DeflateStream& operator=(const DeflateStream&) = delete;

  // Appends the compressed form of in to out. Returns false when zlib fails.
  bool Compress(const uint8_t* in, size_t length, int level, Bytes& out);
  // Starts afresh; the client is told to reset its stream too.
  void Reset();

 private:
  z_stream stream_{};
  bool active_ = false;
  int level_ = -1;
};

}  // namespace render_server
