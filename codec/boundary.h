// The C boundary of the library. Below an entry point the error path is an exception (Abort),
// and a caller's own C++ source or sink, or an allocation, may throw as well; none of it may
// reach a C caller, nor unwind through libjpeg's C frames. Every entry point is noexcept, and
// every one that runs code able to throw runs it through guarded_call, as do the JPEG codecs'
// callbacks from libjpeg: it is the one place where exceptions end.
#pragma once

#include "quarlin_internal.h"

namespace quarlin {

// Returns body(), or, when body throws, failed(code) with the result code of what was thrown
// (an abort's own code, 6 for memory, 5 for anything else). failed must not throw: it runs
// inside the handler, and an exception from it would end the process.
template <class Body, class Failed>
auto guarded_call(Body&& body, Failed&& failed) noexcept -> decltype(body()) {
  try {
    return body();
  } catch (...) {
    return failed(code_of_current_exception());
  }
}

}  // namespace quarlin
