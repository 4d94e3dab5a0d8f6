/* Quarlin codec library: public interface.
 *
 * Plain C structures and function tables so that render servers written in C can
 * link the same library. Every entry point returns a result code (0 = success);
 * nothing escapes as an exception. All stream fields are little-endian.
 *
 * Contexts share no state: each context may be used on its own thread, several at once. One
 * context (with its sources and sinks) belongs to one thread at a time.
 */
#ifndef QUARLIN_H
#define QUARLIN_H

#include <stddef.h>
#include <stdint.h>

/* On every entry point: nothing is thrown across this interface, and C++ callers see it said. */
#ifdef __cplusplus
#define QUARLIN_NOEXCEPT noexcept
#else
#define QUARLIN_NOEXCEPT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The shared library is built with hidden visibility: what this header declares is all it
 * exports. */
#if defined(__GNUC__)
#pragma GCC visibility push(default)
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
struct quarlin_codec_state;

struct quarlin_tile_index_table;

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
  /* Encoder side only, made on first use of quarlin_tile_index. */
  struct quarlin_tile_index_table* tile_index;
  uint64_t cache_bytes;
  /* What a failed decode left unread in ctx->source (see quarlin_skip_payload). */
  uint32_t unread;
  /* The codecs' working state kept from one stream to the next (JPEG objects, LZO work area,
   * colour-cell tuning). */
  struct quarlin_codec_state* codec_state;
};

quarlin_ctx* quarlin_new_context(uint64_t cache_bytes) QUARLIN_NOEXCEPT;
void quarlin_free_context(quarlin_ctx* ctx) QUARLIN_NOEXCEPT;

int quarlin_encode(quarlin_ctx* ctx, uint32_t codec, const uint8_t* pixels, const uint8_t* previous,
                   int x, int y, int width, int height, int bytes_per_line,
                   int previous_bytes_per_line, int bpp, uint32_t tag,
                   uint32_t checksum) QUARLIN_NOEXCEPT;
int quarlin_encode_simple(quarlin_ctx* ctx, uint32_t codec, const uint8_t* pixels, int width,
                          int height, int bytes_per_line, int bpp) QUARLIN_NOEXCEPT;
/* The output must hold width x height x bpp / 8 bytes of the stream's header (else result 4).
 * Whatever a stream says, decoding allocates no more than a framing window of 16 MiB, entropy
 * blocks of 8 MiB and a decompressed window of 128 MiB (beyond them: result 6), and a scratch
 * tile no larger than the output. */
int quarlin_decode(quarlin_ctx* ctx, const uint8_t* previous, int previous_width,
                   int previous_height, int previous_bytes_per_line, uint8_t* output,
                   size_t output_capacity, int* out_width, int* out_height,
                   int* out_bpp) QUARLIN_NOEXCEPT;
int quarlin_send_cached(quarlin_ctx* ctx, uint32_t tag, uint32_t checksum, int x, int y, int width,
                        int height, int bpp) QUARLIN_NOEXCEPT;

/* Some decode failures leave the rest of the stream unread (an unreadable header is the only
 * one that cannot be skipped): a difference stream without a fitting previous frame leaves
 * its tile size and payload, a cache reference without cache leaves the source's read-ahead.
 * This reads through the end marker of such a payload and terminates ctx->source, so that a
 * caller sharing a connection with the stream stays in step. Does nothing (returns 0) when
 * nothing was left; returns a result code otherwise. */
int quarlin_skip_payload(quarlin_ctx* ctx) QUARLIN_NOEXCEPT;

/* Header access. */
typedef struct quarlin_header {
  uint32_t codec;
  uint32_t x, y, width, height;
  uint32_t tag, checksum;
  uint32_t bpp;
  uint32_t payload_flag;
} quarlin_header;
#define QUARLIN_HEADER_V1_SIZE 14
#define QUARLIN_HEADER_V2_SIZE 32

/* Decoding the streams of one connection on several contexts (several threads): a stream may
 * be decoded from memory on a context of its own, made without a cache, unless its codec uses
 * what a context keeps from one stream to the next (a cache reference reads the image cache,
 * "Oskel JPEG-LS" the tile slot store): such streams belong to the connection's own context,
 * in stream order. 1 for such a codec. */
int quarlin_uses_context_store(uint32_t codec) QUARLIN_NOEXCEPT;
/* The image of a stream decoded on another context, copied for the connection's cache on the
 * thread that decoded it, so that entering it in stream order costs no copy. NULL when
 * quarlin_decode would not have entered the image in a cache (a lossy codec, 64 pixels wide or
 * high or less, no tag or checksum); pixels are width x height x bpp / 8 bytes as the header
 * gives them. */
typedef struct quarlin_cache_copy quarlin_cache_copy;
quarlin_cache_copy* quarlin_cache_copy_new(const quarlin_header* header,
                                           const uint8_t* pixels) QUARLIN_NOEXCEPT;
/* Enters the copy in the context's cache exactly as a successful quarlin_decode there would
 * have entered the image: an entry with the same key is only made the most recently used.
 * Takes the copy over (NULL does nothing). */
