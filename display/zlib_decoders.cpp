#include "display/decoders.h"

void RegisterZlibDecoders() {}
