#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "session/decode_order.h"
#include "session/rectangle_decoder.h"

// Decodes the rectangles of an update on worker threads while the update thread goes on
// reading the next rectangles from the connection. One per session, made only when the
// session can use it; each worker decodes with a codec context of its own.
//
// What keeps the result bit for bit the serial one: a rectangle starts only after the earlier
// rectangles whose areas it overlaps have finished (DecodeOrder), and the part of each
// rectangle that touches what rectangles share (DeferredRectangle::Commit) runs strictly in
// stream order, one at a time, whichever worker gets there. A rectangle is finished once its
// Commit has run. The update thread waits for the rectangles under an area before it touches
// the area itself, and for all of them before anything is painted, the fidelity map is
// marked or the update is completed.
class DecodePool {
 public:
  static constexpr int kMaxWorkers = 8;
  // What waiting rectangles may hold before the update thread stops reading more.
  static constexpr size_t kHeldBudget = size_t(256) << 20;

  // The workers a session decodes with: HALVORA_DECODE_THREADS when it holds a count, else one
  // per processor; at most kMaxWorkers. Below 2 a session decodes on its update thread.
  static int ConfiguredWorkers();

  // Starts the workers; raises std::system_error when a thread cannot be made.
  explicit DecodePool(int workers);
  // Waits for the rectangles still pending, then ends the workers.
  ~DecodePool();
  DecodePool(const DecodePool&) = delete;
  DecodePool& operator=(const DecodePool&) = delete;

  int Workers() const { return static_cast<int>(threads_.size()); }

  // Queues the next rectangle of the stream, which touches `area`. Waits while the rectangles
  // pending hold more than the budget; raises what an earlier rectangle raised.
  void Submit(std::unique_ptr<DeferredRectangle> rectangle, const DecodeArea& area);
  // Returns once no pending rectangle touches the area; raises what a rectangle raised.
  void WaitForArea(const DecodeArea& area);
  // Returns once every rectangle submitted is finished, with how the pixels of each arrived in
  // stream order since the last call; raises what a rectangle raised.
  std::vector<RectangleFidelity> WaitForAll();
  // The same for an update that is being abandoned: waits, forgets results and failures.
  void Drain() noexcept;

 private:
  struct Job {
    uint64_t ticket;
    std::unique_ptr<DeferredRectangle> rectangle;
    size_t heldBytes;
    bool decoded = false;
  };

  void Work();
  // Runs the Commit of every decoded rectangle at the head of the stream, unless another
  // worker is already doing so. Called with the lock held; releases it while committing.
  void CommitInOrder(std::unique_lock<std::mutex>& lock);
  Job& JobOf(uint64_t ticket) { return jobs_[ticket - jobs_.front().ticket]; }
  // After a failure, the rectangles behind it in the stream are passed over, as the serial
  // path would never have reached them.
  bool PassedOver(uint64_t ticket) const { return error_ && ticket >= errorTicket_; }
  void Fail(uint64_t ticket, std::exception_ptr error);
  void RaiseFailure();
  void Stop() noexcept;

  std::mutex mutex_;
  std::condition_variable work_;      // workers: a rectangle is ready, or the pool ends
  std::condition_variable finished_;  // update thread: a rectangle has finished
  std::deque<Job> jobs_;              // submitted and not finished, in stream order
  std::set<uint64_t> ready_;          // may be decoded now; the earliest goes first
  DecodeOrder order_;
  uint64_t nextTicket_ = 0;
  size_t heldBytes_ = 0;
  bool committing_ = false;
  bool stopping_ = false;
  std::vector<RectangleFidelity> results_;
  std::exception_ptr error_;
  uint64_t errorTicket_ = 0;
  std::vector<std::thread> threads_;
};
