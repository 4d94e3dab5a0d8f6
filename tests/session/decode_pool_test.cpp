// The decode pool and the order it keeps: rectangles in disjoint areas go side by side, a
// rectangle waits for the earlier ones under its area, the shared part of every rectangle runs
// in stream order however the decodes interleave, failures reach the update thread, and the
// pool holds back a reader that runs too far ahead. The rectangles here are stand-ins that
// record what happens; tests/display/parallel_decode_test.cpp runs real streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "session/decode_order.h"
#include "session/decode_pool.h"
#include "support/scoped_environment.h"

namespace {

// ---- the order ----

TEST(DecodeOrder, ARectangleWaitsForTheEarlierOnesItOverlapsOnly) {
  DecodeOrder order;
  EXPECT_TRUE(order.Enter(0, {0, 0, 100, 10}));
  EXPECT_TRUE(order.Enter(1, {0, 10, 100, 10}));  // the next band: rows touch, no overlap
  EXPECT_TRUE(order.Enter(2, {100, 0, 10, 10}));  // beside band 0, touching its right edge
  EXPECT_FALSE(order.Enter(3, {50, 5, 10, 10}));  // across bands 0 and 1
  EXPECT_FALSE(order.Enter(4, {55, 12, 1, 1}));   // inside band 1 and rectangle 3
  EXPECT_TRUE(order.Enter(5, {0, 0, 0, 50}));     // an empty rectangle touches nothing
  EXPECT_TRUE(order.Busy({99, 19, 1, 1}));
  EXPECT_FALSE(order.Busy({0, 20, 500, 500}));

  EXPECT_EQ(order.Leave(0), std::vector<uint64_t>{});  // 3 still waits for band 1
  EXPECT_EQ(order.Leave(1), std::vector<uint64_t>{3});
  EXPECT_EQ(order.Leave(2), std::vector<uint64_t>{});
  EXPECT_EQ(order.Leave(3), std::vector<uint64_t>{4});
  EXPECT_FALSE(order.Busy({0, 0, 100, 10}));
  EXPECT_EQ(order.Leave(4), std::vector<uint64_t>{});
  EXPECT_EQ(order.Leave(5), std::vector<uint64_t>{});
  EXPECT_TRUE(order.Empty());
}

TEST(DecodeOrder, RectanglesFreedTogetherStartInStreamOrder) {
  DecodeOrder order;
  order.Enter(0, {0, 0, 64, 64});
  EXPECT_FALSE(order.Enter(1, {0, 0, 8, 8}));
  EXPECT_FALSE(order.Enter(2, {32, 32, 8, 8}));
  EXPECT_FALSE(order.Enter(3, {4, 4, 8, 8}));  // under 0 and 1
  EXPECT_EQ(order.Leave(0), (std::vector<uint64_t>{1, 2}));
  EXPECT_EQ(order.Leave(1), (std::vector<uint64_t>{3}));
}

// ---- the pool ----

// What the stand-ins record, in the order it happens.
class Journal {
 public:
  void Note(const std::string& what) {
    std::lock_guard lock(mutex_);
    entries_.push_back(what);
  }
  bool Has(const std::string& what) {
    std::lock_guard lock(mutex_);
    return std::find(entries_.begin(), entries_.end(), what) != entries_.end();
  }
  std::vector<std::string> Only(char prefix) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> kept;
    for (const std::string& e : entries_)
      if (e[0] == prefix) kept.push_back(e);
    return kept;
  }
  std::vector<std::string> All() {
    std::lock_guard lock(mutex_);
    return entries_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> entries_;
};

// A rectangle that notes "d<name>" when its decode ends and "c<name>" when it commits, after
// running what the test gives it to do in either.
class StandIn : public DeferredRectangle {
 public:
  StandIn(Journal& journal, std::string name, RectangleFidelity fidelity = {}, size_t held = 0)
      : journal_(journal), name_(std::move(name)), fidelity_(fidelity), held_(held) {}
  std::function<void()> onDecode, onCommit;

  void Decode(quarlin_ctx* context) override {
    EXPECT_NE(context, nullptr) << "a worker without a codec context of its own";
    if (onDecode) onDecode();
    journal_.Note("d" + name_);
  }
  RectangleFidelity Commit() override {
    if (onCommit) onCommit();
    journal_.Note("c" + name_);
    return fidelity_;
  }
  size_t HeldBytes() const override { return held_; }

 private:
  Journal& journal_;
  std::string name_;
  RectangleFidelity fidelity_;
  size_t held_;
};

TEST(DecodePool, CommitsFollowTheStreamHoweverTheDecodesEnd) {
  Journal journal;
  std::latch secondDecoded(1);
  std::vector<RectangleFidelity> results;
  {
    DecodePool pool(2);
    auto first = std::make_unique<StandIn>(journal, "0", RectangleFidelity::Lossy());
    // The first rectangle's decode ends only after the second's: its commit still comes first.
    first->onDecode = [&] { secondDecoded.wait(); };
    auto second = std::make_unique<StandIn>(journal, "1", RectangleFidelity::CopiedFrom(3, 4));
    second->onDecode = [&] { journal.Note("d1 before d0"); };
    second->onCommit = [&] { EXPECT_TRUE(journal.Has("c0")); };
    auto third = std::make_unique<StandIn>(journal, "2", RectangleFidelity::Exact());
    pool.Submit(std::move(first), {0, 0, 10, 10});
    pool.Submit(std::move(second), {10, 0, 10, 10});
    std::thread release([&] {
      while (!journal.Has("d1 before d0")) std::this_thread::yield();
      secondDecoded.count_down();
    });
    pool.Submit(std::move(third), {20, 0, 10, 10});
    results = pool.WaitForAll();
    release.join();
  }
  EXPECT_EQ(journal.Only('c'), (std::vector<std::string>{"c0", "c1", "c2"}));
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].kind, RectangleFidelity::Kind::Lossy);
  EXPECT_EQ(results[1].kind, RectangleFidelity::Kind::Copied);
  EXPECT_EQ(results[1].sourceX, 3);
  EXPECT_EQ(results[2].kind, RectangleFidelity::Kind::Exact);
}

