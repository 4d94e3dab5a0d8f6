// One FramebufferUpdate being built: its header, then rectangles whose count is filled in at
// the end; every rectangle is counted in the session's statistics under its label.
#pragma once

#include <string>

#include "statistics.h"
#include "wire.h"

namespace render_server {

class UpdateWriter {
 public:
  explicit UpdateWriter(Statistics& statistics);
  // Writes the rectangle header; the body follows in Data(). End() closes the rectangle.
  Bytes& Begin(const Rect& r, int32_t encoding, const std::string& label);
  void End();
  // Takes a rectangle back that its encoder gave up on.
  void Cancel();
  Bytes& Data() { return bytes_; }
  int Rectangles() const { return count_; }
  // Fills in the rectangle count; the update is then ready to send.
  const Bytes& Finish();

 private:
  Statistics& statistics_;
  Bytes bytes_;
  int count_ = 0;
  size_t start_ = 0;
  uint64_t pixels_ = 0;
  std::string label_;
};

}  // namespace render_server
