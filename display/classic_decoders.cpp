/*
 * Maps RFB encoding numbers 0, 1, 2, 4 and 5 to their decoders; only CopyRect reports its own
 * fidelity.
 */
#include "display/classic_decoders.h"
#include "display/decoders.h"

void RegisterClassicDecoders() {
  RegisterRectangleDecoder(0, ExactDecoder<DecodeRaw>);
  RegisterRectangleDecoder(1, DecodeCopyRect);
  RegisterRectangleDecoder(2, ExactDecoder<DecodeRre>);
  RegisterRectangleDecoder(4, ExactDecoder<DecodeCoRre>);
  RegisterRectangleDecoder(5, ExactDecoder<DecodeHextile>);
}
