/*
 * Assembles one FramebufferUpdate in storage the caller keeps. The constructor writes a header
 * whose rectangle count starts at zero. Each Begin/End pair appends one rectangle and reports its
 * size to the statistics. Cancel truncates back to where Begin started, and Finish patches in the
 * count.
 */
#include "update_writer.h"

namespace render_server {

UpdateWriter::UpdateWriter(Statistics& statistics, Bytes& storage)
    : statistics_(statistics), bytes_(storage) {
  bytes_.clear();
  PutU8(bytes_, 0);  // FramebufferUpdate
  PutU8(bytes_, 0);
  PutU16(bytes_, 0);
}

Bytes& UpdateWriter::Begin(const Rect& r, int32_t encoding, const std::string& label) {
  start_ = bytes_.size();
  // A negative encoding counts no pixels, so End only counts its bytes and skips the log.
  pixels_ = encoding < 0 ? 0 : uint64_t(r.Area());
  label_ = label;
  rect_ = r;
  lossy_ = false;
  copiedFrom_.reset();
  PutRectHeader(bytes_, r, encoding);
  return bytes_;
}

void UpdateWriter::End() {
  ++count_;
  statistics_.CountRectangle(label_, bytes_.size() - start_, pixels_);
  if (pixels_ > 0)
    statistics_.LogRectangle(rect_, copiedFrom_ ? "copy " + std::to_string(copiedFrom_->first) +
                                                      " " + std::to_string(copiedFrom_->second)
                                    : lossy_ ? "lossy"
                                             : "exact");
}

void UpdateWriter::Cancel() { bytes_.resize(start_); }

const Bytes& UpdateWriter::Finish() {
  SetU16At(bytes_, 2, static_cast<uint16_t>(count_));
  return bytes_;
}

}  // namespace render_server
