/*
 * Wraps one zlib deflate stream that is created on the first Compress and kept across calls. Each
 * call ends in a sync flush, so the output so far decodes on the client's side. Reset ends the
 * stream, so the next Compress starts a new one.
 */
#include "deflate_stream.h"

namespace render_server {

DeflateStream::~DeflateStream() { Reset(); }

void DeflateStream::Reset() {
  if (active_) deflateEnd(&stream_);
  active_ = false;
  stream_ = {};
  level_ = -1;
}

bool DeflateStream::Compress(const uint8_t* in, size_t length, int level, Bytes& out) {
  if (!active_) {
    if (deflateInit(&stream_, level) != Z_OK) return false;
    active_ = true;
    level_ = level;
  } else if (level != level_) {
    // Nothing is pending after the last sync flush, so the change takes effect at once.
    if (deflateParams(&stream_, level, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    level_ = level;
  }
  stream_.next_in = const_cast<Bytef*>(in);
  stream_.avail_in = static_cast<uInt>(length);
  const size_t start = out.size();
  // deflateBound plus 64 bytes for the flush marker. If that is still too little, the loop adds 64
  // KiB more each round.
  size_t room = deflateBound(&stream_, static_cast<uLong>(length)) + 64;
  for (;;) {
    const size_t used = out.size();
    out.resize(used + room);
    stream_.next_out = out.data() + used;
    stream_.avail_out = static_cast<uInt>(room);
    const int result = deflate(&stream_, Z_SYNC_FLUSH);
    out.resize(out.size() - stream_.avail_out);
    if (result != Z_OK && result != Z_BUF_ERROR) {
      out.resize(start);
      return false;
    }
    // Done only when all input is consumed and room is left, which shows the flush completed.
    if (stream_.avail_in == 0 && stream_.avail_out != 0) return true;
    room = 65536;
  }
}

}  // namespace render_server
