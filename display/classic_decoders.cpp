#include "display/decoders.h"

void RegisterClassicDecoders() {}
