#include "quarlin_internal.h"

namespace quarlin {

void register_colorcell(coder_tables* /*tables*/) {}

}  // namespace quarlin
