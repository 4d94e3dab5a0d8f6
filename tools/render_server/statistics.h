// What one session sent: updates, rectangles and bytes per encoding or codec, and the
// moments of its start that the benchmark splits the time to the first frame by.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "wire.h"

namespace render_server {

struct UsageCount {
  uint64_t rectangles = 0;
  uint64_t bytes = 0;  // on the wire, rectangle headers included
  uint64_t pixels = 0;
};

class Statistics {
 public:
  using Clock = std::chrono::steady_clock;

  Statistics();
  void CountRectangle(const std::string& label, uint64_t bytes, uint64_t pixels);
  void CountUpdate(uint64_t bytes, double encodeMs);
  // Marks a named moment of the session (first one wins), in milliseconds since it began.
  void Mark(const std::string& what);
  // The same, but the latest call wins.
  void MarkLatest(const std::string& what);
  double Now() const;  // milliseconds since the session began
  // Time the client spent between receiving the end of an update and asking for the next one:
  // reading the rest, decoding and painting.
  void CountClientTime(double ms) {
    clientMs_ += ms;
    ++clientCycles_;
    if (clientMsEach_.size() < kCyclesKept) clientMsEach_.push_back(ms);
  }
  void CountMessage(const std::string& what) { ++messages_[what]; }
  void AddNote(const std::string& note) { notes_.push_back(note); }
  // Every drawing rectangle in the order sent, with how its pixels reach the client ("exact",
  // "lossy" or "copy X Y"), for tests that check what the client knows of its screen; kept
  // only once enabled.
  void EnableRectangleLog() { rectangleLogOn_ = true; }
  void LogRectangle(const Rect& r, const std::string& how);
  bool WriteRectangleLog(const std::string& path) const;
  // A named fact of the session for scripts and tests (the display a multiplexer line chose).
  void SetValue(const std::string& name, long value) { values_[name] = value; }

  uint64_t Updates() const { return updates_; }
  uint64_t UpdateBytes() const { return updateBytes_; }
  uint64_t BytesSent() const { return bytesSent_; }
  void AddBytesSent(uint64_t n) { bytesSent_ += n; }
  uint64_t PixelsSent() const;
  const std::map<std::string, UsageCount>& Usage() const { return usage_; }
  const std::map<std::string, uint64_t>& Messages() const { return messages_; }
  double Since(const std::string& mark) const;  // -1 when never marked

  // The summary printed when the session ends.
  void Print(FILE* out, const std::string& peer) const;
  // The same as key=value lines for scripts and tests.
  bool WriteFile(const std::string& path) const;

 private:
  Clock::time_point start_;
  long long startedUnixMs_ = 0;
  uint64_t updates_ = 0, updateBytes_ = 0, bytesSent_ = 0;
  double encodeMs_ = 0;
  double clientMs_ = 0;
  uint64_t clientCycles_ = 0;
  // Per cycle, for figures that leave out the first ones; only the first cycles, so that a
  // server left running keeps a bounded record.
  static constexpr size_t kCyclesKept = 10000;
  std::vector<double> clientMsEach_;
  std::map<std::string, UsageCount> usage_;
  std::map<std::string, uint64_t> messages_;
  std::vector<std::pair<std::string, double>> marks_;
  std::vector<std::string> notes_;
  std::map<std::string, long> values_;
  bool rectangleLogOn_ = false;
  std::vector<std::string> rectangleLog_;
};

}  // namespace render_server
