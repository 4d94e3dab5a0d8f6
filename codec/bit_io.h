// Bit streams stored least significant bit first (bit i is bit i mod 8 of byte i / 8), read
// from a Quarlin source and written to a Quarlin destination in place.
#pragma once

#include <cstdint>
#include <cstring>

#include "quarlin_internal.h"

namespace quarlin {

inline uint64_t load_u64le(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

// Reads straight out of the source's window. The window may move when the source refills, so
// only the position inside the current byte is kept across a refill. Bits past the end of the
// input read as zeros; the reader fails the stream only when such bits are actually consumed.
class lsb_reader {
 public:
  explicit lsb_reader(quarlin_source* src)
      : src_(src), base_(src->next_byte), size_(static_cast<size_t>(available(src))) {}

  // At least 57 bits from the current position, the next bit in bit 0.
  uint64_t peek() {
    if (pos_ + 8 <= size_) [[likely]]
      return load_u64le(base_ + pos_) >> bit_;
    return peek_near_end();
  }

  void skip(unsigned n) {
    bit_ += n;
    pos_ += bit_ >> 3;
    bit_ &= 7;
  }

  // Leaves the source after the last byte used, a partly used one included.
  void finish() {
    const size_t used = pos_ + (bit_ ? 1 : 0);
    if (used > size_) abort_with(src_->ctx, QUARLIN_INPUT_ENDED);
    src_->next_byte = base_ + used;
  }

 private:
  uint64_t peek_near_end() {
    if (pos_ > size_ || (pos_ == size_ && bit_ > 0))
      abort_with(src_->ctx, QUARLIN_INPUT_ENDED);  // bits beyond the input were used
    if (!exhausted_) {
      // A source that cannot make 8 bytes available has reached the end of the payload;
      // asking again would only count towards its end-of-stream limit.
      src_->next_byte = base_ + pos_;
      const bool more = src_->fill_input(src_, 8);
      base_ = src_->next_byte;
      size_ = static_cast<size_t>(available(src_));
      pos_ = 0;
      if (!more || size_ < 8) exhausted_ = true;
      if (size_ >= 8) return load_u64le(base_) >> bit_;
    }
    uint8_t tail[8] = {};
    std::memcpy(tail, base_ + pos_, size_ - pos_);
    return load_u64le(tail) >> bit_;
  }

  quarlin_source* src_;
  const uint8_t* base_;
  size_t size_;
  size_t pos_ = 0;
  unsigned bit_ = 0;
  bool exhausted_ = false;
};

// Collects bits in a 64-bit word and hands whole bytes to the destination, four at a time, so
// the destination is asked for room once per 32 bits.
class lsb_writer {
 public:
  explicit lsb_writer(quarlin_destination* dst) : dst_(dst) {}

  // value < 2^length, length <= 32.
  void put(uint64_t value, unsigned length) {
    acc_ |= value << pending_;
    pending_ += length;
    if (pending_ >= 32) spill();
  }

  // Writes the last, partly filled byte padded with zero bits.
  void finish() {
    const int32_t n = static_cast<int32_t>((pending_ + 7) / 8);
    reserve(dst_, n);
    for (int32_t i = 0; i < n; ++i) dst_->next_byte[i] = static_cast<uint8_t>(acc_ >> (8 * i));
    dst_->next_byte += n;
    dst_->free_bytes -= n;
    acc_ = 0;
    pending_ = 0;
  }

 private:
  void spill() {
    reserve(dst_, 4);
    const auto word = static_cast<uint32_t>(acc_);
    for (int i = 0; i < 4; ++i) dst_->next_byte[i] = static_cast<uint8_t>(word >> (8 * i));
    dst_->next_byte += 4;
    dst_->free_bytes -= 4;
    acc_ >>= 32;
    pending_ -= 32;
  }

  quarlin_destination* dst_;
  uint64_t acc_ = 0;
  unsigned pending_ = 0;
};

}  // namespace quarlin
