#include "image_memory.h"

#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace quarlin {

namespace {

constexpr size_t large_page = size_t(2) << 20;
static_assert(large_image_bytes >= large_page);

}  // namespace

uint8_t* allocate_image_memory(size_t size) noexcept {
  if (size == 0) size = 1;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (size >= large_image_bytes) {
    void* p = nullptr;
    if (posix_memalign(&p, large_page, size) != 0) return nullptr;
    // Only whole large pages inside the block; the advice is a hint, its failure harmless.
    ::madvise(p, size & ~(large_page - 1), MADV_HUGEPAGE);
    return static_cast<uint8_t*>(p);
  }
#endif
  return static_cast<uint8_t*>(std::malloc(size));
}

}  // namespace quarlin
