// "+ huffman" entropy back-end: a byte-wise canonical Huffman coder. Each flush of the entropy
// sink becomes one block with its own code, so blocks decode independently:
//   u32 decoded length | packed code-length table | code bits, most significant bit first.
#include <algorithm>
#include <iterator>
#include <cstdlib>
#include <cstring>
#include <new>

#include "quarlin_internal.h"

namespace quarlin {
namespace {

constexpr int max_code_length = 32;
constexpr int symbols = 256;

// ---- code construction (encoder) ----

// Code lengths of a Huffman code for the given frequencies; absent values get 0. A lone value
// gets length 1 (the code "0"). Returns the longest length.
int huffman_lengths(const uint64_t freq[symbols], uint8_t lengths[symbols]) {
  struct node {
    uint64_t weight;
    int parent;
  };
  node nodes[2 * symbols];
  int heap[symbols];
  int heap_size = 0;
  int count = 0;
  auto lighter = [&](int a, int b) {
    return nodes[a].weight < nodes[b].weight || (nodes[a].weight == nodes[b].weight && a < b);
  };
  auto push = [&](int n) {
    int i = heap_size++;
    while (i > 0 && lighter(n, heap[(i - 1) / 2])) {
      heap[i] = heap[(i - 1) / 2];
      i = (i - 1) / 2;
    }
    heap[i] = n;
  };
  auto pop = [&]() {
    const int top = heap[0];
    const int last = heap[--heap_size];
    int i = 0;
    for (;;) {
      int child = 2 * i + 1;
      if (child >= heap_size) break;
      if (child + 1 < heap_size && lighter(heap[child + 1], heap[child])) ++child;
      if (!lighter(heap[child], last)) break;
      heap[i] = heap[child];
      i = child;
    }
    if (heap_size > 0) heap[i] = last;
    return top;
  };

  for (int s = 0; s < symbols; ++s) {
    lengths[s] = 0;
    nodes[s] = {freq[s], -1};
    if (freq[s]) {
      push(s);
      ++count;
    }
  }
  if (count == 0) return 0;
  if (count == 1) {
    lengths[heap[0]] = 1;
    return 1;
  }
  int next = symbols;
  while (heap_size > 1) {
    const int a = pop();
    const int b = pop();
    nodes[next] = {nodes[a].weight + nodes[b].weight, -1};
    nodes[a].parent = next;
    nodes[b].parent = next;
    push(next++);
  }
  int longest = 0;
  for (int s = 0; s < symbols; ++s) {
    if (!freq[s]) continue;
    int depth = 0;
    for (int n = s; nodes[n].parent >= 0; n = nodes[n].parent) ++depth;
    lengths[s] = static_cast<uint8_t>(depth);
    longest = std::max(longest, depth);
  }
  return longest;
}

// Lengths limited to max_code_length: flattening the frequencies keeps the code complete
// (every Huffman code on two or more values is), which the canonical assignment needs.
int limited_lengths(const uint64_t freq[symbols], uint8_t lengths[symbols]) {
  uint64_t f[symbols];
  std::copy(freq, freq + symbols, f);
  for (;;) {
    const int longest = huffman_lengths(f, lengths);
    if (longest <= max_code_length) return longest;
    for (auto& v : f)
      if (v) v = (v + 1) / 2;
  }
}

// Canonical codes: longest length first, values of one length in descending order, the code
// counter shifted right by one between lengths.
void canonical_codes(const uint8_t lengths[symbols], uint32_t codes[symbols]) {
  uint64_t counter = 0;
  for (int len = max_code_length; len >= 1; --len) {
    for (int s = symbols - 1; s >= 0; --s)
      if (lengths[s] == len) codes[s] = static_cast<uint32_t>(counter++);
    counter >>= 1;
  }
}

// ---- code-length table packing ----

int number_class(int v) { return v >= 26 ? 26 : v >= 13 ? 13 : 0; }

class nibble_writer {
 public:
  nibble_writer(uint8_t* out, int32_t capacity) : out_(out), capacity_(capacity) {}
  bool put(int nibble) {
    const int32_t byte = count_ / 2;
    if (byte >= capacity_) return false;
    if (count_ % 2 == 0)
      out_[byte] = static_cast<uint8_t>(nibble << 4);
    else
      out_[byte] |= static_cast<uint8_t>(nibble);
    ++count_;
    return true;
  }
  // A number in the current base, with an escape first when its class differs from it.
  bool number(int v) {
    const int cls = number_class(v);
    if (cls != base_) {
      if (!put(13 + cls / 13)) return false;
      base_ = cls;
    }
    return put(v - base_);
  }
  int32_t bytes() const { return (count_ + 1) / 2; }

