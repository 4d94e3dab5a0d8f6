#include "quarlin_internal.h"

namespace quarlin {

void register_dpcm(coder_tables* /*tables*/) {}

}  // namespace quarlin
