/*
 * Decodes deferred rectangles of an update on worker threads. Submit queues a rectangle and enters
 * it in the decode order, and workers decode ready ones in parallel outside the lock. Whichever
 * worker sees the oldest job decoded commits jobs strictly in stream order. The update thread
 * waits on the finished condition, and the failure of the earliest ticket is rethrown to it.
 */
#include "session/decode_pool.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "quarlin.h"

int DecodePool::ConfiguredWorkers() {
  if (const char* value = std::getenv("HALVORA_DECODE_THREADS")) {
    char* end = nullptr;
    const long count = std::strtol(value, &end, 10);
    // Only a whole decimal number of at least 1 counts. Anything else falls back to the hardware
    // count, raised to 1 when that is 0 (unknown).
    if (end != value && *end == '\0' && count >= 1)
      return static_cast<int>(std::min<long>(count, kMaxWorkers));
  }
  return static_cast<int>(
      std::clamp(std::thread::hardware_concurrency(), 1u, unsigned(kMaxWorkers)));
}

DecodePool::DecodePool(int workers) {
  try {
    for (int i = 0; i < workers; ++i) threads_.emplace_back([this] { Work(); });
  } catch (...) {
    // Joins the threads already started before the exception leaves.
    Stop();
    throw;
  }
}

DecodePool::~DecodePool() {
  // Queued jobs finish before the workers are told to stop.
  Drain();
  Stop();
}

void DecodePool::Stop() noexcept {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  for (std::thread& t : threads_) t.join();
  threads_.clear();
}

void DecodePool::Submit(std::unique_ptr<DeferredRectangle> rectangle, const DecodeArea& area) {
  const size_t held = rectangle->HeldBytes();
  std::unique_lock lock(mutex_);
  // A job that does not fit the budget waits for commits to free bytes, but an empty queue lets
  // even an oversize rectangle in.
  finished_.wait(lock, [&] { return jobs_.empty() || heldBytes_ + held <= kHeldBudget || error_; });
  RaiseFailure();
  const uint64_t ticket = nextTicket_++;
  heldBytes_ += held;
  jobs_.push_back(Job{ticket, std::move(rectangle), held});
  if (order_.Enter(ticket, area)) {
    ready_.insert(ticket);
    work_.notify_one();
  }
}

void DecodePool::WaitForArea(const DecodeArea& area) {
  std::unique_lock lock(mutex_);
  finished_.wait(lock, [&] { return !order_.Busy(area); });
  RaiseFailure();
}

std::vector<RectangleFidelity> DecodePool::WaitForAll() {
  std::unique_lock lock(mutex_);
  finished_.wait(lock, [&] { return jobs_.empty(); });
  RaiseFailure();
  return std::exchange(results_, {});
}

void DecodePool::Drain() noexcept {
  std::unique_lock lock(mutex_);
  finished_.wait(lock, [&] { return jobs_.empty(); });
  results_.clear();
  error_ = nullptr;
}

void DecodePool::RaiseFailure() {
  if (error_) std::rethrow_exception(error_);
}

void DecodePool::Fail(uint64_t ticket, std::exception_ptr error) {
  // Keeps the failure of the earliest ticket, the one stream order meets first.
  if (!error_ || ticket < errorTicket_) {
    error_ = std::move(error);
    errorTicket_ = ticket;
  }
}

void DecodePool::Work() {
  // A context of its own without a cache: what a cache holds belongs to the session's context,
  // which only Commit uses.
  quarlin_ctx* context = quarlin_new_context(0);
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [&] { return stopping_ || !ready_.empty(); });
    // A worker leaves only once no ready ticket remains, so ready tickets are still decoded after
    // a stop request.
    if (ready_.empty()) break;
    const uint64_t ticket = *ready_.begin();
    ready_.erase(ready_.begin());
    Job& job = JobOf(ticket);
    if (!PassedOver(ticket)) {
      lock.unlock();
      std::exception_ptr raised;
      try {
        job.rectangle->Decode(context);
      } catch (...) {
        raised = std::current_exception();
      }
      lock.lock();
      if (raised) Fail(ticket, raised);
    }
    // A passed-over job still counts as decoded, so commits keep moving.
    job.decoded = true;
    CommitInOrder(lock);
  }
  lock.unlock();
  quarlin_free_context(context);
}

void DecodePool::CommitInOrder(std::unique_lock<std::mutex>& lock) {
  // One thread commits at a time; a worker finishing meanwhile only marks its job, and the
  // committing loop picks it up.
  if (committing_) return;
  committing_ = true;
  while (!jobs_.empty() && jobs_.front().decoded) {
    Job& job = jobs_.front();
    RectangleFidelity fidelity = RectangleFidelity::Untouched();
    if (!PassedOver(job.ticket)) {
      lock.unlock();
      std::exception_ptr raised;
      try {
        fidelity = job.rectangle->Commit();
      } catch (...) {
        raised = std::current_exception();
      }
      lock.lock();
      if (raised) Fail(job.ticket, raised);
    }
    results_.push_back(fidelity);
    heldBytes_ -= job.heldBytes;
    for (uint64_t started : order_.Leave(job.ticket)) ready_.insert(started);
    jobs_.pop_front();
    work_.notify_all();
    finished_.notify_all();
  }
  committing_ = false;
}
