/*
 * Registers the five decoder families, one call each, in a fixed order.
 */
#include "display/decoders.h"

void RegisterDisplayDecoders() {
  RegisterClassicDecoders();
  RegisterZlibDecoders();
  RegisterTightDecoder();
  RegisterCodecRectangleDecoder();
  RegisterCursorShapeDecoders();
}
