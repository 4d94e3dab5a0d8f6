#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Total physical memory in bytes, or all ones when the system does not say.
uint64_t PhysicalMemoryBytes();

// Monotonic high-resolution counter and its frequency (ticks per second).
int64_t HighResolutionCounter();
int64_t HighResolutionFrequency();
// The counter in milliseconds, for timings that are logged or reported.
double NowMs();

std::string HostName();

// The processor's model name as the system reports it ("model name" of /proc/cpuinfo, or the
// architecture when there is none), for figures measured on this machine that a different
// processor would make wrong.
std::string ProcessorModel();

// The user's user-interface language as a numeric language identifier (1033 = US English),
// derived from the locale the desktop session runs in.
uint16_t UserLanguageId();

// Last system error code of the calling thread and its message text.
int LastErrorCode();
std::string ErrorText(int code);

}  // namespace platform
