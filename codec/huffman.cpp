#include "quarlin_internal.h"

namespace quarlin {

const entropy_backend* huffman_backend() { return nullptr; }

}  // namespace quarlin
