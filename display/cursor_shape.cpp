#include "display/decoders.h"

void RegisterCursorShapeDecoders() {}
