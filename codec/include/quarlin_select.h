/* Quarlin codec library: encoder-side codec selection.
 *
 * A render server makes one encoder-side context per client. The context carries the
 * reference speeds of the codec rows scaled by the measured speeds of the two machines, the
 * codecs the client may be sent, and the image cache model that mirrors the client's cache.
 * For every image the server asks which codec (and entropy back-end) brings it to the screen
 * soonest at the bandwidth it sees. The viewer never makes such a context.
 */
#ifndef QUARLIN_SELECT_H
#define QUARLIN_SELECT_H

#include <stdint.h>

#include "quarlin.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#pragma GCC visibility push(default)
#endif

/* Flags of quarlin_choose_codec. */
#define QUARLIN_CHOOSE_LOSSY 1u      /* lossy codecs may be chosen */
#define QUARLIN_CHOOSE_PREVIOUS 2u   /* a previous frame exists: difference codecs may be chosen */
#define QUARLIN_CHOOSE_FIRST_LIST 8u /* order lossy codecs by the first quality figure */
#define QUARLIN_CHOOSE_GREY_JPEG 16u /* "JPEG (greyscale) quality 30" may be chosen */

#define QUARLIN_LOSSY_CODECS 10

/* Makes an encoder-side context: the reference speeds scaled by the two factors, the requested
 * codec mask less what cannot be sent (nothing at all below capability level 3), an image cache
 * model of cache_bytes (none for 0), and three values kept for the caller. NULL when memory
 * runs out. Free it with quarlin_free_encoder_context. */
quarlin_ctx* quarlin_new_encoder_context(double encode_factor, double decode_factor,
                                         uint32_t requested_mask, uint64_t cache_bytes, int bpp,
                                         int capability_level, int64_t stored0, int64_t stored1,
                                         int64_t stored2) QUARLIN_NOEXCEPT;
void quarlin_free_encoder_context(quarlin_ctx* ctx) QUARLIN_NOEXCEPT;
/* Releases only the encoder-side part of a context (NULL-safe, idempotent). */
void quarlin_free_encoder_tables(quarlin_ctx* ctx) QUARLIN_NOEXCEPT;

/* What the context was made with; 0 (or -1 for a stored value) when ctx has no encoder part. */
uint32_t quarlin_enabled_codecs(const quarlin_ctx* ctx) QUARLIN_NOEXCEPT;
int quarlin_encoder_bpp(const quarlin_ctx* ctx) QUARLIN_NOEXCEPT;
int64_t quarlin_encoder_stored_value(const quarlin_ctx* ctx, int index) QUARLIN_NOEXCEPT;
/* Scaled speeds, pixels per second: of a codec row (0..24), and of an entropy field (0 or one
 * of the QUARLIN_ENTROPY_ bits). 0 when the row or field is not valid. */
int quarlin_encoder_speed(const quarlin_ctx* ctx, int row, double* encode,
                          double* decode) QUARLIN_NOEXCEPT;
int quarlin_encoder_entropy_speed(const quarlin_ctx* ctx, uint32_t entropy, double* encode,
                                  double* decode) QUARLIN_NOEXCEPT;
/* One of the two orderings of the lossy codecs (which = 1 or 2), highest quality first;
 * returns the number of entries written (QUARLIN_LOSSY_CODECS, or 0 for a bad argument). */
int quarlin_lossy_list(const quarlin_ctx* ctx, int which,
                       uint32_t out[QUARLIN_LOSSY_CODECS]) QUARLIN_NOEXCEPT;

/* How much an image differs from the previous one, sampled on one 8-bit channel of 32-bit
 * pixels (channel_offset 0..3 within the pixel). changed: the fraction of samples whose value
 * changed. spread: the mean spread between the first and third quartile of the new values
 * seen for each old value 1..254, or DBL_MAX when fewer than two old values occur. Both
 * images share bytes_per_line. Returns 0 on success, 2 for bad arguments, 6 when the 256 KiB
 * of counters cannot be had. */
int quarlin_image_statistics(const uint8_t* current, const uint8_t* previous, int bytes_per_line,
                             int width, int height, int channel_offset, double* changed,
                             double* spread) QUARLIN_NOEXCEPT;

/* The codec identifier word that should bring a width x height image to the screen soonest
 * at bandwidth bits per second. megapixels_per_second (optional) receives the expected
 * throughput. "Raw" (0) for a context without encoder part. */
uint32_t quarlin_choose_codec(const quarlin_ctx* ctx, uint64_t bandwidth, double changed,
                              double spread, unsigned flags, int width, int height,
                              double* megapixels_per_second) QUARLIN_NOEXCEPT;

/* Expected milliseconds to encode, and to send, an image of pixels pixels with the codec id;
 * 0 for difference codecs and the cache reference, -1 for an id that names no codec row or
 * entropy back-end. The transfer estimate is infinite at bandwidth 0. */
double quarlin_estimate_encode_ms(const quarlin_ctx* ctx, uint32_t codec,
                                  uint64_t pixels) QUARLIN_NOEXCEPT;
double quarlin_estimate_transfer_ms(const quarlin_ctx* ctx, uint32_t codec, uint64_t pixels,
                                    uint64_t bandwidth) QUARLIN_NOEXCEPT;

/* The plain codec behind an Oskel codec id, entropy bits kept; other ids unchanged. */
uint32_t quarlin_oskel_to_plain(uint32_t id) QUARLIN_NOEXCEPT;
/* The Oskel codec that stands in for id, entropy bits kept (the mapping that the environment
 * variable QUARLIN_OSKEL_FORCEOSKEL turns on in quarlin_choose_codec when an Oskel encoder
 * exists at the context's depth). */
uint32_t quarlin_plain_to_oskel(uint32_t id) QUARLIN_NOEXCEPT;

#if defined(__GNUC__)
#pragma GCC visibility pop
#endif

#ifdef __cplusplus
}
#endif

#endif
