#include "spare_memory.h"

#include <cstdlib>
#include <system_error>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "image_memory.h"

namespace quarlin {

namespace {

// Faults every page of the buffer in; the kernel does it in one call where it can.
void fault_in(uint8_t* p, size_t size) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  if (::madvise(p, size, MADV_POPULATE_WRITE) == 0) return;
#endif
  constexpr size_t page = 4096;
  for (size_t i = 0; i < size; i += page) reinterpret_cast<volatile uint8_t*>(p)[i] = 0;
}

}  // namespace

spare_memory::~spare_memory() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (helper_.joinable()) helper_.join();
  std::free(ready_);
}

uint8_t* spare_memory::take(size_t size) noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!ready_ || ready_size_ != size) return nullptr;
  uint8_t* p = ready_;
  ready_ = nullptr;
  ready_size_ = 0;
  return p;
}

void spare_memory::prepare(size_t size) noexcept {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if ((ready_ && ready_size_ == size) || wanted_ == size) return;
    wanted_ = size;
    if (!helper_.joinable()) {
      try {
        helper_ = std::thread([this] { run(); });
      } catch (const std::system_error&) {
        wanted_ = 0;  // no thread: the decoding thread faults its memory in itself
        return;
      }
    }
  }
  wake_.notify_one();
}

void spare_memory::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || wanted_ != 0; });
    if (stopping_) return;
    const size_t size = wanted_;
    lock.unlock();
    uint8_t* p = allocate_image_memory(size);
    if (p) fault_in(p, size);
    lock.lock();
    if (wanted_ == size) wanted_ = 0;  // else a new size was asked for meanwhile
    if (!p) continue;
    if (stopping_ || wanted_ != 0) {
      std::free(p);  // no longer wanted
      continue;
    }
    std::free(ready_);  // one of another size
    ready_ = p;
    ready_size_ = size;
  }
}

}  // namespace quarlin