 private:
  uint8_t* out_;
  int32_t capacity_;
  int32_t count_ = 0;
  int base_ = 0;
};

// Writes the table exactly as the reader parses it: the writer follows the reader's count of
// equal lengths, so a count token appears wherever the reader expects one (also when the
// third equal length is the 256th, then with count 0), and a run continues after a count with
// two more values before the next count.
bool pack_lengths(const uint8_t lengths[symbols], nibble_writer& w) {
  int previous = 0;
  int equal = 0;
  int i = 0;
  while (i < symbols) {
    const int v = lengths[i++];
    if (!w.number(v)) return false;
    equal = v == previous ? equal + 1 : 0;
    previous = v;
    if (equal == 2) {
      int more = 0;
      while (i + more < symbols && more < 32 && lengths[i + more] == v) ++more;
      if (!w.number(more)) return false;
      i += more;
      equal = 0;
    }
  }
  return true;
}

class nibble_reader {
 public:
  nibble_reader(const uint8_t* in, int32_t length) : in_(in), length_(length) {}
  bool get(int& nibble) {
    const int32_t byte = count_ / 2;
    if (byte >= length_) return false;
    nibble = count_ % 2 == 0 ? in_[byte] >> 4 : in_[byte] & 15;
    ++count_;
    return true;
  }
  bool number(int& v) {
    int n;
    if (!get(n)) return false;
    if (n <= 12) {
      v = base_ + n;
      return true;
    }
    base_ = (n - 13) * 13;
    if (!get(n)) return false;
    v = base_ + n;
    return true;
  }
  int32_t bytes() const { return (count_ + 1) / 2; }

 private:
  const uint8_t* in_;
  int32_t length_;
  int32_t count_ = 0;
  int base_ = 0;
};

bool unpack_lengths(nibble_reader& r, uint8_t lengths[symbols]) {
  int previous = 0;
  int equal = 0;
  int i = 0;
  while (i < symbols) {
    int v;
    if (!r.number(v) || v > max_code_length) return false;
    lengths[i++] = static_cast<uint8_t>(v);
    equal = v == previous ? equal + 1 : 0;
    previous = v;
    if (equal == 2) {
      int more;
      if (!r.number(more)) return false;
      for (; more > 0 && i < symbols; --more) lengths[i++] = static_cast<uint8_t>(v);
      equal = 0;
    }
  }
  return true;
}

// ---- code bits ----

class bit_writer {
 public:
  bit_writer(uint8_t* out, int32_t capacity) : out_(out), end_(out + capacity), p_(out) {}
  // code has at most 32 bits; at most 31 bits are pending before the call.
  bool put(uint32_t code, int length) {
    acc_ = (acc_ << length) | code;
    pending_ += length;
    if (pending_ >= 32) {
      if (end_ - p_ < 4) return false;
      pending_ -= 32;
      const uint32_t word = static_cast<uint32_t>(acc_ >> pending_);
      p_[0] = static_cast<uint8_t>(word >> 24);
      p_[1] = static_cast<uint8_t>(word >> 16);
      p_[2] = static_cast<uint8_t>(word >> 8);
      p_[3] = static_cast<uint8_t>(word);
      p_ += 4;
    }
    return true;
  }
  bool finish() {
    while (pending_ > 0) {
      if (p_ == end_) return false;
      const int shift = pending_ - 8;
      *p_++ = static_cast<uint8_t>(shift >= 0 ? acc_ >> shift : acc_ << -shift);
      pending_ = std::max(shift, 0);
    }
    return true;
  }
  int32_t bytes() const { return static_cast<int32_t>(p_ - out_); }

