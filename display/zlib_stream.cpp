/*
 * Wraps one zlib z_stream whose state lasts across calls. Init resets and starts it, Inflate makes
 * one Z_SYNC_FLUSH pass over the input given by SetInput, and End or the destructor releases it.
 */
#include "display/zlib_stream.h"

InflateStream::~InflateStream() {
  if (active_) inflateEnd(&stream_);
}

int InflateStream::Init() {
  stream_ = z_stream{};
  const int result = inflateInit(&stream_);
  active_ = result == Z_OK;
  return result;
}

int InflateStream::End() {
  active_ = false;
  return inflateEnd(&stream_);
}

void InflateStream::SetInput(const uint8_t* data, unsigned size) {
  stream_.next_in = const_cast<Bytef*>(data);
  stream_.avail_in = size;
}

int InflateStream::Inflate(uint8_t* out, unsigned size, unsigned* produced) {
  stream_.next_out = out;
  stream_.avail_out = size;
  // Unconsumed input stays in avail_in for PendingInput.
  const int result = inflate(&stream_, Z_SYNC_FLUSH);
  *produced = size - stream_.avail_out;
  return result;
}
