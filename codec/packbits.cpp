#include "quarlin_internal.h"

namespace quarlin {

void register_packbits(coder_tables* /*tables*/) {}

}  // namespace quarlin
