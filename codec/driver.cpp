// The codec driver: contexts, the encode and decode entry points with their dispatch to the
// coders, and the error path.
//
// Any code below an entry point abandons a stream by throwing quarlin::Abort. The entry point
// (through stream_call) catches it, reports it, still terminates whatever source or sink is
// current (so that a connection shared with the stream stays in step), restores the caller's
// source and sink and returns the code. Nothing is thrown across the C interface.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>
#include <new>

#include "boundary.h"
#include "codec_state.h"
#include "tile_store.h"
#include "wrapper.h"

namespace quarlin {

const coder_tables& tables() {
  // Filled once, on first use; static initialisation of a local is thread-safe.
  static const coder_tables filled = [] {
    coder_tables t{};
    register_raw(&t);
    register_packbits(&t);
    register_colorcell(&t);
    register_dpcm(&t);
    register_jpeg(&t);
    register_jpegls(&t);
    return t;
  }();
  return filled;
}

void read_bytes(quarlin_source* src, uint8_t* out, size_t n) {
  while (n > 0) {
    if (available(src) == 0) {
      if (const size_t direct = framed_read_direct(src, out, n)) {
        out += direct;
        n -= direct;
        continue;
      }
      need(src, 1);
    }
    const size_t k = std::min(n, static_cast<size_t>(available(src)));
    std::memcpy(out, src->next_byte, k);
    src->next_byte += k;
    out += k;
    n -= k;
  }
}

void write_bytes(quarlin_destination* dst, const uint8_t* in, size_t n) {
  while (n > 0) {
    reserve(dst, 1);
    const size_t k = std::min(n, static_cast<size_t>(dst->free_bytes));
    std::memcpy(dst->next_byte, in, k);
    dst->next_byte += k;
    dst->free_bytes -= static_cast<int32_t>(k);
    in += k;
    n -= k;
  }
}

namespace {

// What quarlin_decode left unread in the caller's source (ctx->unread).
enum unread_rest : uint32_t {
  nothing_unread = 0,
  read_ahead_only = 1,  // the stream is consumed; only the source still needs ending
  payload_unread = 2,   // tile size and payload follow in the source
};

// What an aborted stream call terminates: the side the call reads or writes, or nothing when
// the only thing that can abort is the termination of the caller's own sink.
enum class stream_side { source, destination, none };

// Runs the body of an entry point that reads or writes a stream, with the context armed for the
// call. An abort is reported, the source or sink current at that moment (a payload wrapper, or
// the caller's own) is terminated, and the call returns the abort's code. Either way the
// caller's source and sink are back in the context when the call returns.
template <class Body>
int stream_call(quarlin_ctx* ctx, stream_side side, Body&& body) noexcept {
  quarlin_source* const caller_source = ctx->source;
  quarlin_destination* const caller_destination = ctx->destination;
  ctx->abort_target = ctx;
  const int result = guarded_call(body, [&](int code) {
    report("quarlin: error: return from setjmp: %d", code);
    // A source or sink that fails again while ending has nothing more to say.
    guarded_call(
        [&] {
          if (side == stream_side::source)
            ctx->source->term_source(ctx->source);
          else if (side == stream_side::destination)
            ctx->destination->term_destination(ctx->destination);
          return 0;
        },
        [](int) { return 0; });
    return code;
  });
  ctx->source = caller_source;
  ctx->destination = caller_destination;
  ctx->abort_target = nullptr;
  return result;
}

bool cacheable(uint32_t codec, uint32_t width, uint32_t height, uint32_t tag, uint32_t checksum) {
  return !quarlin_is_lossy(codec) && width > 64 && height > 64 && tag != 0 && checksum != 0;
}

uint64_t image_bytes(uint64_t width, uint64_t height, int bpp) {
  return width * height * static_cast<uint64_t>(bytes_per_pixel(bpp));
}

// What a successful decode leaves in the cache: a copy of a cacheable image. The same rule
// serves an image decoded on another context (quarlin_cache_copy_new).
void enter_decoded(quarlin_ctx* ctx, const quarlin_header& h, const uint8_t* pixels) {
  if (!ctx->cache || !cacheable(h.codec, h.width, h.height, h.tag, h.checksum)) return;
  const quarlin_cache_key key{h.tag, h.checksum, h.x, h.y, h.width, h.height};
  quarlin_cache_store(ctx, &key, pixels, image_bytes(h.width, h.height, static_cast<int>(h.bpp)));
}

// The coder for a codec at a depth, after the checks every stream makes before any payload.
// Returns 0 and the coder, or the result code that refuses the stream.
struct dispatch {
  int result = QUARLIN_OK;
  int row = 0;
  int column = 0;
  int slot = 0;
  bool difference = false;
};

dispatch resolve(uint32_t codec, int bpp) {
  dispatch d;
  const int bpb = bytes_per_pixel(bpp);
  if (bpb < 1 || bpb > 4) {
    d.result = QUARLIN_UNSUPPORTED_BPP;
    return d;
  }
  d.row = quarlin_codec_row(codec);
  d.slot = entropy_slot(codec);
  d.column = column_for_bpp(bpp);
  d.difference = quarlin_is_difference(codec);
  if (d.row >= QUARLIN_ROWS || d.slot < 0 || (d.slot > 0 && !backend_for_slot(d.slot)))
    d.result = QUARLIN_UNKNOWN_CODEC;
  return d;
}

template <typename Fn>
Fn entry(const Fn (&table)[QUARLIN_ROWS][4], const dispatch& d) {
  return d.result == QUARLIN_OK ? table[d.row][d.column] : nullptr;
}

quarlin_wrapper* sink_wrapper(quarlin_ctx* ctx, int slot) {
  quarlin_wrapper*& w = ctx->sink_wrappers[slot];
  if (!w) w = slot == 0 ? make_framed_sink() : make_entropy_sink(backend_for_slot(slot));
  return w;
}

quarlin_wrapper* source_wrapper(quarlin_ctx* ctx, int slot) {
  quarlin_wrapper*& w = ctx->source_wrappers[slot];
  if (!w) w = slot == 0 ? make_framed_source() : make_entropy_source(backend_for_slot(slot));
  return w;
}

struct encode_job {
  uint32_t codec;
  const uint8_t* pixels;
  const uint8_t* previous;
  int width, height, bytes_per_line, previous_bytes_per_line, bpp;
};

// Tiles are square, of the edge written after the header, in rows from the top and from the
// left within a row, clipped at the right and bottom. This encoder always makes the whole image
// one tile, so each stream needs one codec pass.
int encode_tiles(quarlin_ctx* ctx, const encode_job& job, const dispatch& d) {
  quarlin_destination* caller = ctx->destination;
  const auto& t = tables();
  const encoder_fn plain = entry(t.encoders, d);
  const difference_encoder_fn diff = entry(t.difference_encoders, d);
  quarlin_wrapper* w = sink_wrapper(ctx, d.slot);
  if (!w) return QUARLIN_GENERAL_ERROR;

  const int tile = std::max(job.width, job.height);
  put_u16le(caller, static_cast<uint16_t>(tile));
  w->underlying_destination = caller;
  w->destination.ctx = ctx;
  w->destination.init_destination(&w->destination);
  ctx->destination = &w->destination;

  const int bpb = bytes_per_pixel(job.bpp);
  int result = QUARLIN_OK;
  for (int top = 0; top < job.height && result == QUARLIN_OK; top += tile) {
    for (int left = 0; left < job.width && result == QUARLIN_OK; left += tile) {
      const int tw = std::min(tile, job.width - left);
      const int th = std::min(tile, job.height - top);
      const uint8_t* p = job.pixels + size_t(top) * size_t(job.bytes_per_line) + size_t(left) * bpb;
      if (d.difference) {
        const uint8_t* prev =
            job.previous + size_t(top) * size_t(job.previous_bytes_per_line) + size_t(left) * bpb;
        result = diff(ctx, p, prev, tw, th, job.bytes_per_line, job.previous_bytes_per_line);
      } else {
        result = plain(ctx, p, tw, th, job.bytes_per_line);
      }
      ctx->destination->flush_output(ctx->destination);
    }
  }
  ctx->destination->term_destination(ctx->destination);
  ctx->destination = caller;
  return result;
}

int send_cached(quarlin_ctx* ctx, const quarlin_header& h) {
  quarlin_destination* dst = ctx->destination;
  if (dst->free_bytes < QUARLIN_HEADER_V2_SIZE) return QUARLIN_DESTINATION_TOO_SMALL;
  const quarlin_cache_key key{h.tag, h.checksum, h.x, h.y, h.width, h.height};
  if (!quarlin_cache_lookup(ctx, &key, nullptr, nullptr)) {
    report("error: cannot send quarlin cache image if not in cache (tag=%ld, checksum=%ld)",
           static_cast<long>(h.tag), static_cast<long>(h.checksum));
    return QUARLIN_NOT_CACHED;
  }
  write_header(dst, h);
  dst->term_destination(dst);
  return QUARLIN_OK;
}

struct decode_job {
  quarlin_header header;
  const uint8_t* previous;
  int previous_bytes_per_line;
  uint8_t* output;
  size_t capacity;
};

// Refusals before the payload leave it unread in the caller's source, where
// quarlin_skip_payload can pass over it.
int decode_tiles(quarlin_ctx* ctx, const decode_job& job) {
  const quarlin_header& h = job.header;
  const int bpp = static_cast<int>(h.bpp);
  ctx->unread = payload_unread;
  if (job.capacity < image_bytes(h.width, h.height, bpp)) return QUARLIN_DESTINATION_TOO_SMALL;
  const dispatch d = resolve(h.codec, bpp);
  if (d.result != QUARLIN_OK) return d.result;
  quarlin_wrapper* w = source_wrapper(ctx, d.slot);
  if (!w) return QUARLIN_GENERAL_ERROR;
  ctx->unread = nothing_unread;
  const auto& t = tables();
  const decoder_fn plain = entry(t.decoders, d);
  const difference_decoder_fn diff = entry(t.difference_decoders, d);

  quarlin_source* caller = ctx->source;
  const int width = static_cast<int>(h.width), height = static_cast<int>(h.height);
  const int tile = read_u16le(caller);
  w->underlying_source = caller;
  w->source.ctx = ctx;
  w->source.init_source(&w->source);
  ctx->source = &w->source;

  // From here on an abort ends the wrapper, which reads the payload through its end marker.
  if (tile == 0 && width > 0 && height > 0) {
    report("error: tile size 0");
    abort_with(ctx, QUARLIN_ILLEGAL_DATA);
  }
  const int bpb = bytes_per_pixel(bpp);
  const bool whole = tile == std::max(width, height);
  std::unique_ptr<uint8_t[]> scratch;
  if (!whole && width > 0 && height > 0) {
    // Tiles larger than the image are clipped to it, so the scratch tile never exceeds the
    // output the caller provided.
    const size_t edge_w = std::min(tile, width), edge_h = std::min(tile, height);
    // Zeroed: some codecs keep bytes of the output they do not code (the top byte at 32 bpp).
    scratch.reset(new (std::nothrow) uint8_t[edge_w * edge_h * bpb]());
    if (!scratch) abort_with(ctx, QUARLIN_OUT_OF_MEMORY);
  }
  const size_t out_row = size_t(width) * bpb;
  // A codec without a coder at this depth still has its payload read through, so the caller's
  // source ends right after the stream.
  int result = (d.difference ? !diff : !plain) ? QUARLIN_UNKNOWN_CODEC : QUARLIN_OK;
  // An image without pixels has no tiles, whatever the tile size says.
  const int rows = width > 0 ? height : 0;
  for (int top = 0; top < rows && result == QUARLIN_OK; top += tile) {
    for (int left = 0; left < width && result == QUARLIN_OK; left += tile) {
      const int tw = std::min(tile, width - left);
      const int th = std::min(tile, height - top);
      uint8_t* target = whole ? job.output : scratch.get();
      if (d.difference) {
        const uint8_t* prev =
            job.previous + size_t(top) * size_t(job.previous_bytes_per_line) + size_t(left) * bpb;
        result = diff(ctx, prev, target, tw, th, job.previous_bytes_per_line);
      } else {
        result = plain(ctx, target, tw, th);
      }
      if (!whole) {
        const size_t tile_row = size_t(tw) * bpb;
        for (int y = 0; y < th; ++y)
          std::memcpy(job.output + (size_t(top) + y) * out_row + size_t(left) * bpb,
                      target + size_t(y) * tile_row, tile_row);
      }
    }
  }
  ctx->source->term_source(ctx->source);
  ctx->source = caller;
  return result;
}

int decode_stream(quarlin_ctx* ctx, const uint8_t* previous, int previous_width,
                  int previous_height, int previous_bytes_per_line, uint8_t* output,
                  size_t capacity, int* out_width, int* out_height, int* out_bpp) {
  quarlin_source* src = ctx->source;
  src->init_source(src);
  if (available(src) < QUARLIN_HEADER_V2_SIZE) src->fill_input(src, QUARLIN_HEADER_V2_SIZE);
  quarlin_header h{};
  const int length = quarlin_parse_header(src->next_byte, static_cast<size_t>(available(src)), &h);
  if (!length) {
    report("error: could not read header!");
    ctx->unread = read_ahead_only;
    return QUARLIN_ILLEGAL_DATA;
  }
  src->next_byte += length;
  ctx->last_codec = h.codec;
  if (out_width) *out_width = static_cast<int>(h.width);
  if (out_height) *out_height = static_cast<int>(h.height);
  if (out_bpp) *out_bpp = static_cast<int>(h.bpp);
  const quarlin_cache_key key{h.tag, h.checksum, h.x, h.y, h.width, h.height};
  const int bpp = static_cast<int>(h.bpp);

  if (h.codec == QUARLIN_CODEC_CACHED) {
    if (!ctx->cache) {
      report("error: server sent cache image but I have no cache!");
      ctx->unread = read_ahead_only;
      return QUARLIN_NOT_CACHED;
    }
    const uint8_t* data = nullptr;
    uint64_t size = 0;
    if (!quarlin_cache_lookup(ctx, &key, &data, &size)) {
      report(
          "error: received cache encoded image which we don't have in cache (tag=%ld, "
          "checksum=%ld)",
          static_cast<long>(h.tag), static_cast<long>(h.checksum));
      abort_with(ctx, QUARLIN_NOT_CACHED);
    }
    // An encoder's model holds no pixels; a decoder given one has nothing to copy.
    if (size > capacity || (!data && size)) abort_with(ctx, QUARLIN_NOT_CACHED);
    if (size) std::memcpy(output, data, size);
    src->term_source(src);
    quarlin_cache_store(ctx, &key, nullptr, size);
    return QUARLIN_OK;
  }

  decode_job job{h, nullptr, previous_bytes_per_line, output, capacity};
  if (quarlin_is_difference(h.codec)) {
    if (!previous) {
      report("error: server sent difference image, but caller did not supply one");
      ctx->unread = payload_unread;
      return QUARLIN_NO_PREVIOUS_FRAME;
    }
    // A previous frame whose rows are shorter than the image's cannot be the frame the stream
    // was coded against (the stream claims a deeper pixel than the caller holds); reading it
    // would run past the caller's rows.
    if (uint32_t(previous_width) != h.width || uint32_t(previous_height) != h.height ||
        int64_t(previous_bytes_per_line) < int64_t(h.width) * bytes_per_pixel(bpp)) {
      report("error: server sent difference image, but caller supplied one with wrong dimension");
      ctx->unread = payload_unread;
      return QUARLIN_PREVIOUS_SIZE_MISMATCH;
    }
    job.previous = previous;
  }
  const int result = decode_tiles(ctx, job);
  if (result == QUARLIN_OK) enter_decoded(ctx, h, output);
  return result;
}

}  // namespace

}  // namespace quarlin

