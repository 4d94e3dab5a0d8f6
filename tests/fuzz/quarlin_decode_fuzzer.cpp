// libFuzzer target: quarlin_decode over memory sources (see decode_harness.h for the input).
#include "decode_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int result = quarlin_fuzz::decode_input(data, size);
  // Every outcome must be one of the library's result codes.
  if (result < -1 || result > QUARLIN_ENTROPY_FAILED) __builtin_trap();
  return 0;
}
