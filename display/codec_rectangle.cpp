#include "display/decoders.h"

void RegisterCodecRectangleDecoder() {}
