/*
 * Grows a session buffer on demand, discarding its content, and reports failure through
 * ErrorException.
 */
#include "session/capped_buffer.h"

#include <new>
#include <string>

#include "core/exceptions.h"
#include "core/log.h"

void CappedBuffer::Ensure(size_t n) {
  if (n < size_) return;
  if (n > kMaxBytes) Fail();
  // Example: a request for 1000 bytes allocates 1256.
  uint8_t* grown = new (std::nothrow) uint8_t[n + 256];
  if (!grown) Fail();
  data_.reset(grown);
  size_ = n + 256;
  viewerLog.WriteLine(4, "%s expanded to %d\n", logName_, static_cast<int>(size_));
}

void CappedBuffer::Fail() const {
  throw ErrorException("Insufficient memory to allocate " + std::string(what_) + ".");
}
