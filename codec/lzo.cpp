// "+ lzo" entropy back-end: every flush of the entropy sink becomes one independent LZO1X-1
// block, so each block decompresses on its own.
#include <lzo/lzo1x.h>

#include <cstdlib>

#include "codec_state.h"

namespace quarlin {
namespace {

constexpr size_t lzo_work_area_size = 131072;
static_assert(LZO1X_1_MEM_COMPRESS <= lzo_work_area_size, "LZO1X-1 needs a larger work area");

// lzo_init checks once that the library was built for this platform's type sizes; it keeps no
// state of its own, so one check serves every context.
bool lzo_ready() {
  static const bool ready = lzo_init() == LZO_E_OK;
  return ready;
}

// LZO1X-1 writes without checking its output room, so a block is compressed only into room
// for the library's documented worst case (n + n/16 + 64 + 3).
int64_t worst_case_output(int64_t n) { return n + n / 16 + 64 + 3; }

int lzo_compress(quarlin_ctx* ctx, void** /*state*/, quarlin_destination* /*underlying*/,
                 const uint8_t* in, int32_t in_length, uint8_t* out, int32_t* out_length,
                 int /*last*/) {
  if (in_length <= 0) {
    *out_length = 0;
    return QUARLIN_OK;
  }
  if (!in || !out) return QUARLIN_ILLEGAL_DATA;
  if (*out_length < worst_case_output(in_length)) return QUARLIN_OUT_OF_MEMORY;
  if (!lzo_ready()) return QUARLIN_GENERAL_ERROR;
  void*& work_area = state_of(ctx).lzo_work_area;
  if (!work_area) {
    work_area = std::malloc(lzo_work_area_size);
    if (!work_area) return QUARLIN_OUT_OF_MEMORY;
  }
  lzo_uint produced = 0;
  if (lzo1x_1_compress(in, static_cast<lzo_uint>(in_length), out, &produced, work_area) != LZO_E_OK)
    return QUARLIN_GENERAL_ERROR;
  *out_length = static_cast<int32_t>(produced);
  return QUARLIN_OK;
}

int lzo_decompress(void** /*state*/, const uint8_t* in, int32_t in_length, uint8_t* out,
                   int32_t* out_length) {
  if (!in || !out || in_length < 0 || *out_length < 0) return QUARLIN_ILLEGAL_DATA;
  if (!lzo_ready()) return QUARLIN_GENERAL_ERROR;
  lzo_uint produced = static_cast<lzo_uint>(*out_length);
  const int r =
      lzo1x_decompress_safe(in, static_cast<lzo_uint>(in_length), out, &produced, nullptr);
  if (r == LZO_E_OK) {
    *out_length = static_cast<int32_t>(produced);
    return QUARLIN_OK;
  }
  // Only an overrun can be cured by a larger output. Input left over after the block's end
  // marker means the output had room and the block is damaged; retrying with more room would
  // only grow the buffer forever.
  if (r == LZO_E_OUTPUT_OVERRUN) return QUARLIN_DESTINATION_TOO_SMALL;
  report("error: lzo1x_decompress returned: %d", r);
  return QUARLIN_ILLEGAL_DATA;
}

void lzo_release(void* /*state*/) {}

const entropy_backend lzo = {lzo_compress, lzo_decompress, lzo_release, nullptr};

}  // namespace

const entropy_backend* lzo_backend() { return &lzo; }

}  // namespace quarlin
