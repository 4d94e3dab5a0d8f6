// Quarlin codec library: what the driver, the codec families and the entropy back-ends
// share. Not installed; users of the library see the headers of include/ only.
#pragma once

#ifndef QUARLIN_INTERNALS
#error "a private header of the codec library: link the target quarlin_internal to use it"
#endif

#include <cstdint>
#include <cstring>

#include "quarlin.h"

namespace quarlin {

// The error path: any code below an entry point abandons the stream by throwing this; the
// entry point catches it (see boundary.h), terminates the current source or sink and returns
// the code. It never crosses the C interface.
struct Abort {
  int code;
};

[[noreturn]] void abort_with(quarlin_ctx* ctx, int code);

// The result code of the exception being handled: an abort's own code, 6 for memory running
// out, 5 for anything else. Call it only inside a catch handler.
int code_of_current_exception() noexcept;

// printf-style diagnostic through the library's debug hook (2047 characters at most).
void report(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Statistics dumps go to a second hook that this library leaves switched off.
void statistics(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Coder signatures, indexed by codec row and by column = bpp / 8 - 1.
using encoder_fn = int (*)(quarlin_ctx* ctx, const uint8_t* pixels, int width, int height,
                           int bytes_per_line);
using difference_encoder_fn = int (*)(quarlin_ctx* ctx, const uint8_t* pixels,
                                      const uint8_t* previous, int width, int height,
                                      int bytes_per_line, int previous_bytes_per_line);
using decoder_fn = int (*)(quarlin_ctx* ctx, uint8_t* output, int width, int height);
using difference_decoder_fn = int (*)(quarlin_ctx* ctx, const uint8_t* previous, uint8_t* output,
                                      int width, int height, int previous_bytes_per_line);

struct coder_tables {
  encoder_fn encoders[QUARLIN_ROWS][4];
  difference_encoder_fn difference_encoders[QUARLIN_ROWS][4];
  decoder_fn decoders[QUARLIN_ROWS][4];
  difference_decoder_fn difference_decoders[QUARLIN_ROWS][4];
};

inline int column_for_bpp(int bpp) { return bpp / 8 - 1; }

// The one codec whose decoder keeps something in the context from one stream to the next
// besides the image cache: "Oskel JPEG-LS" stores its tiles in the tile slot store.
constexpr int oskel_jpegls_row = 23;

// Ends the length-prefixed pieces of a payload, chunks and entropy blocks alike.
constexpr int32_t end_marker = -1;

// Entropy back-ends, indexed by wrapper slot (1 LZO, 2 bzip2, 3 Huffman). The state pointer
// belongs to the wrapper and is released with release().
struct entropy_backend {
  // Compresses in[0..in_length) into out (capacity *out_length, replaced by the bytes
  // written). last is 1 from term_destination. A back-end may instead write its own
  // length-prefixed blocks into `underlying` and report 0 bytes. ctx is the encoding context,
  // whose codec state holds what a back-end keeps beyond its wrapper (LZO's work area).
  int (*compress)(quarlin_ctx* ctx, void** state, quarlin_destination* underlying,
                  const uint8_t* in, int32_t in_length, uint8_t* out, int32_t* out_length,
                  int last);
  // Decompresses one block: 0 on success, 4 when out is too small, else a result code.
  int (*decompress)(void** state, const uint8_t* in, int32_t in_length, uint8_t* out,
                    int32_t* out_length);
  void (*release)(void* state);
  // Called when a payload starts to be read (may be null): whatever a payload abandoned
  // part-way left in the decompression state is dropped here.
  void (*begin_payload)(void** state);
};

// Wrapper slot of an entropy field: 0 none, 1 LZO, 2 bzip2, 3 Huffman, -1 not a valid field.
int entropy_slot(uint32_t id);
const entropy_backend* backend_for_slot(int slot);

// Ceilings on what a stream can make the library allocate while reading. A codec asks for at
// most max_fill bytes in one fill_input; an entropy block longer than max_entropy_block, or one
// that needs a window beyond max_entropy_window to decompress, ends the decode with 6. Our own
// entropy sink never buffers more than entropy_sink_block bytes per block, so every stream this
// library writes decodes within these limits.
constexpr int32_t max_fill = 16 << 20;
constexpr int32_t max_entropy_block = 8 << 20;
constexpr int32_t max_entropy_window = 128 << 20;
constexpr int32_t entropy_sink_block = 4 << 20;

// The codec table: one row per codec row of the identifier word.
struct codec_row_info {
  const char* name;  // nullptr for the reserved row 7
  bool lossy;
  bool difference;
};
const codec_row_info& row_info(int row);  // row 0..QUARLIN_ROWS-1

// Reference figures used by codec selection and the benchmarks (32 bpp, reference machine).
struct reference_row {
  double encode;     // pixels per second
  double decode;     // pixels per second
  float ratio[4];    // 3-bytes-per-pixel size / coded size: none, LZO, bzip2, Huffman
  float quality[2];  // image-quality figures of the lossy codecs, 0 for lossless ones
};
const reference_row& reference(int row);  // row 0..QUARLIN_ROWS-1
// Entropy back-ends by wrapper slot: {encode, decode} pixels per second.
extern const double entropy_reference_speed[4][2];

inline int bytes_per_pixel(int bpp) { return bpp / 8; }

// Registration: each family fills its own rows once, when the tables are first used.
void register_raw(coder_tables* tables);
void register_packbits(coder_tables* tables);
void register_colorcell(coder_tables* tables);
void register_dpcm(coder_tables* tables);
void register_jpeg(coder_tables* tables);
void register_jpegls(coder_tables* tables);
const entropy_backend* lzo_backend();
const entropy_backend* bzip2_backend();
const entropy_backend* huffman_backend();

const coder_tables& tables();

// Frees the encoder-side selection tables of a context (none is fine).
void encoder_tables_free(quarlin_encoder_tables* tables);

void tile_index_free(quarlin_tile_index_table* table);

// A copy of size bytes of pixels under the key, made apart from any cache (cache.cpp); its data
// is left out when memory is short, so that entering it can still touch an entry of its key.
// nullptr when not even that can be made.
quarlin_cache_copy* cache_copy_make(const quarlin_cache_key& key, const uint8_t* pixels,
                                    uint64_t size);

// ---- reading and writing inside codecs ----

inline int32_t available(const quarlin_source* src) {
  const auto n = src->end - src->next_byte;
  return n > 0 ? static_cast<int32_t>(n) : 0;
}

// Makes k bytes readable at src->next_byte or abandons the stream with 13.
inline void need(quarlin_source* src, int32_t k) {
  if (available(src) < k && (!src->fill_input(src, k) || available(src) < k))
    abort_with(src->ctx, QUARLIN_INPUT_ENDED);
}

inline uint8_t read_u8(quarlin_source* src) {
  need(src, 1);
  return *src->next_byte++;
}

inline uint16_t read_u16le(quarlin_source* src) {
  need(src, 2);
  const uint8_t* p = src->next_byte;
  src->next_byte += 2;
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint32_t read_u32le(quarlin_source* src) {
  need(src, 4);
  const uint8_t* p = src->next_byte;
  src->next_byte += 4;
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Copies n bytes from the source, refilling as often as needed.
void read_bytes(quarlin_source* src, uint8_t* out, size_t n);

// Makes room for k bytes at dst->next_byte, flushing once; abandons with 4 when the sink
// cannot make room.
inline void reserve(quarlin_destination* dst, int32_t k) {
  if (dst->free_bytes < k && (!dst->flush_output(dst) || dst->free_bytes < k))
    abort_with(dst->ctx, QUARLIN_DESTINATION_TOO_SMALL);
}

inline void put_u8(quarlin_destination* dst, uint8_t v) {
  reserve(dst, 1);
  *dst->next_byte++ = v;
  dst->free_bytes -= 1;
}

inline void put_u16le(quarlin_destination* dst, uint16_t v) {
  reserve(dst, 2);
  dst->next_byte[0] = static_cast<uint8_t>(v);
  dst->next_byte[1] = static_cast<uint8_t>(v >> 8);
  dst->next_byte += 2;
  dst->free_bytes -= 2;
}

inline void put_u32le(quarlin_destination* dst, uint32_t v) {
  reserve(dst, 4);
  for (int i = 0; i < 4; ++i) dst->next_byte[i] = static_cast<uint8_t>(v >> (8 * i));
  dst->next_byte += 4;
  dst->free_bytes -= 4;
}

// Writes n bytes, flushing as often as needed.
void write_bytes(quarlin_destination* dst, const uint8_t* in, size_t n);

// quarlin_write_header inside the library: 32, or 0 when the sink has no room for the header; a
// sink that aborts while making room abandons the stream.
int write_header(quarlin_destination* dst, const quarlin_header& header);

}  // namespace quarlin
