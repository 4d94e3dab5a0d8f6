/* Quarlin codec library: public interface.
 *
 * Plain C structures and function tables so that render servers written in C can
 * link the same library. Every entry point returns a result code (0 = success);
 * nothing escapes as an exception. All stream fields are little-endian.
 */
#ifndef QUARLIN_H
#define QUARLIN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum quarlin_result {
  QUARLIN_OK = 0,
  QUARLIN_UNKNOWN_CODEC = 1,
  QUARLIN_ILLEGAL_DATA = 2,
  QUARLIN_UNSUPPORTED_BPP = 3,
  QUARLIN_DESTINATION_TOO_SMALL = 4,
  QUARLIN_GENERAL_ERROR = 5,
  QUARLIN_OUT_OF_MEMORY = 6,
  QUARLIN_PREVIOUS_SIZE_MISMATCH = 7,
  QUARLIN_NO_PREVIOUS_FRAME = 8,
  QUARLIN_NOT_CACHED = 9,
  QUARLIN_TRANSFER_CANCELLED = 10,
  QUARLIN_READ_FAILED = 11,
  QUARLIN_CLIENT_GONE = 12,
  QUARLIN_INPUT_ENDED = 13,
  QUARLIN_ENTROPY_FAILED = 14
};

/* Codec identifier word: bits 0..27 codec number, bits 28..31 entropy back-end. */
#define QUARLIN_CODEC_MASK 0x0FFFFFFFu
#define QUARLIN_ENTROPY_MASK 0xF0000000u
#define QUARLIN_ENTROPY_LZO 0x10000000u
#define QUARLIN_ENTROPY_BZIP2 0x20000000u
#define QUARLIN_ENTROPY_HUFFMAN 0x40000000u
#define QUARLIN_CODEC_CACHED 0x40000u
#define QUARLIN_ROWS 25 /* codec rows 0..24 */

typedef struct quarlin_ctx quarlin_ctx;
typedef struct quarlin_source quarlin_source;
typedef struct quarlin_destination quarlin_destination;

/* A byte source: a window over buffered input plus four operations. Codecs read by
 * advancing next_byte after making sure enough bytes are available. Concrete sources
 * embed this struct as their first member. */
struct quarlin_source {
  const uint8_t* next_byte;
  const uint8_t* end;
  int32_t total_in;
  quarlin_ctx* ctx;
  void (*init_source)(quarlin_source* src);
  /* Make at least tofill bytes available from next_byte on; 0 asks for as many as fit. */
  int (*fill_input)(quarlin_source* src, int32_t tofill);
  void (*term_source)(quarlin_source* src);
  void (*skip_input)(quarlin_source* src, int32_t n);
};

/* A byte sink. Codecs store at next_byte, then advance it and lower free_bytes. */
struct quarlin_destination {
  uint8_t* next_byte;
  int32_t free_bytes;
  int32_t total_out;
  quarlin_ctx* ctx;
  void (*init_destination)(quarlin_destination* dst);
  int (*flush_output)(quarlin_destination* dst);
  void (*term_destination)(quarlin_destination* dst);
};

/* Opaque parts of the context. */
struct quarlin_cache;
struct quarlin_tile_store;
struct quarlin_encoder_tables;
struct quarlin_wrapper;

struct quarlin_ctx {
  struct quarlin_cache* cache;
  quarlin_destination* destination; /* set by the caller before encoding */
  quarlin_source* source;           /* set by the caller before decoding */
  struct quarlin_wrapper* sink_wrappers[4];
  struct quarlin_wrapper* source_wrappers[4];
  void* abort_target; /* armed by the entry point for the call in progress */
  uint32_t last_codec;
  struct quarlin_tile_store* tile_store;
  struct quarlin_encoder_tables* encoder_tables;
};

quarlin_ctx* quarlin_new_context(uint64_t cache_bytes);
void quarlin_free_context(quarlin_ctx* ctx);

