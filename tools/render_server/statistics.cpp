/*
 * Collects one session's counters in memory and reports them three ways: a printed summary,
 * key=value lines for scripts, and an optional per-rectangle log. Times are milliseconds on a
 * steady clock started at construction, so marks and Now() compare only with each other;
 * session_started_unix_ms is the one tie to wall time.
 */
#include "statistics.h"

#include <fstream>

namespace render_server {

// The steady clock is kept for every later duration; the system clock is read once, as
// milliseconds since the Unix epoch.
Statistics::Statistics()
    : start_(Clock::now()),
      startedUnixMs_(std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count()) {}

void Statistics::CountRectangle(const std::string& label, uint64_t bytes, uint64_t pixels) {
  UsageCount& u = usage_[label];
  ++u.rectangles;
  u.bytes += bytes;
  u.pixels += pixels;
}

void Statistics::CountUpdate(uint64_t bytes, double encodeMs) {
  ++updates_;
  updateBytes_ += bytes;
  encodeMs_ += encodeMs;
}

void Statistics::Mark(const std::string& what) {
  // Since returns -1 only for an unknown name and Now() is never negative, so a repeated Mark
  // keeps the first time and costs only a linear search.
  if (Since(what) >= 0) return;
  marks_.emplace_back(what, Now());
}

double Statistics::Now() const {
  return std::chrono::duration<double, std::milli>(Clock::now() - start_).count();
}

void Statistics::MarkLatest(const std::string& what) {
  // An existing mark is overwritten in place, so it keeps its position in the order WriteFile
  // lists marks.
  for (auto& [name, ms] : marks_)
    if (name == what) {
      ms = Now();
      return;
    }
  marks_.emplace_back(what, Now());
}

double Statistics::Since(const std::string& mark) const {
  for (const auto& [name, ms] : marks_)
    if (name == mark) return ms;
  return -1;
}

uint64_t Statistics::PixelsSent() const {
  uint64_t n = 0;
  for (const auto& [label, u] : usage_) n += u.pixels;
  return n;
}

void Statistics::Print(FILE* out, const std::string& peer) const {
  const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
  std::fprintf(out,
               "session with %s: %llu updates, %llu bytes in updates, %.1f s, %.1f ms encoding\n",
               peer.c_str(), static_cast<unsigned long long>(updates_),
               static_cast<unsigned long long>(updateBytes_), seconds, encodeMs_);
  for (const auto& [label, u] : usage_)
    std::fprintf(out, "  %-40s %8llu rectangles %12llu bytes %12llu pixels\n", label.c_str(),
                 static_cast<unsigned long long>(u.rectangles),
                 static_cast<unsigned long long>(u.bytes),
                 static_cast<unsigned long long>(u.pixels));
  for (const auto& [what, n] : messages_)
    std::fprintf(out, "  received %-31s %8llu\n", what.c_str(), static_cast<unsigned long long>(n));
  // Skipped when no cycle was counted, which also keeps the average from dividing by zero.
  if (clientCycles_)
    std::fprintf(out, "  client decode and paint: %.2f ms per update over %llu updates\n",
                 clientMs_ / double(clientCycles_), static_cast<unsigned long long>(clientCycles_));
  for (const std::string& note : notes_) std::fprintf(out, "  %s\n", note.c_str());
}

void Statistics::LogRectangle(const Rect& r, const std::string& how) {
  if (!rectangleLogOn_) return;
  // One line per rectangle, fields separated by spaces, e.g. "0 0 64 32 lossy".
  rectangleLog_.push_back(std::to_string(r.x) + " " + std::to_string(r.y) + " " +
                          std::to_string(r.width) + " " + std::to_string(r.height) + " " + how);
}

bool Statistics::WriteRectangleLog(const std::string& path) const {
  std::ofstream out(path, std::ios::trunc);
  if (!out) return false;
  for (const std::string& line : rectangleLog_) out << line << "\n";
  return bool(out.flush());
}

bool Statistics::WriteFile(const std::string& path) const {
  std::ofstream out(path, std::ios::trunc);
  if (!out) return false;
  out << "updates=" << updates_ << "\n";
  out << "update_bytes=" << updateBytes_ << "\n";
  out << "bytes_sent=" << bytesSent_ << "\n";
  out << "encode_ms=" << encodeMs_ << "\n";
  out << "pixels=" << PixelsSent() << "\n";
  out << "client_ms=" << clientMs_ << "\n";
  out << "client_cycles=" << clientCycles_ << "\n";
  // Keys count from 1, so client_ms.1 is the first cycle; only the first kCyclesKept cycles
  // appear, while client_ms and client_cycles cover all of them.
  for (size_t i = 0; i < clientMsEach_.size(); ++i)
    out << "client_ms." << i + 1 << "=" << clientMsEach_[i] << "\n";
  for (const auto& [label, u] : usage_)
    out << "rect." << label << "=" << u.rectangles << "," << u.bytes << "," << u.pixels << "\n";
  for (const auto& [what, n] : messages_) out << "received." << what << "=" << n << "\n";
  for (const auto& [name, ms] : marks_) out << "mark." << name << "=" << ms << "\n";
  for (const auto& [name, value] : values_) out << name << "=" << value << "\n";
  // The wall-clock moment the client connected, so that scripts can set it against their own
  // clock (the demo measures the viewer's login up to here).
  out << "session_started_unix_ms=" << startedUnixMs_ << "\n";
  // Flushing surfaces a failed write that opening alone would not, so false means the file may be
  // incomplete.
  return bool(out.flush());
}

}  // namespace render_server
