// libFuzzer target: the display's rectangle decoders (see rectangles_harness.h for the input).
#include "rectangles_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  rectangle_fuzz::decode_input(data, size);
  return 0;
}
