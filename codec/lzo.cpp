#include "quarlin_internal.h"

namespace quarlin {

const entropy_backend* lzo_backend() { return nullptr; }

}  // namespace quarlin
