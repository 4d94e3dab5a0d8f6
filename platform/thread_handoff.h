#pragma once

// Hand-offs between threads that a library orders where ThreadSanitizer cannot see it: Qt's event
// queue is guarded by futexes of an uninstrumented library, so an object made on one thread and
// read on the GUI thread after passing through the queue looks unordered. The sender announces
// the object after its last write, the receiver accepts it before its first read. Both are
// nothing unless the build runs under ThreadSanitizer.

#if defined(__SANITIZE_THREAD__)
#define HALVORA_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define HALVORA_THREAD_SANITIZER 1
#endif
#endif

#ifdef HALVORA_THREAD_SANITIZER
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

namespace platform {

inline void AnnounceHandOff([[maybe_unused]] const void* object) {
#ifdef HALVORA_THREAD_SANITIZER
  __tsan_release(const_cast<void*>(object));
#endif
}

inline void AcceptHandOff([[maybe_unused]] const void* object) {
#ifdef HALVORA_THREAD_SANITIZER
  __tsan_acquire(const_cast<void*>(object));
#endif
}

}  // namespace platform