using namespace quarlin;

extern "C" {

quarlin_ctx* quarlin_new_context(uint64_t cache_bytes) noexcept {
  auto* ctx = new (std::nothrow) quarlin_ctx{};
  if (!ctx) return nullptr;
  ctx->cache_bytes = cache_bytes;
  ctx->codec_state = codec_state_new();
  if (!ctx->codec_state) {
    quarlin_free_context(ctx);
    return nullptr;
  }
  if (cache_bytes) {
    ctx->cache = quarlin_cache_new(cache_bytes);
    ctx->tile_store =
        tile_store_new(static_cast<uint32_t>(std::min<uint64_t>(cache_bytes / 4096, 65536)));
    if (!ctx->cache || !ctx->tile_store) {
      quarlin_free_context(ctx);
      return nullptr;
    }
  }
  return ctx;
}

void quarlin_free_context(quarlin_ctx* ctx) noexcept {
  if (!ctx) return;
  quarlin_cache_free(ctx->cache);
  tile_store_free(ctx->tile_store);
  tile_index_free(ctx->tile_index);
  encoder_tables_free(ctx->encoder_tables);
  for (int i = 0; i < 4; ++i) {
    destroy_wrapper(ctx->sink_wrappers[i]);
    destroy_wrapper(ctx->source_wrappers[i]);
  }
  codec_state_free(ctx->codec_state);
  delete ctx;
}

int quarlin_encode(quarlin_ctx* ctx, uint32_t codec, const uint8_t* pixels, const uint8_t* previous,
                   int x, int y, int width, int height, int bytes_per_line,
                   int previous_bytes_per_line, int bpp, uint32_t tag, uint32_t checksum) noexcept {
  if (!ctx) return QUARLIN_GENERAL_ERROR;
  quarlin_destination* caller = ctx->destination;
  if (!caller) {
    report("error: no destination manager");
    return QUARLIN_GENERAL_ERROR;
  }
  if (quarlin_is_difference(codec) && !previous) return QUARLIN_NO_PREVIOUS_FRAME;
  // The header carries position and size in 16 bits; the cache key must be the one the
  // decoder will see.
  if (width < 0 || height < 0 || width > 0xFFFF || height > 0xFFFF || x < 0 || y < 0 ||
      x > 0xFFFF || y > 0xFFFF)
    return QUARLIN_ILLEGAL_DATA;
  const int64_t row = int64_t(width) * bytes_per_pixel(bpp);
  if (bytes_per_line < row) {
    report("error: bytes_per_line too small: %d vs %d at %d bpp", bytes_per_line, width, bpp);
    return QUARLIN_ILLEGAL_DATA;
  }
  if (previous && previous_bytes_per_line < row) {
    report("error: bytes_per_line too small: %d vs %d at %d bpp", previous_bytes_per_line, width,
           bpp);
    return QUARLIN_ILLEGAL_DATA;
  }
  if (!pixels && width > 0 && height > 0) return QUARLIN_GENERAL_ERROR;

  // Images under 4 x 4 pixels gain nothing from any codec.
  if (width < 4 && height < 4) codec = 0;
  // Coders read rows as a whole number of pixels apart.
  const int bpb = bytes_per_pixel(bpp);
  if (bpb >= 1) {
    bytes_per_line -= bytes_per_line % bpb;
    previous_bytes_per_line -= previous_bytes_per_line % bpb;
  }

  caller->ctx = ctx;
  const int result = stream_call(ctx, stream_side::destination, [&] {
    caller->init_destination(caller);
    const quarlin_header h{codec,           uint32_t(x),      uint32_t(y),
                           uint32_t(width), uint32_t(height), tag,
                           checksum,        uint32_t(bpp),    1};
    if (codec == QUARLIN_CODEC_CACHED && tag != 0 &&
        quarlin_cache_contains(ctx, tag, checksum, h.x, h.y, h.width, h.height)) {
      quarlin_header reference = h;
      reference.payload_flag = 0;
      return send_cached(ctx, reference);
    }
    // Everything that refuses the codec is decided before the first byte is written, so a
    // refused encode leaves nothing in the destination.
    const dispatch d = resolve(codec, bpp);
    if (d.result != QUARLIN_OK) return d.result;
    const bool has_coder = d.difference ? entry(tables().difference_encoders, d) != nullptr
                                        : entry(tables().encoders, d) != nullptr;
    if (!has_coder) return int(QUARLIN_UNKNOWN_CODEC);
    if (!write_header(caller, h)) abort_with(ctx, QUARLIN_DESTINATION_TOO_SMALL);
    const encode_job job{
        codec, pixels, previous, width, height, bytes_per_line, previous_bytes_per_line, bpp};
    const int encoded = encode_tiles(ctx, job, d);
    if (encoded == QUARLIN_OK && ctx->cache && cacheable(codec, h.width, h.height, tag, checksum)) {
      const quarlin_cache_key key{tag, checksum, h.x, h.y, h.width, h.height};
      quarlin_cache_store(ctx, &key, nullptr, image_bytes(h.width, h.height, bpp));
    }
    return encoded;
  });
  ctx->last_codec = codec;
  return result;
}

int quarlin_encode_simple(quarlin_ctx* ctx, uint32_t codec, const uint8_t* pixels, int width,
                          int height, int bytes_per_line, int bpp) noexcept {
  return quarlin_encode(ctx, codec, pixels, nullptr, 0, 0, width, height, bytes_per_line, 0, bpp, 0,
                        0);
}

int quarlin_decode(quarlin_ctx* ctx, const uint8_t* previous, int previous_width,
                   int previous_height, int previous_bytes_per_line, uint8_t* output,
                   size_t output_capacity, int* out_width, int* out_height, int* out_bpp) noexcept {
  if (!ctx || !ctx->source) return QUARLIN_GENERAL_ERROR;
  quarlin_source* caller = ctx->source;
  caller->ctx = ctx;
  ctx->unread = nothing_unread;
  if (!output) output_capacity = 0;
  return stream_call(ctx, stream_side::source, [&] {
    return decode_stream(ctx, previous, previous_width, previous_height, previous_bytes_per_line,
                         output, output_capacity, out_width, out_height, out_bpp);
  });
}

int quarlin_send_cached(quarlin_ctx* ctx, uint32_t tag, uint32_t checksum, int x, int y, int width,
                        int height, int bpp) noexcept {
  if (!ctx) return QUARLIN_GENERAL_ERROR;
  quarlin_destination* dst = ctx->destination;
  if (!dst) {
    report("error: no destination manager");
    return QUARLIN_GENERAL_ERROR;
  }
  dst->ctx = ctx;
  const int result = stream_call(ctx, stream_side::none, [&] {
    dst->init_destination(dst);
    const quarlin_header h{QUARLIN_CODEC_CACHED,
                           uint32_t(x) & 0xFFFF,
                           uint32_t(y) & 0xFFFF,
                           uint32_t(width) & 0xFFFF,
                           uint32_t(height) & 0xFFFF,
                           tag,
                           checksum,
                           uint32_t(bpp),
                           0};
    return send_cached(ctx, h);
  });
  ctx->last_codec = QUARLIN_CODEC_CACHED;
  return result;
}

int quarlin_skip_payload(quarlin_ctx* ctx) noexcept {
  if (!ctx || !ctx->source) return QUARLIN_GENERAL_ERROR;
  const uint32_t rest = ctx->unread;
  ctx->unread = nothing_unread;
  if (rest == nothing_unread) return QUARLIN_OK;
  quarlin_source* src = ctx->source;
  src->ctx = ctx;
  return stream_call(ctx, stream_side::source, [&] {
    if (rest == payload_unread) {
      // Both framings share their outer form: length-prefixed pieces ended by -1.
      read_u16le(src);
      for (;;) {
        const auto length = static_cast<int32_t>(read_u32le(src));
        if (length == end_marker) break;
        if (length < 0) abort_with(ctx, QUARLIN_ILLEGAL_DATA);
        for (int32_t left = length; left > 0;) {
          need(src, 1);
          const int32_t k = std::min(left, available(src));
          src->next_byte += k;
          left -= k;
        }
      }
    }
    src->term_source(src);
    return int(QUARLIN_OK);
  });
}

int quarlin_uses_context_store(uint32_t codec) noexcept {
  return codec == QUARLIN_CODEC_CACHED || quarlin_codec_row(codec) == oskel_jpegls_row;
}

quarlin_cache_copy* quarlin_cache_copy_new(const quarlin_header* header,
                                           const uint8_t* pixels) noexcept {
  if (!header || !pixels) return nullptr;
  const quarlin_header& h = *header;
  if (!cacheable(h.codec, h.width, h.height, h.tag, h.checksum)) return nullptr;
  return cache_copy_make({h.tag, h.checksum, h.x, h.y, h.width, h.height}, pixels,
                         image_bytes(h.width, h.height, static_cast<int>(h.bpp)));
}

int quarlin_can_encode(uint32_t id, int bpp) noexcept {
  const dispatch d = resolve(id, bpp);
  return d.difference ? entry(tables().difference_encoders, d) != nullptr
                      : entry(tables().encoders, d) != nullptr;
}

int quarlin_can_decode(uint32_t id, int bpp) noexcept {
  const dispatch d = resolve(id, bpp);
  return d.difference ? entry(tables().difference_decoders, d) != nullptr
                      : entry(tables().decoders, d) != nullptr;
}

}  // extern "C"
