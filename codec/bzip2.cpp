#include "quarlin_internal.h"

namespace quarlin {

const entropy_backend* bzip2_backend() { return nullptr; }

}  // namespace quarlin
