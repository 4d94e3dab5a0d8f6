/*
 * Keeps received bytes in pending_ and cuts CR LF-ended lines out of it, either in plain or
 * through a LayerDecoder. Fill makes one Receive of up to kChunk bytes and maps the result to a
 * status, and Need repeats Fill until enough bytes wait. Bytes beyond a line stay in pending_ for
 * the next call.
 */
#include "login/line_reader.h"

#include <cerrno>

namespace hvcb {

LineStatus LineReader::Fill(ByteSource& source) {
  char chunk[kChunk];
  const int n = source.Receive(chunk, kChunk);
  if (n > 0) {
    pending_.append(chunk, static_cast<size_t>(n));
    return LineStatus::kOk;
  }
  if (n == 0) return LineStatus::kClosed;
  // Receive sets EAGAIN when the time-out runs out, so that errno becomes kTimedOut, not a
  // failure.
  return errno == EAGAIN || errno == EWOULDBLOCK ? LineStatus::kTimedOut : LineStatus::kFailed;
}

LineStatus LineReader::Need(ByteSource& source, size_t n) {
  while (pending_.size() < n)
    if (const LineStatus s = Fill(source); s != LineStatus::kOk) return s;
  return LineStatus::kOk;
}

LineStatus LineReader::ReadLine(ByteSource& source, size_t maxLength, std::string* line) {
  size_t searched = 0;
  for (;;) {
    const size_t end = pending_.find("\r\n", searched);
    if (end != std::string::npos) {
      // A line of exactly maxLength bytes still passes; only a longer one is refused.
      if (end > maxLength) return LineStatus::kTooLong;
      line->assign(pending_, 0, end);
      pending_.erase(0, end + 2);
      return LineStatus::kOk;
    }
    // Room for the text and a CR still waiting for its LF.
    if (pending_.size() > maxLength + 1) return LineStatus::kTooLong;
    // The search restarts at the last byte, so a CR at the end of one chunk still pairs with the
    // LF of the next: with pending "ab\r", the next search starts at 2.
    searched = pending_.empty() ? 0 : pending_.size() - 1;
    if (const LineStatus s = Fill(source); s != LineStatus::kOk) return s;
  }
}

LineStatus LineReader::ReadProtectedLine(ByteSource& source, LayerDecoder& decoder,
                                         size_t maxLength, std::string* line) {
  std::string text;
  // Packets carry at most the text and the layer's own framing and checks; this bounds the
  // bytes spent on one line whatever the decoder makes of them.
  const size_t maxRaw = 2 * maxLength + 4096;
  size_t raw = 0;
  bool packetEnded = false;
  for (;;) {
    if (const LineStatus s = Need(source, 1); s != LineStatus::kOk) return s;
    // CR LF ends the line only right after a byte that completed a packet; inside a packet, a CR
    // goes to the decoder as data.
    if (packetEnded && pending_[0] == '\r') {
      if (const LineStatus s = Need(source, 2); s != LineStatus::kOk) return s;
      if (pending_[1] == '\n') {
        pending_.erase(0, 2);
        *line = std::move(text);
        return LineStatus::kOk;
      }
    }
    const size_t before = text.size();
    if (!decoder.Decode(pending_.data(), 1, &text)) return LineStatus::kDecodeFailed;
    pending_.erase(0, 1);
    packetEnded = text.size() > before;
    if (text.size() > maxLength || ++raw > maxRaw) return LineStatus::kTooLong;
  }
}

}  // namespace hvcb
