#include "display/decoders.h"

void RegisterDisplayDecoders() {}