void quarlin_cache_enter_copy(quarlin_ctx* ctx, quarlin_cache_copy* copy) QUARLIN_NOEXCEPT;
/* Frees a copy that is not entered. */
void quarlin_cache_copy_free(quarlin_cache_copy* copy) QUARLIN_NOEXCEPT;

/* Walking a stream without decoding it, to buffer it whole for a decode elsewhere: the scan
 * names how many bytes to read next and looks at each piece once it is read, from the header
 * through the payload's end marker; exactly the bytes quarlin_decode would take from a source.
 * quarlin_scan_begin returns the size of the first piece (4). quarlin_scan_next is given that
 * piece (as many bytes as the last call asked for) and returns the size of the next, 0 when
 * the stream is complete, or -1 when the bytes are no stream whose end can be known: an
 * unreadable header, or a piece length below -1 (which no encoder writes). The header is
 * filled in once it has been read. */
typedef struct quarlin_stream_scan {
  quarlin_header header;
  uint8_t header_bytes[QUARLIN_HEADER_V2_SIZE];
  uint32_t header_length;
  uint32_t stage;
  int64_t asked;
} quarlin_stream_scan;
int64_t quarlin_scan_begin(quarlin_stream_scan* scan) QUARLIN_NOEXCEPT;
int64_t quarlin_scan_next(quarlin_stream_scan* scan, const uint8_t* piece) QUARLIN_NOEXCEPT;
/* Returns 14 or 32 (the header length), or 0 when the bytes are no valid header. Reads up to
 * 32 bytes: the caller guarantees that many are readable. */
int quarlin_read_header(const uint8_t* bytes, quarlin_header* out) QUARLIN_NOEXCEPT;
/* The same for a buffer of known length: 0 also when the header is cut short. */
int quarlin_parse_header(const uint8_t* bytes, size_t length, quarlin_header* out) QUARLIN_NOEXCEPT;
/* Writes a version-2 header; returns 32, or 0 when the destination has no room for it. */
int quarlin_write_header(quarlin_destination* dst, const quarlin_header* header) QUARLIN_NOEXCEPT;

const char* quarlin_codec_name(uint32_t id) QUARLIN_NOEXCEPT;
const char* quarlin_error_string(int code) QUARLIN_NOEXCEPT; /* NULL for codes without a message */
int quarlin_is_difference(uint32_t id) QUARLIN_NOEXCEPT;
int quarlin_is_lossy(uint32_t id) QUARLIN_NOEXCEPT;
/* 1 when a decoded image of this codec is bit for bit the image that was encoded: a valid
 * identifier (no entropy bits but one back-end's, no codec bits but one, a codec of the table)
 * whose codec is not lossy. 0 for lossy codecs and for identifiers that name no codec, since
 * nothing is known of what those would deliver. */
int quarlin_is_exact(uint32_t id) QUARLIN_NOEXCEPT;
uint32_t quarlin_supported_codecs(void) QUARLIN_NOEXCEPT;
uint32_t quarlin_last_codec(const quarlin_ctx* ctx) QUARLIN_NOEXCEPT;
/* 0..24 for the rows of the codec table; 25..28 for codec bits beyond it. */
int quarlin_codec_row(uint32_t id) QUARLIN_NOEXCEPT;
/* Whether this build has a coder (plain or difference, as the codec needs) for the codec and
 * depth, entropy back-end included. */
int quarlin_can_encode(uint32_t id, int bpp) QUARLIN_NOEXCEPT;
int quarlin_can_decode(uint32_t id, int bpp) QUARLIN_NOEXCEPT;

/* Reference speeds of the codec rows at 32 bpp on the reference machine, pixels per second;
 * returns 0 for a row beyond the table. */
int quarlin_reference_speed(int row, double* encode_pixels_per_second,
                            double* decode_pixels_per_second) QUARLIN_NOEXCEPT;
/* The same for an entropy field (0 for none, else one of the QUARLIN_ENTROPY_ bits); 0 for an
 * invalid field. A figure of 1 means the reference has none. */
int quarlin_entropy_reference_speed(uint32_t entropy, double* encode_pixels_per_second,
                                    double* decode_pixels_per_second) QUARLIN_NOEXCEPT;
/* The codec benchmark's references ("Colorcell", 512 x 512). */
#define QUARLIN_BENCH_ENCODE_REFERENCE 26854488.0
#define QUARLIN_BENCH_DECODE_REFERENCE 85530878.0

/* Image cache. A decoder's cache holds pixels; an encoder's holds the same keys and sizes
 * without pixels, so that both sides evict alike. */
typedef struct quarlin_cache_key {
  uint32_t tag, checksum, x, y, width, height;
} quarlin_cache_key;

struct quarlin_cache* quarlin_cache_new(uint64_t maximum_bytes) QUARLIN_NOEXCEPT;
void quarlin_cache_free(struct quarlin_cache* cache) QUARLIN_NOEXCEPT;
int quarlin_cache_contains(const quarlin_ctx* ctx, uint32_t tag, uint32_t checksum, uint32_t x,
                           uint32_t y, uint32_t width, uint32_t height) QUARLIN_NOEXCEPT;
