// libjpeg glue shared by the JPEG codecs: an error manager that jumps back to the codec instead
// of ending the process, and source and destination managers over the context's current
// Quarlin source and destination.
//
// Error path: a fatal libjpeg error, and any abort of the Quarlin source or sink met inside a
// libjpeg callback, longjmp to the codec's setjmp with a result code; only C frames of libjpeg
// and callback frames without live C++ objects lie in between. The codec then aborts the libjpeg
// object (ready for the next image) and leaves through the library's abort path.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include "quarlin_internal.h"

namespace quarlin {

struct jpeg_error_target {
  jpeg_error_mgr manager;  // first, so that cinfo->err leads here
  std::jmp_buf jump;
  int code;  // result code the jump carries
};

// Standard libjpeg error manager with messages going to the diagnostic hook and fatal errors
// jumping to target->jump with code 2.
void init_error_target(jpeg_error_target* target);

// Ends the codec call in progress through the jump of cinfo's error target.
[[noreturn]] void jpeg_fail(j_common_ptr cinfo, int code);

struct quarlin_jpeg_source {
  jpeg_source_mgr manager;  // first, so that cinfo->src leads here
  quarlin_ctx* ctx;
};

struct quarlin_jpeg_destination {
  jpeg_destination_mgr manager;
  quarlin_ctx* ctx;
};

void init_source_manager(quarlin_jpeg_source* src);
void init_destination_manager(quarlin_jpeg_destination* dst);

// Takes the window of ctx->source: the manager reads from where the Quarlin source stands.
void take_source_window(quarlin_jpeg_source* src, quarlin_ctx* ctx);
// Gives the read position back to ctx->source, if the manager holds a window, and lets go of it.
void give_source_window(quarlin_jpeg_source* src);
// Makes ctx the context of the codec call in progress, with no window taken yet.
void bind_source(quarlin_jpeg_source* src, quarlin_ctx* ctx);

// A source over a fixed block of bytes (the generated headers of the tiled codecs); running past
// its end is a fatal error.
void init_memory_source(jpeg_source_mgr* src, const uint8_t* data, size_t length);
// A destination over a fixed block; running out of it is a fatal error.
void init_memory_destination(jpeg_destination_mgr* dst, uint8_t* data, size_t length);

// The process-wide line buffer of the JPEG codecs, grown when a longer one is needed; nullptr
// when it cannot be had.
uint8_t* jpeg_line_buffer(size_t bytes);

// The process-wide JPEG objects, made on first use and kept (libjpeg objects are costly to set
// up, and the codecs run on one thread at a time). The tiled decoder's per-flag objects share
// decompress_error.
struct jpeg_objects {
  jpeg_error_target compress_error;
  jpeg_error_target decompress_error;
  jpeg_compress_struct compress;
  jpeg_decompress_struct decompress;
  bool compress_made;
  bool decompress_made;
  quarlin_jpeg_source source;
  quarlin_jpeg_destination destination;
};

jpeg_objects& jpeg_shared();

// Make the objects on first use; may jump through the object's error target.
void make_compress(jpeg_objects& j);
void make_decompress(jpeg_objects& j);

inline size_t round_up4(size_t n) { return (n + 3) & ~size_t(3); }

}  // namespace quarlin
