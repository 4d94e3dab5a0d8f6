#include "display/jpeg_decompress.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace {

// libjpeg reports fatal errors through error_exit, which must not return: jump back to the
// decoder so that a broken image costs one rectangle, never the process.
struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void ErrorExit(j_common_ptr info) {
  auto* manager = reinterpret_cast<ErrorManager*>(info->err);
  info->err->format_message(info, manager->message);
  std::longjmp(manager->jump, 1);
}

void SilentMessage(j_common_ptr) {}

// The whole image is in memory. A request beyond its end means the data was cut short: note
// it and hand libjpeg an end-of-image marker so that it stops cleanly.
struct MemorySource {
  jpeg_source_mgr base;
  bool exhausted;
};

const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};

void InitSource(j_decompress_ptr) {}

boolean FillInputBuffer(j_decompress_ptr info) {
  auto* source = reinterpret_cast<MemorySource*>(info->src);
  source->exhausted = true;
  source->base.next_input_byte = kEndOfImage;
  source->base.bytes_in_buffer = sizeof kEndOfImage;
  return TRUE;
}

void SkipInputData(j_decompress_ptr info, long count) {
  auto* source = reinterpret_cast<MemorySource*>(info->src);
  if (count <= 0) return;
  if (static_cast<size_t>(count) > source->base.bytes_in_buffer) {
    FillInputBuffer(info);
    return;
  }
  source->base.next_input_byte += count;
  source->base.bytes_in_buffer -= static_cast<size_t>(count);
}

void TermSource(j_decompress_ptr) {}

// A progressive image needs its whole coefficient store; beyond this libjpeg fails instead of
// allocating.
constexpr long kMaxWorkingMemory = 256L << 20;

struct Job {
  const uint8_t* data;
  size_t size;
  int width, height;
  JpegRows target;
  JpegRowSink* sink;
  jpeg_decompress_struct info;
  ErrorManager errors;
  MemorySource source;
};

// Band rows a multiple of 32 bytes apart, with room for a row that starts 4 bytes late.
size_t BandStride(int width) { return ((static_cast<size_t>(width) * 4 + 31) & ~size_t(31)) + 32; }

// Everything that lives across the jump is in the job, outside this frame.
JpegResult Run(Job& job) {
  jpeg_decompress_struct& info = job.info;
  info.err = jpeg_std_error(&job.errors.base);
  job.errors.base.error_exit = ErrorExit;
  job.errors.base.output_message = SilentMessage;
  if (setjmp(job.errors.jump)) {
    jpeg_destroy_decompress(&info);
    return JpegResult::kFailed;
  }
  jpeg_create_decompress(&info);
  info.mem->max_memory_to_use = kMaxWorkingMemory;
  job.source.exhausted = false;
  job.source.base.next_input_byte = job.data;
  job.source.base.bytes_in_buffer = job.size;
  job.source.base.init_source = InitSource;
  job.source.base.fill_input_buffer = FillInputBuffer;
  job.source.base.skip_input_data = SkipInputData;
  job.source.base.resync_to_restart = jpeg_resync_to_restart;
  job.source.base.term_source = TermSource;
  info.src = &job.source.base;

  jpeg_read_header(&info, TRUE);
  // Checked before any image-sized working memory is set up.
  if (static_cast<int>(info.image_width) != job.width ||
      static_cast<int>(info.image_height) != job.height) {
    jpeg_destroy_decompress(&info);
    return JpegResult::kWrongGeometry;
  }
  info.out_color_space = JCS_EXT_BGRX;
  jpeg_start_decompress(&info);
  if (static_cast<int>(info.output_width) != job.width ||
      static_cast<int>(info.output_height) != job.height || info.output_components != 4) {
    jpeg_destroy_decompress(&info);
    return JpegResult::kWrongGeometry;
  }

  const bool wholeImage = job.target.rows >= job.height;
  JSAMPROW rows[64];
  while (info.output_scanline < info.output_height) {
    const int first = static_cast<int>(info.output_scanline);
    const int wanted = std::min<int>({job.target.rows, 64, job.height - first});
    uint8_t* const batch =
        job.target.start + (wholeImage ? static_cast<size_t>(first) * job.target.stride : 0);
    int stored = 0;
    while (stored < wanted) {
      for (int i = stored; i < wanted; ++i)
        rows[i] = batch + static_cast<size_t>(i) * job.target.stride;
      const int got = static_cast<int>(
          jpeg_read_scanlines(&info, rows + stored, static_cast<JDIMENSION>(wanted - stored)));
      // Rows that came after the data ran out are made up by libjpeg: not handed to the sink
      // (a target that is the whole image has them already, inside the picture's own area).
      if (job.source.exhausted) break;
      stored += got;
    }
    if (stored > 0) job.sink->Rows(first, stored, batch);
    if (job.source.exhausted) {
      jpeg_destroy_decompress(&info);
      return JpegResult::kExhausted;
    }
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return JpegResult::kDone;
}

}  // namespace

size_t JpegBandBytes(int width, int rows) {
  return BandStride(width) * static_cast<size_t>(rows) + 64;
}

JpegRows JpegBand(uint8_t* buffer, int width, int rows) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(buffer);
  // The stride is a multiple of 32, so every row lies 4 bytes past the grid like the first.
  return {buffer + ((((at + 31) & ~uintptr_t(31)) + 4) - at), rows, BandStride(width)};
}

JpegResult DecompressJpeg(const uint8_t* data, size_t size, int width, int height,
                          const JpegRows& target, JpegRowSink& sink, std::string* error) {
  Job job{};
  job.data = data;
  job.size = size;
  job.width = width;
  job.height = height;
  job.target = target;
  job.sink = &sink;
  const JpegResult result = Run(job);
  if (result == JpegResult::kFailed && error) *error = job.errors.message;
  return result;
}
