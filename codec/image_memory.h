// Memory for whole images.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quarlin {

// From this size on an image counts as large: it is given large pages, and while a decoder's
// cache fills, memory for the next one is made ready ahead of need (spare_memory.h).
constexpr size_t large_image_bytes = size_t(2) << 20;

// Memory for `size` bytes that std::free releases; nullptr when memory is short. A buffer of
// a full screen is asked for the kernel's large pages: a viewer's image cache takes a fresh
// full-screen copy many times a second until it is full, and faulting each in 4 KiB at a time
// cost more than decoding the image (over 20 ms for 8 MB against under 1 ms in large pages,
// measured on a virtual machine).
uint8_t* allocate_image_memory(size_t size) noexcept;

}  // namespace quarlin
