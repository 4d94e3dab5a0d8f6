// Image memory made ready ahead of need on a thread of its own.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

namespace quarlin {

// While a decoder's image cache fills, every image it keeps needs memory the process has never
// used, and faulting that in costs more than decoding the image (about 14 ms for a full screen
// on a virtual machine, even in large pages). One buffer of the size last asked for is made
// and faulted in here beforehand, on a helper thread started on the first request, so that the
// decoding thread finds it ready. Nothing is started for a cache that never asks.
class spare_memory {
 public:
  spare_memory() = default;
  ~spare_memory();  // waits for the helper, frees an unused buffer
  spare_memory(const spare_memory&) = delete;
  spare_memory& operator=(const spare_memory&) = delete;

  // The ready buffer when it has exactly `size` bytes (the caller then owns it, to be freed with
  // std::free); nullptr when none is ready or it has another size, which is left in place.
  uint8_t* take(size_t size) noexcept;
  // Asks for a buffer of `size` bytes to be made ready, replacing one of another size; nothing
  // happens when one of that size is ready or being made, or when no thread can be started.
  void prepare(size_t size) noexcept;

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread helper_;
  uint8_t* ready_ = nullptr;
  size_t ready_size_ = 0;
  size_t wanted_ = 0;  // 0: nothing asked for
  bool stopping_ = false;
};

}  // namespace quarlin
