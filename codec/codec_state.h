// The codecs' working state that lasts from one stream to the next. There is one per context
// (ctx->codec_state), made with the context and freed with it.
//
// It was process-wide once: libjpeg objects and the headers the tiled JPEG decoder generates
// are costly to set up, so they were made on first use and kept for the life of the process,
// and LZO's work area and the ExtendedColorcell thresholds went with them. That allowed one
// JPEG or LZO coder at a time in the whole process. Kept per context, it is still set up on
// first use and reused stream after stream, and contexts on different threads share none of
// it, so decodes on several threads run side by side without a lock (a lock would serialise
// them). What stays process-wide is fixed once made (the coder tables, the CRC table, LZO's
// one-time check of its build) or meant for the whole process (the diagnostic hook); the
// encoders' scratch rows are per thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "jpeg_io.h"
#include "quarlin_internal.h"

namespace quarlin {

// The JPEG codecs' libjpeg objects, made on first use by one of the context's JPEG coders. The
// tiled decoder's objects report through decompress_error as well.
struct jpeg_state {
  jpeg_error_target compress_error;
  jpeg_error_target decompress_error;
  jpeg_compress_struct compress;
  jpeg_decompress_struct decompress;
  bool compress_made;
  bool decompress_made;
  quarlin_jpeg_source source;
  quarlin_jpeg_destination destination;
  // Rows on their way between libjpeg and the caller's pixels, grown to the longest asked for.
  uint8_t* lines;
  size_t lines_size;
};

// "Oskel JPEG": per flag byte, a decompression object and the headers generated for the flags,
// made when a tile first carries that flag byte.
struct oskel_tile_decompressor {
  jpeg_decompress_struct object;
  uint8_t* header;
  size_t header_length;
};

struct oskel_jpeg_state {
  oskel_tile_decompressor* decompressors[256];
  j_decompress_ptr active_tile;  // the object a tile is being read with, aborted if it fails
};

// When the "ExtendedColorcell" encoder splits a 16 x 16 block (block) and an 8 x 8 quadrant
// (quadrant), in luminance steps.
struct split_thresholds {
  int block;
  int quadrant;
};

}  // namespace quarlin

struct quarlin_codec_state {
  quarlin::jpeg_state jpeg;
  quarlin::oskel_jpeg_state oskel_jpeg;
  void* lzo_work_area;  // made on the first LZO compression
  quarlin::split_thresholds extended_colorcell16;
  quarlin::split_thresholds extended_colorcell32;
};

namespace quarlin {

// nullptr when memory is short.
quarlin_codec_state* codec_state_new() noexcept;
void codec_state_free(quarlin_codec_state* state) noexcept;

inline quarlin_codec_state& state_of(quarlin_ctx* ctx) { return *ctx->codec_state; }

// Make the JPEG objects on first use; creation may jump through the object's error target.
void make_compress(jpeg_state& j);
void make_decompress(jpeg_state& j);

// The line buffer, at least `bytes` long; nullptr when it cannot be had.
uint8_t* jpeg_line_buffer(jpeg_state& j, size_t bytes);

}  // namespace quarlin
