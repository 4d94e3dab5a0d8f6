// Memory for whole images and image-sized work buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace quarlin {

// Memory for `size` bytes that std::free releases; nullptr when memory is short. A buffer of
// a full screen is asked for the kernel's large pages: a viewer decodes into fresh buffers of
// this size many times a second, and faulting them in 4 KiB at a time cost more than decoding
// (over 20 ms for 8 MB against under 1 ms in large pages, measured on a virtual machine).
uint8_t* allocate_image_memory(size_t size) noexcept;

struct image_memory_free {
  void operator()(uint8_t* p) const noexcept { std::free(p); }
};
using image_memory = std::unique_ptr<uint8_t[], image_memory_free>;

}  // namespace quarlin
