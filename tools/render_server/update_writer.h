// One FramebufferUpdate being built: its header, then rectangles whose count is filled in at
// the end; every rectangle is counted in the session's statistics under its label. The bytes
// go into storage the session keeps from one update to the next: a screenful of pixels is
// megabytes, and memory the process has not touched before costs more to fill than to encode.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "statistics.h"
#include "wire.h"

namespace render_server {

class UpdateWriter {
 public:
  // Empties storage (keeping its capacity) and writes the update's header into it.
  UpdateWriter(Statistics& statistics, Bytes& storage);
  // Room for this many more bytes, so that a large update is not moved as it grows.
  void Reserve(size_t bytes) { bytes_.reserve(bytes_.size() + bytes); }
  // Writes the rectangle header; the body follows in Data(). End() closes the rectangle.
  Bytes& Begin(const Rect& r, int32_t encoding, const std::string& label);
  void End();
  // Takes a rectangle back that its encoder gave up on.
  void Cancel();
  // The open rectangle's pixels will not reach the client exactly (a JPEG, a lossy codec).
  void MarkLossy() { lossy_ = anyLossy_ = true; }
  // The open rectangle is a copy of the area at (x, y) of the client's screen.
  void MarkCopiedFrom(int x, int y) { copiedFrom_ = {x, y}; }
  bool AnyLossy() const { return anyLossy_; }
  Bytes& Data() { return bytes_; }
  int Rectangles() const { return count_; }
  // Fills in the rectangle count; the update is then ready to send.
  const Bytes& Finish();

 private:
  Statistics& statistics_;
  Bytes& bytes_;
  int count_ = 0;
  size_t start_ = 0;
  uint64_t pixels_ = 0;
  std::string label_;
  Rect rect_;
  bool lossy_ = false, anyLossy_ = false;
  std::optional<std::pair<int, int>> copiedFrom_;
};

}  // namespace render_server
