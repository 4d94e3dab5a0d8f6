#include "quarlin_internal.h"

namespace quarlin {

void register_jpeg(coder_tables* /*tables*/) {}

}  // namespace quarlin