TEST(DecodePool, AnOverlappingRectangleStartsOnlyOnceTheOneBeneathHasFinished) {
  Journal journal;
  std::latch besideDecoded(1);
  DecodePool pool(3);
  auto beneath = std::make_unique<StandIn>(journal, "beneath");
  // Held until a rectangle beside it has decoded: disjoint rectangles do run side by side.
  beneath->onDecode = [&] { besideDecoded.wait(); };
  auto over = std::make_unique<StandIn>(journal, "over");
  over->onDecode = [&] { EXPECT_TRUE(journal.Has("cbeneath")); };
  auto beside = std::make_unique<StandIn>(journal, "beside");
  beside->onDecode = [&] { besideDecoded.count_down(); };
  pool.Submit(std::move(beneath), {0, 0, 100, 50});
  pool.Submit(std::move(over), {90, 40, 20, 20});
  pool.Submit(std::move(beside), {0, 50, 90, 50});
  pool.WaitForAll();
  EXPECT_EQ(journal.Only('c'), (std::vector<std::string>{"cbeneath", "cover", "cbeside"}));
}

TEST(DecodePool, WaitingForAnAreaEndsWhenTheRectanglesUnderItHaveCommitted) {
  Journal journal;
  std::latch go(1);
  DecodePool pool(2);
  auto held = std::make_unique<StandIn>(journal, "held");
  held->onDecode = [&] { go.wait(); };
  pool.Submit(std::move(held), {0, 0, 10, 10});
  pool.WaitForArea({10, 0, 10, 10});  // beside it: no wait, or this would never return
  std::thread release([&] { go.count_down(); });
  pool.WaitForArea({5, 5, 10, 10});
  EXPECT_TRUE(journal.Has("cheld"));
  release.join();
  EXPECT_EQ(pool.WaitForAll().size(), 1u);
}

TEST(DecodePool, AFailureReachesTheUpdateThreadAndWhatFollowsItIsPassedOver) {
  Journal journal;
  DecodePool pool(2);
  auto good = std::make_unique<StandIn>(journal, "good");
  auto bad = std::make_unique<StandIn>(journal, "bad");
  // It fails once all three are queued; a failure before a Submit is raised by that Submit.
  std::latch queued(1);
  bad->onDecode = [&] {
    queued.wait();
    throw std::runtime_error("no memory for the stream");
  };
  auto after = std::make_unique<StandIn>(journal, "after");  // waits for the failed one
  pool.Submit(std::move(good), {0, 0, 10, 10});
  pool.Submit(std::move(bad), {0, 10, 10, 10});
  pool.Submit(std::move(after), {0, 15, 10, 10});
  queued.count_down();
  EXPECT_THROW(pool.WaitForAll(), std::runtime_error);
  EXPECT_TRUE(journal.Has("cgood"));
  EXPECT_FALSE(journal.Has("cbad"));
  EXPECT_FALSE(journal.Has("dafter"));
  EXPECT_THROW(pool.Submit(std::make_unique<StandIn>(journal, "refused"), {50, 50, 1, 1}),
               std::runtime_error);

  // An abandoned update leaves the pool ready for the next.
  pool.Drain();
  pool.Submit(std::make_unique<StandIn>(journal, "next"), {0, 0, 10, 10});
  EXPECT_EQ(pool.WaitForAll().size(), 1u);
  EXPECT_TRUE(journal.Has("cnext"));
  EXPECT_FALSE(journal.Has("drefused"));
}

TEST(DecodePool, TheReaderWaitsWhileThePendingRectanglesHoldTheBudget) {
  Journal journal;
  DecodePool pool(2);
  const size_t most = DecodePool::kHeldBudget / 4 * 3;
  auto first = std::make_unique<StandIn>(journal, "first", RectangleFidelity{}, most);
  auto second = std::make_unique<StandIn>(journal, "second", RectangleFidelity{}, most);
  // Disjoint, so only the budget can keep the second from starting beside the first.
  second->onDecode = [&] { EXPECT_TRUE(journal.Has("cfirst")); };
  pool.Submit(std::move(first), {0, 0, 10, 10});
  pool.Submit(std::move(second), {20, 0, 10, 10});
  EXPECT_EQ(pool.WaitForAll().size(), 2u);
}

TEST(DecodePool, WorkerCountComesFromTheEnvironmentOrTheProcessors) {
  const int processors =
      std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, DecodePool::kMaxWorkers);
  const struct {
    const char* value;
    int workers;
  } cases[] = {{"1", 1},
               {"3", 3},
               {"8", 8},
               {"64", 8},
               {"0", processors},
               {"-2", processors},
               {"two", processors},
               {"2x", processors},
               {"", processors}};
  for (const auto& c : cases) {
    ScopedEnvironment threads("HALVORA_DECODE_THREADS", c.value);
    EXPECT_EQ(DecodePool::ConfiguredWorkers(), c.workers) << '"' << c.value << '"';
  }
}

}  // namespace