/* On success gives the entry's pixels (NULL in an encoder's model) and size, and makes the
 * entry the most recently used. */
int quarlin_cache_lookup(quarlin_ctx* ctx, const quarlin_cache_key* key, const uint8_t** data,
                         uint64_t* size) QUARLIN_NOEXCEPT;
/* Copies size bytes of data when data is not NULL. */
void quarlin_cache_store(quarlin_ctx* ctx, const quarlin_cache_key* key, const uint8_t* data,
                         uint64_t size) QUARLIN_NOEXCEPT;
void quarlin_cache_reset(quarlin_ctx* ctx) QUARLIN_NOEXCEPT;
void quarlin_cache_dump(const quarlin_ctx* ctx) QUARLIN_NOEXCEPT;
uint64_t quarlin_cache_used_bytes(const quarlin_ctx* ctx) QUARLIN_NOEXCEPT;
uint64_t quarlin_cache_maximum_bytes(const quarlin_ctx* ctx) QUARLIN_NOEXCEPT;
size_t quarlin_cache_entry_count(const quarlin_ctx* ctx) QUARLIN_NOEXCEPT;

/* Tile index table of an encoder of tiled streams: an index in 0 .. size - 1 for the key
 * (a, b), recycling indices once full. -1 when the context has no cache size. */
int quarlin_tile_index(quarlin_ctx* ctx, uint32_t a, uint32_t b) QUARLIN_NOEXCEPT;
int quarlin_tile_index_find(const quarlin_ctx* ctx, uint32_t a, uint32_t b) QUARLIN_NOEXCEPT;
void quarlin_tile_index_stats(const quarlin_ctx* ctx) QUARLIN_NOEXCEPT;

/* Checksums an encoder's caller may put into the header. The RGB form clears bits 24-31 of
 * every pixel in place first. */
uint32_t quarlin_checksum_adler32(const uint8_t* pixels, int width, int height, int bytes_per_line,
                                  int bpp) QUARLIN_NOEXCEPT;
uint32_t quarlin_checksum_adler32_rgb(uint8_t* pixels, int width, int height,
                                      int bytes_per_line) QUARLIN_NOEXCEPT;
uint64_t quarlin_checksum_crc64(const uint8_t* pixels, int width, int height, int bytes_per_line,
                                int bpp) QUARLIN_NOEXCEPT;

/* Sources and sinks. The caller owns what these return and frees it with the matching call. */
quarlin_source* quarlin_memory_source_new(const uint8_t* buffer, size_t length) QUARLIN_NOEXCEPT;
void quarlin_memory_source_free(quarlin_source* src) QUARLIN_NOEXCEPT;
quarlin_destination* quarlin_memory_destination_new(uint8_t* buffer, size_t size) QUARLIN_NOEXCEPT;
void quarlin_memory_destination_free(quarlin_destination* dst) QUARLIN_NOEXCEPT;

/* Reads through a TLS connection when tls_read is set, otherwise from the socket. The
 * callback returns the byte count, 0 on close, -1 with *would_block set to retry. */
typedef int (*quarlin_tls_read_fn)(void* tls, void* buffer, int length, int* would_block);
typedef int (*quarlin_tls_write_fn)(void* tls, const void* buffer, int length, int* would_block);
typedef int (*quarlin_idle_fn)(void* user);

quarlin_source* quarlin_socket_source_new(int capacity, int fd, void* tls,
                                          quarlin_tls_read_fn tls_read) QUARLIN_NOEXCEPT;
/* Shares the session's left-over buffer: bytes read beyond the stream go back there. */
quarlin_source* quarlin_session_socket_source_new(int capacity, int fd, uint8_t* leftover_start,
                                                  uint8_t** leftover_pos, int leftover_size,
                                                  int* leftover_count, quarlin_idle_fn idle,
                                                  void* idle_user, void* tls,
                                                  quarlin_tls_read_fn tls_read) QUARLIN_NOEXCEPT;
/* The socket the source reads; -1 marks it closed. */
void quarlin_socket_source_set_fd(quarlin_source* src, int fd) QUARLIN_NOEXCEPT;
void quarlin_socket_source_free(quarlin_source* src) QUARLIN_NOEXCEPT;

quarlin_destination* quarlin_socket_destination_new(
    int capacity, int fd, quarlin_idle_fn idle, void* idle_user, void* tls,
    quarlin_tls_write_fn tls_write) QUARLIN_NOEXCEPT;
void quarlin_socket_destination_free(quarlin_destination* dst) QUARLIN_NOEXCEPT;
/* Milliseconds of the last encode into a socket sink, not counting the time spent sending. */
double quarlin_socket_destination_encode_ms(const quarlin_destination* dst) QUARLIN_NOEXCEPT;

/* Diagnostics go to this hook (default: stderr when QUARLIN_DEBUG is set, else nowhere);
 * NULL restores the default. */
typedef void (*quarlin_debug_fn)(const char* message);
void quarlin_set_debug_output(quarlin_debug_fn fn) QUARLIN_NOEXCEPT;

#if defined(__GNUC__)
#pragma GCC visibility pop
#endif

#ifdef __cplusplus
}
#endif

#endif
