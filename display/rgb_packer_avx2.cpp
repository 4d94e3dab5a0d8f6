// The 16-bit packing loop for processors with AVX2, chosen at run time. Everything below the
// target line is built for AVX2, so only plain headers come after it.
#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC target("avx2")
#endif
#endif

#include "display/pack16_kernel.h"

namespace pack16 {

#if defined(__x86_64__) || defined(__i386__)
namespace {

// Sixteen pixels a step. Packing works within each 128-bit half, which leaves the four
// quarters of the result as pixels 0-3, 8-11, 4-7, 12-15; the store puts them back in order.
struct Avx2 {
  using Register = __m256i;
  static constexpr size_t kPixels = 16;
  static Register Set16(int v) { return _mm256_set1_epi16(short(v)); }
  static Register Set32(int v) { return _mm256_set1_epi32(v); }
  static Register Load(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  static void StorePacked(uint8_t* p, Register v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm256_permute4x64_epi64(v, 0xD8));
  }
  static Register And(Register a, Register b) { return _mm256_and_si256(a, b); }
  static Register Or(Register a, Register b) { return _mm256_or_si256(a, b); }
  static Register ShiftRight32(Register v, int n) {
    return _mm256_srl_epi32(v, _mm_cvtsi32_si128(n));
  }
  static Register ShiftLeft16(Register v, int n) {
    return _mm256_sll_epi16(v, _mm_cvtsi32_si128(n));
  }
  static Register Pack32To16(Register a, Register b) { return _mm256_packs_epi32(a, b); }
  static Register Add16(Register a, Register b) { return _mm256_add_epi16(a, b); }
  static Register MulLow16(Register a, Register b) { return _mm256_mullo_epi16(a, b); }
  static Register MulHigh16(Register a, Register b) { return _mm256_mulhi_epu16(a, b); }
};

}  // namespace

size_t PackBgrxAvx2(const uint8_t* in, size_t pixels, uint8_t* out, const Channels& c) {
  return PackBgrx<Avx2>(in, pixels, out, c);
}
#if defined(__clang__)
#pragma clang attribute pop
#endif
#else
size_t PackBgrxAvx2(const uint8_t*, size_t, uint8_t*, const Channels&) { return 0; }
#endif

}  // namespace pack16