 private:
  uint8_t* out_;
  uint8_t* end_;
  uint8_t* p_;
  uint64_t acc_ = 0;
  int pending_ = 0;
};

int huffman_compress(quarlin_ctx* /*ctx*/, void** /*state*/, quarlin_destination* /*underlying*/,
                     const uint8_t* in, int32_t in_length, uint8_t* out, int32_t* out_length,
                     int /*last*/) {
  if (in_length <= 0) {
    *out_length = 0;
    return QUARLIN_OK;
  }
  if (!in || !out) return QUARLIN_ILLEGAL_DATA;
  if (*out_length < 4) return QUARLIN_DESTINATION_TOO_SMALL;

  uint64_t freq[symbols] = {};
  for (int32_t i = 0; i < in_length; ++i) ++freq[in[i]];
  uint8_t lengths[symbols];
  limited_lengths(freq, lengths);
  uint32_t codes[symbols];
  canonical_codes(lengths, codes);

  nibble_writer table(out + 4, *out_length - 4);
  if (!pack_lengths(lengths, table) || table.bytes() >= *out_length - 4)
    return QUARLIN_DESTINATION_TOO_SMALL;
  bit_writer bits(out + 4 + table.bytes(), *out_length - 4 - table.bytes());
  for (int32_t i = 0; i < in_length; ++i)
    if (!bits.put(codes[in[i]], lengths[in[i]])) return QUARLIN_DESTINATION_TOO_SMALL;
  if (!bits.finish()) return QUARLIN_DESTINATION_TOO_SMALL;

  const auto n = static_cast<uint32_t>(in_length);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(n >> (8 * i));
  *out_length = 4 + table.bytes() + bits.bytes();
  return QUARLIN_OK;
}

// ---- decoding ----

constexpr int lookup_bits = 11;

// Decoding tables of one block, kept in the source wrapper between blocks.
struct huffman_decoder {
  // By the next lookup_bits bits: the one or two symbols whose codes fit in them (first |
  // second << 8 | first length << 16 | both lengths << 21 | count << 26); count 0 sends the
  // decoder to the per-length search for longer (or invalid) codes.
  uint32_t pairs[1u << lookup_bits];
  // Codes of at most lookup_bits bits: symbol | length << 8; 0 sends the decoder to the
  // per-length search for longer (or invalid) codes.
  uint16_t lookup[1u << lookup_bits];
  // Per length: first canonical code, number of codes, index of its first value in values[].
  uint64_t first[max_code_length + 1];
  uint32_t count[max_code_length + 1];
  uint32_t offset[max_code_length + 1];
  uint8_t values[symbols];
  int longest;
};

// Fails when the lengths do not form a prefix code under the canonical assignment.
bool build_decoder(const uint8_t lengths[symbols], huffman_decoder& d) {
  std::fill(std::begin(d.count), std::end(d.count), 0u);
  d.longest = 0;
  for (int s = 0; s < symbols; ++s) {
    ++d.count[lengths[s]];
    d.longest = std::max(d.longest, int(lengths[s]));
  }
  if (d.longest == 0) return false;
  d.count[0] = 0;
  uint32_t position = 0;
  for (int len = d.longest; len >= 1; --len) {
    d.offset[len] = position;
    for (int s = symbols - 1; s >= 0; --s)
      if (lengths[s] == len) d.values[position++] = static_cast<uint8_t>(s);
  }
  // Walking from the longest length down, the codes of a length continue the counter. When
  // the counter is odd before the shift, the last longer code shares its prefix with the
  // next shorter code, so no shorter code may follow.
  uint32_t shorter = 0;  // codes shorter than the current length
  for (int len = 1; len < d.longest; ++len) shorter += d.count[len];
  uint64_t counter = 0;
  for (int len = d.longest; len >= 1; --len) {
    d.first[len] = counter;
    counter += d.count[len];
    if (counter > (uint64_t(1) << len)) return false;
    if ((counter & 1) && shorter > 0) return false;
    counter >>= 1;
    if (len > 1) shorter -= d.count[len - 1];
  }
  std::fill(std::begin(d.lookup), std::end(d.lookup), uint16_t(0));
  for (int len = 1; len <= std::min(d.longest, lookup_bits); ++len) {
    for (uint32_t i = 0; i < d.count[len]; ++i) {
      const uint32_t code = static_cast<uint32_t>(d.first[len] + i);
      const uint32_t lo = code << (lookup_bits - len);
      const uint32_t hi = (code + 1) << (lookup_bits - len);
      const auto entry = static_cast<uint16_t>(d.values[d.offset[len] + i] | (len << 8));
      for (uint32_t e = lo; e < hi; ++e) d.lookup[e] = entry;
    }
  }
  constexpr uint32_t mask = (1u << lookup_bits) - 1;
  for (uint32_t e = 0; e <= mask; ++e) {
    const uint16_t first = d.lookup[e];
    const uint32_t len1 = first >> 8;
    if (!len1) {
      d.pairs[e] = 0;
      continue;
    }
    uint32_t pair = (first & 0xFF) | (len1 << 16) | (len1 << 21) | (1u << 26);
    const uint16_t second = d.lookup[(e << len1) & mask];
    const uint32_t len2 = second >> 8;
    if (len2 && len1 + len2 <= uint32_t(lookup_bits))
      pair = (first & 0xFF) | (uint32_t(second & 0xFF) << 8) | (len1 << 16) |
             ((len1 + len2) << 21) | (2u << 26);
    d.pairs[e] = pair;
  }
  return true;
}

// Decodes exactly n symbols from the code bits; false on an invalid code or when the symbols
// need more bits than the block holds. Each refill leaves at least 56 bits; symbols are then
// decoded while 32 remain (the longest code), several per refill.
bool decode_symbols(const huffman_decoder& d, const uint8_t* in, size_t in_length, uint8_t* out,
                    size_t n) {
  const uint8_t* p = in;
  const uint8_t* const end = in + in_length;
  uint64_t buffer = 0;  // next bits at the top
  int bits = 0;
  uint64_t padding = 0;  // zero bytes read past the block
  size_t i = 0;
  while (i < n) {
    if (end - p >= 8) {
      uint64_t word;
      std::memcpy(&word, p, 8);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
      word = __builtin_bswap64(word);
#endif
      buffer |= word >> bits;
      p += (63 - bits) >> 3;
      bits |= 56;
    } else {
      while (bits <= 56) {
        uint64_t byte = 0;
        if (p < end)
          byte = *p++;
        else
          ++padding;
        buffer |= byte << (56 - bits);
        bits += 8;
      }
    }
    while (bits >= max_code_length && i < n) {
      const uint32_t pair = d.pairs[buffer >> (64 - lookup_bits)];
      const uint32_t count = pair >> 26;
      int len;
      if (count == 2 && i + 1 < n) [[likely]] {
        out[i] = static_cast<uint8_t>(pair);
        out[i + 1] = static_cast<uint8_t>(pair >> 8);
        i += 2;
        len = int((pair >> 21) & 31);
      } else if (count) {
        out[i++] = static_cast<uint8_t>(pair);
        len = int((pair >> 16) & 31);
      } else {
        for (len = lookup_bits + 1;; ++len) {
          if (len > d.longest) return false;
          const uint64_t prefix = buffer >> (64 - len);
          if (prefix >= d.first[len]) {
            if (prefix - d.first[len] >= d.count[len]) return false;
            out[i++] = d.values[d.offset[len] + (prefix - d.first[len])];
            break;
          }
        }
      }
      buffer <<= len;
      bits -= len;
    }
  }
  const uint64_t consumed = 8 * (uint64_t(p - in) + padding) - uint64_t(bits);
  return consumed <= uint64_t(in_length) * 8;
}

int huffman_decompress(void** state, const uint8_t* in, int32_t in_length, uint8_t* out,
                       int32_t* out_length) {
  if (!in || !out || in_length < 0) return QUARLIN_ILLEGAL_DATA;
  if (int64_t(*out_length) < int64_t(in_length) * 8) return QUARLIN_DESTINATION_TOO_SMALL;
  if (in_length < 4) {
    report("error: Error <%d> while decoding Huffman (Unpack Table)", -1);
    return QUARLIN_GENERAL_ERROR;
  }
  const uint32_t length =
      uint32_t(in[0]) | (uint32_t(in[1]) << 8) | (uint32_t(in[2]) << 16) | (uint32_t(in[3]) << 24);
  uint8_t lengths[symbols];
  nibble_reader table(in + 4, in_length - 4);
  if (!unpack_lengths(table, lengths)) {
    report("error: Error <%d> while decoding Huffman (Unpack Table)", -1);
    return QUARLIN_GENERAL_ERROR;
  }
  if (length == 0) {
    *out_length = 0;
    return QUARLIN_OK;
  }
  auto* d = static_cast<huffman_decoder*>(*state);
  if (!d) {
    d = new (std::nothrow) huffman_decoder;
    if (!d) return QUARLIN_OUT_OF_MEMORY;
    *state = d;
  }
  if (!build_decoder(lengths, *d)) {
    report("error: Error <%d> while decoding Huffman (Init)", -1);
    return QUARLIN_GENERAL_ERROR;
  }
  // Every code has at least one bit, so a length beyond the (8 x block) output cannot be
  // honest; it is refused rather than answered with a larger buffer.
  const int32_t code_offset = 4 + table.bytes();
  if (length > uint32_t(*out_length) ||
      !decode_symbols(*d, in + code_offset, size_t(in_length - code_offset), out, length)) {
    report("error: Error <%d> while decoding HUFFMAN", -1);
    return QUARLIN_GENERAL_ERROR;
  }
  *out_length = static_cast<int32_t>(length);
  return QUARLIN_OK;
}

void huffman_release(void* state) { delete static_cast<huffman_decoder*>(state); }

const entropy_backend huffman = {huffman_compress, huffman_decompress, huffman_release, nullptr};

}  // namespace

const entropy_backend* huffman_backend() { return &huffman; }

}  // namespace quarlin