int quarlin_encode(quarlin_ctx* ctx, uint32_t codec, const uint8_t* pixels, const uint8_t* previous,
                   int x, int y, int width, int height, int bytes_per_line,
                   int previous_bytes_per_line, int bpp, uint32_t tag, uint32_t checksum);
int quarlin_encode_simple(quarlin_ctx* ctx, uint32_t codec, const uint8_t* pixels, int width,
                          int height, int bytes_per_line, int bpp);
int quarlin_decode(quarlin_ctx* ctx, const uint8_t* previous, int previous_width,
                   int previous_height, int previous_bytes_per_line, uint8_t* output,
                   size_t output_capacity, int* out_width, int* out_height, int* out_bpp);
int quarlin_send_cached(quarlin_ctx* ctx, uint32_t tag, uint32_t checksum, int x, int y,
                        int width, int height, int bpp);

/* Header access. */
typedef struct quarlin_header {
  uint32_t codec;
  uint32_t x, y, width, height;
  uint32_t tag, checksum;
  uint32_t bpp;
  uint32_t payload_flag;
} quarlin_header;
/* Returns 14 or 32 (the header length), or 0 when the bytes are no valid header. */
int quarlin_read_header(const uint8_t* bytes, quarlin_header* out);
int quarlin_write_header(quarlin_destination* dst, const quarlin_header* header);

const char* quarlin_codec_name(uint32_t id);
const char* quarlin_error_string(int code); /* NULL for codes without a message */
int quarlin_is_difference(uint32_t id);
int quarlin_is_lossy(uint32_t id);
uint32_t quarlin_supported_codecs(void);
uint32_t quarlin_last_codec(const quarlin_ctx* ctx);
int quarlin_codec_row(uint32_t id);

/* Sources and sinks. The caller owns what these return and frees it with the matching call. */
quarlin_source* quarlin_memory_source_new(const uint8_t* buffer, size_t length);
void quarlin_memory_source_free(quarlin_source* src);
quarlin_destination* quarlin_memory_destination_new(uint8_t* buffer, size_t size);
void quarlin_memory_destination_free(quarlin_destination* dst);

/* Reads through a TLS connection when tls_read is set, otherwise from the socket. The
 * callback returns the byte count, 0 on close, -1 with *would_block set to retry. */
typedef int (*quarlin_tls_read_fn)(void* tls, void* buffer, int length, int* would_block);
typedef int (*quarlin_tls_write_fn)(void* tls, const void* buffer, int length, int* would_block);
typedef int (*quarlin_idle_fn)(void* user);

quarlin_source* quarlin_socket_source_new(int capacity, int fd, void* tls, quarlin_tls_read_fn tls_read);
/* Shares the session's left-over buffer: bytes read beyond the stream go back there. */
quarlin_source* quarlin_session_socket_source_new(int capacity, int fd, uint8_t* leftover_start,
                                                  uint8_t** leftover_pos, int leftover_size,
                                                  int* leftover_count, quarlin_idle_fn idle,
                                                  void* idle_user, void* tls,
                                                  quarlin_tls_read_fn tls_read);
/* The socket the source reads; -1 marks it closed. */
void quarlin_socket_source_set_fd(quarlin_source* src, int fd);
void quarlin_socket_source_free(quarlin_source* src);

quarlin_destination* quarlin_socket_destination_new(int capacity, int fd, quarlin_idle_fn idle,
                                                    void* idle_user, void* tls,
                                                    quarlin_tls_write_fn tls_write);
void quarlin_socket_destination_free(quarlin_destination* dst);

/* Diagnostics go to this hook (default: stderr when QUARLIN_DEBUG is set, else nowhere). */
typedef void (*quarlin_debug_fn)(const char* message);
void quarlin_set_debug_output(quarlin_debug_fn fn);

#ifdef __cplusplus
}
#endif

#endif
