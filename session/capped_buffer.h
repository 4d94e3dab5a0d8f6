#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// A working buffer of the session (the network buffer, the zlib buffer) that grows on demand
// and never beyond a hard limit. Growing does not keep the content: callers fill the buffer
// after asking for its size. A request at or above the current size gets the request plus 256
// bytes, so that a run of slightly growing requests does not reallocate each time.
class CappedBuffer {
 public:
  // No read of a session needs more room than a rectangle of the largest framebuffer; a request
  // above this comes from a server length that was never going to fit.
  static constexpr size_t kMaxBytes = size_t(1) << 30;

  // `what` names the buffer in the ErrorException raised when it cannot grow ("Insufficient
  // memory to allocate <what>."), `logName` in the level-4 line "<logName> expanded to <size>".
  CappedBuffer(const char* what, const char* logName) : what_(what), logName_(logName) {}
  CappedBuffer(const CappedBuffer&) = delete;
  CappedBuffer& operator=(const CappedBuffer&) = delete;

  // Makes the buffer at least n bytes long; raises ErrorException when n is above kMaxBytes or
  // the memory cannot be had (the buffer is then as it was).
  void Ensure(size_t n);
  uint8_t* Data() { return data_.get(); }
  size_t Size() const { return size_; }

 private:
  [[noreturn]] void Fail() const;

  const char* what_;
  const char* logName_;
  std::unique_ptr<uint8_t[]> data_;
  size_t size_ = 0;
};
