#pragma once

#include <time.h>

#include <algorithm>
#include <chrono>

namespace bench {

// CPU time of this thread: on a shared machine, time spent waiting for a processor would
// otherwise count against whichever side was running.
inline double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Best CPU time of repeated runs of fn over `budget` seconds of wall time (at least three runs).
template <class Fn>
double best_seconds(Fn&& fn, double budget) {
  using clock = std::chrono::steady_clock;
  double best = 1e30;
  const auto start = clock::now();
  for (int runs = 0;
       runs < 3 || std::chrono::duration<double>(clock::now() - start).count() < budget; ++runs) {
    const double t0 = thread_seconds();
    fn();
    best = std::min(best, thread_seconds() - t0);
  }
  return std::max(best, 1e-9);
}

}  // namespace bench
