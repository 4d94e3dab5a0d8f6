#include "display/classic_decoders.h"
#include "display/decoders.h"

void RegisterClassicDecoders() {
  RegisterRectangleDecoder(0, DecodeRaw);
  RegisterRectangleDecoder(1, DecodeCopyRect);
  RegisterRectangleDecoder(2, DecodeRre);
  RegisterRectangleDecoder(4, DecodeCoRre);
  RegisterRectangleDecoder(5, DecodeHextile);
}
