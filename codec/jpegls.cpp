#include "quarlin_internal.h"

namespace quarlin {

void register_jpegls(coder_tables* /*tables*/) {}

}  // namespace quarlin
