// Result messages, the diagnostic hook and the error path.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "quarlin_internal.h"

namespace {

void to_stderr(const char* message) { std::fputs(message, stderr); }

// The hook is process-wide: diagnostics are not tied to a context, and several contexts may
// report from different threads. The default decides once whether QUARLIN_DEBUG asks for output.
quarlin_debug_fn default_hook() {
  static const quarlin_debug_fn fn = std::getenv("QUARLIN_DEBUG") ? to_stderr : nullptr;
  return fn;
}

std::atomic<quarlin_debug_fn> installed_hook{nullptr};
std::atomic<bool> hook_installed{false};

const char* const messages[] = {
    "no error",
    "unknown codec",
    "illegal data",
    "unsupported bpp for this codec",
    "destination buffer too small",
    "general error",
    "memory allocation failure",
    "previous frame size does not match encoded image",
    "cannot use difference codec without previous frame",
    "attempted to send cache image which is not cached on client",
    "transfer cancelled",
    nullptr,
    "client gone",
    nullptr,
    nullptr,
};

}  // namespace

namespace quarlin {

void abort_with(quarlin_ctx* /*ctx*/, int code) { throw Abort{code}; }

int code_of_current_exception() noexcept {
  try {
    throw;
  } catch (const Abort& a) {
    return a.code;
  } catch (const std::bad_alloc&) {
    return QUARLIN_OUT_OF_MEMORY;
  } catch (...) {
    return QUARLIN_GENERAL_ERROR;
  }
}

void report(const char* format, ...) {
  const quarlin_debug_fn fn = hook_installed.load() ? installed_hook.load() : default_hook();
  if (!fn) return;
  char buffer[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  fn(buffer);
}

void statistics(const char*, ...) {}

}  // namespace quarlin

extern "C" {

const char* quarlin_error_string(int code) noexcept {
  if (code < 0 || code >= static_cast<int>(sizeof messages / sizeof messages[0])) return nullptr;
  return messages[code];
}

void quarlin_set_debug_output(quarlin_debug_fn fn) noexcept {
  installed_hook.store(fn);
  hook_installed.store(fn != nullptr);
}

}  // extern "C"
