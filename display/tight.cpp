#include "display/decoders.h"

void RegisterTightDecoder() {}
