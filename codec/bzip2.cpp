// "+ bzip2" entropy back-end. A payload is one bzip2 stream whose bytes the encoder spreads over
// the payload's blocks, writing the blocks into the underlying destination itself. The decoder
// therefore keeps one decompression stream across the blocks of a payload.
#include <bzlib.h>

#include <cstring>
#include <new>
#include <vector>

#include "quarlin_internal.h"

namespace quarlin {
namespace {

// One state per wrapper; a sink wrapper uses the compressor, a source wrapper the decompressor.
struct bzip2_state {
  bz_stream compressor{};
  bool compressing = false;
  bz_stream decompressor{};
  bool decompressing = false;
  // A block whose output did not fit: its whole output, kept for the retry with a larger
  // buffer, because the stream has already moved past the block.
  std::vector<uint8_t> pending_in;
  std::vector<uint8_t> pending_out;
  bool pending = false;
};

bzip2_state* state_of(void** state) {
  if (!*state) *state = new (std::nothrow) bzip2_state;
  return static_cast<bzip2_state*>(*state);
}

void end_compressor(bzip2_state* s) {
  if (s->compressing) BZ2_bzCompressEnd(&s->compressor);
  s->compressing = false;
}

void end_decompressor(bzip2_state* s) {
  if (s->decompressing) BZ2_bzDecompressEnd(&s->decompressor);
  s->decompressing = false;
}

// Hands the bytes produced into the area after the reserved length word to the underlying
// destination as one block.
void emit_block(quarlin_destination* dst, int32_t produced) {
  for (int i = 0; i < 4; ++i) dst->next_byte[i] = static_cast<uint8_t>(produced >> (8 * i));
  dst->next_byte += produced + 4;
  dst->free_bytes -= produced + 4;
  dst->flush_output(dst);
}

int compress_into_blocks(bzip2_state* s, quarlin_destination* dst, const uint8_t* in,
                         int32_t in_length, bool last) {
  bz_stream& z = s->compressor;
  z.next_in = const_cast<char*>(reinterpret_cast<const char*>(in));
  z.avail_in = static_cast<unsigned>(in_length);
  for (;;) {
    if (!last && z.avail_in == 0) return QUARLIN_OK;
    if (dst->free_bytes <= 4 && (!dst->flush_output(dst) || dst->free_bytes <= 4)) {
      end_compressor(s);
      abort_with(dst->ctx, QUARLIN_DESTINATION_TOO_SMALL);
    }
    const auto room = static_cast<unsigned>(dst->free_bytes - 4);
    z.next_out = reinterpret_cast<char*>(dst->next_byte + 4);
    z.avail_out = room;
    const int r = BZ2_bzCompress(&z, last ? BZ_FINISH : BZ_RUN);
    if (r == BZ_SEQUENCE_ERROR) {
      report("BUG: programming error BZ2_bzCompress returned sequence error");
      end_compressor(s);
      return QUARLIN_GENERAL_ERROR;
    }
    if (r < 0) {
      end_compressor(s);
      return QUARLIN_GENERAL_ERROR;
    }
    const auto produced = static_cast<int32_t>(room - z.avail_out);
    if (produced > 0) emit_block(dst, produced);
    if (last && r == BZ_STREAM_END) {
      end_compressor(s);
      return QUARLIN_OK;
    }
  }
}

int bzip2_compress(quarlin_ctx* /*ctx*/, void** state, quarlin_destination* underlying,
                   const uint8_t* in, int32_t in_length, uint8_t* /*out*/, int32_t* out_length,
                   int last) {
  *out_length = 0;
  bzip2_state* s = state_of(state);
  if (!s || !underlying || (in_length > 0 && !in)) return QUARLIN_OUT_OF_MEMORY;
  if (!s->compressing) {
    s->compressor = bz_stream{};
    if (BZ2_bzCompressInit(&s->compressor, 1, 0, 0) != BZ_OK) return QUARLIN_OUT_OF_MEMORY;
    s->compressing = true;
  }
  try {
    return compress_into_blocks(s, underlying, in, in_length, last != 0);
  } catch (...) {
    // The stream is abandoned with the payload; the next payload starts a fresh one.
    end_compressor(s);
    throw;
  }
}

// Every payload is one bzip2 stream of its own: a stream still open belongs to a payload that
// was abandoned part-way, and goes with whatever it kept for a retry.
void bzip2_begin_payload(void** state) {
  auto* s = static_cast<bzip2_state*>(*state);
  if (!s) return;
  if (s->decompressing) end_decompressor(s);
  s->pending = false;
  s->pending_in.clear();
  s->pending_out.clear();
}

// Output of one block larger than this is refused: the length of a block's output is a
// 32-bit count, and no encoder of this library produces anything near it.
constexpr size_t max_block_output = size_t(1) << 30;

int bzip2_decompress(void** state, const uint8_t* in, int32_t in_length, uint8_t* out,
                     int32_t* out_length) {
  if (in_length == 0) {
    *out_length = 0;
    return QUARLIN_OK;
  }
  if (!in || !out || in_length < 0 || *out_length < 0) return QUARLIN_ILLEGAL_DATA;
  bzip2_state* s = state_of(state);
  if (!s) return QUARLIN_OUT_OF_MEMORY;

  if (s->pending) {
    const bool retry = s->pending_in.size() == size_t(in_length) &&
                       !std::memcmp(s->pending_in.data(), in, size_t(in_length));
    if (retry) {
      if (s->pending_out.size() > size_t(*out_length)) return QUARLIN_DESTINATION_TOO_SMALL;
      std::memcpy(out, s->pending_out.data(), s->pending_out.size());
      *out_length = static_cast<int32_t>(s->pending_out.size());
      s->pending = false;
      s->pending_in.clear();
      s->pending_out.clear();
      return QUARLIN_OK;
    }
    s->pending = false;
  }

  if (!s->decompressing) {
    s->decompressor = bz_stream{};
    if (BZ2_bzDecompressInit(&s->decompressor, 0, 0) != BZ_OK) return QUARLIN_OUT_OF_MEMORY;
    s->decompressing = true;
  }

  bz_stream& z = s->decompressor;
  z.next_in = const_cast<char*>(reinterpret_cast<const char*>(in));
  z.avail_in = static_cast<unsigned>(in_length);
  z.next_out = reinterpret_cast<char*>(out);
  z.avail_out = static_cast<unsigned>(*out_length);
  bool overflow = false;
  for (;;) {
    const int r = BZ2_bzDecompress(&z);
    if (r == BZ_STREAM_END) {
      end_decompressor(s);
      if (z.avail_in != 0) return QUARLIN_GENERAL_ERROR;  // bytes after the stream's end
      break;
    }
    if (r != BZ_OK) {
      end_decompressor(s);
      return r == BZ_MEM_ERROR ? QUARLIN_OUT_OF_MEMORY : QUARLIN_GENERAL_ERROR;
    }
    if (z.avail_out != 0) break;  // the block is used up: the stream wants the next one
    // The output is full but the block may hold more: keep decompressing into the pending
    // buffer so that the retry with a larger buffer can be answered.
    if (!overflow) {
      overflow = true;
      s->pending_out.assign(out, out + *out_length);
    }
    const size_t have = s->pending_out.size();
    if (have >= max_block_output) {
      end_decompressor(s);
      return QUARLIN_GENERAL_ERROR;
    }
    const size_t grow = have < 65536 ? 65536 : have;
    try {
      s->pending_out.resize(have + grow);
    } catch (const std::bad_alloc&) {
      end_decompressor(s);
      return QUARLIN_OUT_OF_MEMORY;
    }
    z.next_out = reinterpret_cast<char*>(s->pending_out.data() + have);
    z.avail_out = static_cast<unsigned>(grow);
  }
  if (!overflow) {
    *out_length -= static_cast<int32_t>(z.avail_out);
    return QUARLIN_OK;
  }
  s->pending_out.resize(s->pending_out.size() - z.avail_out);
  if (s->pending_out.size() <= size_t(*out_length)) {  // the output was exactly full
    *out_length = static_cast<int32_t>(s->pending_out.size());
    s->pending_out.clear();
    return QUARLIN_OK;
  }
  try {
    s->pending_in.assign(in, in + in_length);
  } catch (const std::bad_alloc&) {
    return QUARLIN_OUT_OF_MEMORY;
  }
  s->pending = true;
  return QUARLIN_DESTINATION_TOO_SMALL;
}

void bzip2_release(void* state) {
  auto* s = static_cast<bzip2_state*>(state);
  if (!s) return;
  end_compressor(s);
  end_decompressor(s);
  delete s;
}

const entropy_backend bzip2 = {bzip2_compress, bzip2_decompress, bzip2_release,
                               bzip2_begin_payload};

}  // namespace

const entropy_backend* bzip2_backend() { return &bzip2; }

}  // namespace quarlin
