#include "session.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "handshake.h"
#include "quarlin.h"

namespace render_server {

namespace {

// Client message types.
constexpr uint8_t kSetPixelFormat = 0, kSetEncodings = 2, kUpdateRequest = 3, kKeyEvent = 4,
                  kPointerEvent = 5, kClientCutText = 6, kCacheReset = 252, kCapabilityReport = 253,
                  kApplicationMessage = 254;
// Server message types.
constexpr uint8_t kBell = 2, kServerCutText = 3;
// Longest cut text or application message body the server takes.
constexpr uint32_t kMaxTextBytes = 16u << 20;
// Dirty areas are found in tiles of this size and merged up to kMergeTiles tiles a side.
constexpr int kTile = 64;
constexpr int kMergeTiles = 4;

bool IntersectsRect(const Rect& a, const Rect& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// Each area cut into n bands of whole rows, top to bottom: updates whose rectangles a client
// can decode side by side.
std::vector<Rect> SplitIntoBands(const std::vector<Rect>& rects, int n) {
  if (n <= 1) return rects;
  std::vector<Rect> bands;
  for (const Rect& r : rects) {
    const int count = std::min(n, r.height);
    for (int i = 0; i < count; ++i) {
      const int top = r.height * i / count, bottom = r.height * (i + 1) / count;
      bands.push_back(Rect{r.x, r.y + top, r.width, bottom - top});
    }
  }
  return bands;
}

void CopyArea(const Frame& from, const Rect& r, Frame& to) {
  for (int y = r.y; y < r.y + r.height; ++y) std::copy_n(from.Ptr(r.x, y), r.width, &to.At(r.x, y));
}

}  // namespace

void ScreenMemory::Prepare(Scene& scene) {
  scene.Render(0, frame);
  shown.Reset(scene.Width(), scene.Height());
  // Room for every pixel at 32 bits and the headers of a screen cut into many rectangles: an
  // update that fits is never moved to memory of its own.
  update.resize(size_t(scene.Width()) * size_t(scene.Height()) * 4 + 65536);
  update.clear();
}

Session::Session(int fd, std::string peer, const ServerOptions& options, Scene& scene,
                 ScreenMemory& memory, ControlCommands& control, SSL_CTX* tls)
    : connection_(fd),
      tls_(tls),
      peer_(std::move(peer)),
      options_(options),
      scene_(scene),
      control_(control),
      serverFormat_(options.bitsPerPixel == 16 ? PixelFormat::Rgb565() : PixelFormat::Rgb888()),
      format_(serverFormat_),
      codec_(options.codec, statistics_),
      frame_(memory.frame),
      shown_(memory.shown),
      updateBytes_(memory.update),
      lastStep_(Clock::now()) {
  if (!options.rectLog.empty()) statistics_.EnableRectangleLog();
}

void Session::OpenChannel() {
  if (options_.multiplexer) {
    const int display = connection_.ReadDisplayLine();
    if (display < 0) throw std::runtime_error("no display line from the port multiplexer client");
    statistics_.SetValue("multiplexer_display", display);
    std::printf("session with %s: display %d through the multiplexer\n", peer_.c_str(), display);
  }
  if (tls_) {
    std::string error;
    if (!connection_.AcceptTls(tls_, &error)) throw std::runtime_error(error);
    statistics_.Mark("tls");
  }
}

void Session::Run() {
  OpenChannel();
  HandshakeSettings hs;
  hs.major = options_.majorVersion;
  hs.minor = options_.minorVersion;
  hs.password = options_.password;
  hs.desktopName = options_.desktopName;
  hs.width = scene_.Width();
  hs.height = scene_.Height();
  hs.format = serverFormat_;
  const HandshakeResult h = RunHandshake(connection_, hs, statistics_);
  std::printf("session with %s: client version %d.%d%s\n", peer_.c_str(), h.clientMajor,
              h.clientMinor, h.shared ? ", shared" : "");
  std::fflush(stdout);
  shown_.Reset(scene_.Width(), scene_.Height());
  ForceAll();
  // A render node has its picture ready before the viewer asks for it: the first frame is
  // drawn while the viewer sets its session up (its pixel format is not known yet).
  RenderScene();

  for (;;) {
    pollfd fds[2] = {{connection_.Fd(), POLLIN, 0}, {control_.fd, POLLIN, 0}};
    const int count = control_.fd >= 0 ? 2 : 1;
    // Bytes TLS has already decrypted are not visible to poll on the socket.
    const bool buffered = connection_.HasBufferedInput();
    const int ready = buffered ? 1 : ::poll(fds, count, PollTimeoutMs());
    if (buffered) fds[0].revents = POLLIN;
    if (ready < 0 && errno != EINTR) throw std::runtime_error("poll failed");
    if (ready > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      if (!connection_.Receive()) break;
      while (HandleMessages()) {
      }
    }
    if (count == 2 && ready > 0 && (fds[1].revents & (POLLIN | POLLHUP))) ReadControl();
    if (control_.quit) break;
    try {
      Serve();
    } catch (const ClientGone&) {
      // A viewer that has seen enough may close while an update is on its way.
      statistics_.AddNote("the client left while an update was being sent");
      break;
    }
  }
}

void Session::ForceAll() {
  forced_.assign(1, Rect{0, 0, scene_.Width(), scene_.Height()});
  shownStep_ = -1;
}

bool Session::Announced(int32_t encoding) const {
  return std::find(encodings_.begin(), encodings_.end(), encoding) != encodings_.end();
}

// The server's own choice, unless told otherwise: codec rectangles when the client takes them,
// else the first area encoding in the client's order, else Raw.
void Session::ChooseEncoding() {
  const int32_t before = encoding_;
  encoding_ = kEncodingRaw;
  if (options_.encoding != "auto") {
    const EncodingRow* row = FindEncodingByName(options_.encoding);
    if (row && (row->number == kEncodingRaw || Announced(row->number)) &&
        (row->number != kEncodingCodec || codec_.UsableFor(format_))) {
      encoding_ = row->number;
      if (encoding_ == kEncodingCopyRect) encoding_ = kEncodingRaw;  // moves only; the rest as Raw
      return;
    }
    if (!encodings_.empty())
      statistics_.AddNote("the client does not take " + options_.encoding +
                          "; choosing by its list");
  }
  if (Announced(kEncodingCodec) && codec_.UsableFor(format_)) {
    encoding_ = kEncodingCodec;
  } else {
    for (int32_t e : encodings_) {
      const EncodingRow* row = FindEncoding(e);
      if (row && row->encode) {
        encoding_ = e;
        break;
      }
    }
  }
  if (encoding_ != before) codecNeedsStart_ = true;
}

bool Session::HandleMessages() {
  const uint8_t* p = connection_.Data();
  const size_t n = connection_.Available();
  if (n < 1) return false;
  auto need = [n](size_t k) { return n >= k; };
  switch (p[0]) {
    case kSetPixelFormat: {
      if (!need(20)) return false;
      const PixelFormat f = PixelFormat::Parse(p + 4);
      connection_.Consume(20);
      if (!f.Usable())
        throw std::runtime_error("the client asked for a pixel format the server cannot write");
      format_ = f;
      imageCurrent_ = false;
      codecNeedsStart_ = true;
      ForceAll();
      ChooseEncoding();
      statistics_.CountMessage("SetPixelFormat");
      return true;
    }
    case kSetEncodings: {
      if (!need(4)) return false;
      const size_t count = GetU16(p + 2);
      if (!need(4 + 4 * count)) return false;
      encodings_.clear();
      for (size_t i = 0; i < count; ++i) {
        const auto e = static_cast<int32_t>(GetU32(p + 4 + 4 * i));
        encodings_.push_back(e);
        if (e >= -256 && e <= -247) classic_.compressLevel = e + 256;
        if (e >= -32 && e <= -23) classic_.jpegQuality = e + 32;
      }
      connection_.Consume(4 + 4 * count);
      ChooseEncoding();
      statistics_.CountMessage("SetEncodings");
      statistics_.Mark("set_encodings");
      return true;
    }
    case kUpdateRequest: {
      if (!need(10)) return false;
      const bool incremental = p[1] != 0;
      const Rect r = Clip({GetU16(p + 2), GetU16(p + 4), GetU16(p + 6), GetU16(p + 8)},
                          scene_.Width(), scene_.Height());
      connection_.Consume(10);
      statistics_.CountMessage(incremental ? "incremental request" : "full request");
      statistics_.Mark("first_request");
      if (!incremental && !r.Empty()) forced_.push_back(r);
      // The client asks again only once it has painted the last update.
      if (lastUpdateSentMs_ >= 0 && !requested_) {
        statistics_.CountClientTime(statistics_.Now() - lastUpdateSentMs_);
        if (updates_ == 1) statistics_.Mark("request_after_first_update");
      }
      incremental_ = requested_ ? incremental_ && incremental : incremental;
      requested_ = true;
      requestArrivedMs_ = statistics_.Now();
      return true;
    }
    case kKeyEvent:
      if (!need(8)) return false;
      connection_.Consume(8);
      statistics_.CountMessage("KeyEvent");
      return true;
    case kPointerEvent:
      if (!need(6)) return false;
      connection_.Consume(6);
      statistics_.CountMessage("PointerEvent");
      return true;
    case kClientCutText: {
      if (!need(8)) return false;
      const uint32_t length = GetU32(p + 4);
      if (length > kMaxTextBytes) throw std::runtime_error("client cut text too long");
      if (!need(8 + size_t(length))) return false;
      std::printf("client cut text: %.*s\n", int(std::min<uint32_t>(length, 200)),
                  reinterpret_cast<const char*>(p + 8));
      connection_.Consume(8 + length);
      statistics_.CountMessage("ClientCutText");
      return true;
    }
    case kCacheReset:
      if (!need(4)) return false;
      connection_.Consume(4);
      // The client failed a stream: whatever the server believed about its screen, keyframe
      // and cache is void.
      codec_.ClientCacheReset();
      ForceAll();
      statistics_.CountMessage("cache reset");
      return true;
    case kCapabilityReport:
      if (!need(12)) return false;
      client_.reported = true;
      client_.level = p[1];
      client_.cacheMiB = GetU16(p + 2);
      client_.codecMask = GetU32(p + 4);
      client_.decodeFactor = GetU32(p + 8) / 1000.0;
      connection_.Consume(12);
      codecNeedsStart_ = true;
      statistics_.CountMessage("capability report");
      statistics_.Mark("capability_report");
      {
        char note[160];
        std::snprintf(note, sizeof note,
                      "client: level %d, cache %u MiB, codecs 0x%08X, decode factor %.3f",
                      client_.level, client_.cacheMiB, client_.codecMask, client_.decodeFactor);
        statistics_.AddNote(note);
      }
      return true;
    case kApplicationMessage: {
      if (!need(8)) return false;
      const size_t a = p[1], m = p[2];
      const uint32_t body = GetU32(p + 4);
      if (body > kMaxTextBytes) throw std::runtime_error("application message too long");
      const size_t total = 8 + a + m + body;
      if (!need(total)) return false;
      std::printf("application message for %.*s (%.*s): %u bytes\n", int(a),
                  reinterpret_cast<const char*>(p + 8), int(m),
                  reinterpret_cast<const char*>(p + 8 + a), body);
      connection_.Consume(total);
      statistics_.CountMessage("application message");
      return true;
    }
    default: {
      char text[64];
      std::snprintf(text, sizeof text, "unknown client message type %u", p[0]);
      throw std::runtime_error(text);
    }
  }
}

void Session::ReadControl() {
  char buffer[1024];
  const ssize_t n = ::read(control_.fd, buffer, sizeof buffer);
  if (n <= 0) {
    control_.fd = -1;  // standard input ended: no more commands
    return;
  }
  control_.pending.append(buffer, size_t(n));
  for (size_t eol; (eol = control_.pending.find('\n')) != std::string::npos;) {
    HandleControlLine(control_.pending.substr(0, eol));
    control_.pending.erase(0, eol + 1);
  }
}

void Session::HandleControlLine(const std::string& line) {
  if (line == "bell") {
    pendingBell_ = true;
  } else if (line.rfind("cut ", 0) == 0) {
    pendingCut_ = line.substr(4);
  } else if (line.rfind("resize ", 0) == 0) {
    int w = 0, h = 0;
    if (std::sscanf(line.c_str() + 7, "%dx%d", &w, &h) == 2 && w > 0 && h > 0 && w <= 65535 &&
        h <= 65535)
      pendingResize_ = std::make_pair(w, h);
    else
      std::fprintf(stderr, "halvora-render-server: resize needs WxH\n");
  } else if (line == "quit") {
    control_.quit = true;
  } else if (!line.empty()) {
    std::fprintf(stderr,
                 "halvora-render-server: unknown command: %s (bell, cut TEXT, resize WxH, quit)\n",
                 line.c_str());
  }
}

bool Session::CanAdvance() const {
  if (options_.frames > 0 && step_ + 1 >= options_.frames) return false;
  if (options_.fps > 0 &&
      Clock::now() - lastStep_ < std::chrono::duration<double>(1.0 / options_.fps))
    return false;
  return true;
}

int Session::PollTimeoutMs() const {
  if (!requested_ || options_.fps <= 0 || (options_.frames > 0 && step_ + 1 >= options_.frames))
    return -1;
  const auto next = lastStep_ + std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(1.0 / options_.fps));
  const auto wait =
      std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
  return int(std::clamp<long long>(wait + 1, 0, 1000));
}

void Session::Serve() {
  if (pendingBell_) SendBell();
  if (pendingCut_) {
    SendCutText(*pendingCut_);
    pendingCut_.reset();
  }
  if (!requested_) return;
  if (pendingResize_) {
    if (Announced(kEncodingNewFbSize)) {
      SendResize();
      return;
    }
    statistics_.AddNote("the client cannot take a new screen size");
    pendingResize_.reset();
  }
  if (incremental_ && forced_.empty() && CanAdvance()) {
    ++step_;
    lastStep_ = Clock::now();
  }
  SendUpdate();
}

void Session::RenderScene() {
  if (renderedStep_ != step_ || frame_.width != scene_.Width() ||
      frame_.height != scene_.Height()) {
    scene_.Render(step_, frame_);
    renderedStep_ = step_;
    imageCurrent_ = false;
  }
}

void Session::RenderCurrent() {
  RenderScene();
  if (!imageCurrent_) {
    ConvertFrame(frame_, format_, image_);
    imageCurrent_ = true;
  }
}

// Tiles that differ from what the client shows, or that must be sent anyway, merged into
// rectangles; codec rectangles take the bounding box, so that each update is one image.
std::vector<Rect> Session::DirtyRects(bool codec) const {
  const int w = frame_.width, h = frame_.height;
  const int columns = (w + kTile - 1) / kTile, rows = (h + kTile - 1) / kTile;
  std::vector<uint8_t> dirty(size_t(columns) * size_t(rows), 0);
  for (int ty = 0; ty < rows; ++ty)
    for (int tx = 0; tx < columns; ++tx) {
      const Rect tile = Clip({tx * kTile, ty * kTile, kTile, kTile}, w, h);
      bool d = std::any_of(forced_.begin(), forced_.end(),
                           [&](const Rect& f) { return IntersectsRect(f, tile); });
      for (int y = tile.y; y < tile.y + tile.height && !d; ++y)
        d = std::memcmp(frame_.Ptr(tile.x, y), shown_.Ptr(tile.x, y), size_t(tile.width) * 4) != 0;
      dirty[size_t(ty) * columns + tx] = d;
    }
  std::vector<Rect> rects;
  if (codec) {
    int x0 = columns, y0 = rows, x1 = -1, y1 = -1;
    for (int ty = 0; ty < rows; ++ty)
      for (int tx = 0; tx < columns; ++tx)
        if (dirty[size_t(ty) * columns + tx]) {
          x0 = std::min(x0, tx), y0 = std::min(y0, ty), x1 = std::max(x1, tx),
          y1 = std::max(y1, ty);
        }
    if (x1 >= 0)
      rects.push_back(
          Clip({x0 * kTile, y0 * kTile, (x1 - x0 + 1) * kTile, (y1 - y0 + 1) * kTile}, w, h));
    return rects;
  }
  // Runs of dirty tiles along each tile row, then runs with the same span stacked downwards.
  struct Run {
    int x0, x1, y0, y1;
  };
  std::vector<Run> open, done;
  for (int ty = 0; ty < rows; ++ty) {
    std::vector<Run> next;
    for (int tx = 0; tx < columns;) {
      if (!dirty[size_t(ty) * columns + tx]) {
        ++tx;
        continue;
      }
      int end = tx;
      while (end + 1 < columns && end + 1 - tx < kMergeTiles &&
             dirty[size_t(ty) * columns + end + 1])
        ++end;
      auto above = std::find_if(open.begin(), open.end(), [&](const Run& r) {
        return r.x0 == tx && r.x1 == end && r.y1 - r.y0 + 1 < kMergeTiles;
      });
      if (above != open.end()) {
        Run r = *above;
        r.y1 = ty;
        open.erase(above);
        next.push_back(r);
      } else {
        next.push_back({tx, end, ty, ty});
      }
      tx = end + 1;
    }
    done.insert(done.end(), open.begin(), open.end());
    open = std::move(next);
  }
  done.insert(done.end(), open.begin(), open.end());
  std::sort(done.begin(), done.end(),
            [](const Run& a, const Run& b) { return a.y0 != b.y0 ? a.y0 < b.y0 : a.x0 < b.x0; });
  for (const Run& r : done)
    rects.push_back(Clip(
        {r.x0 * kTile, r.y0 * kTile, (r.x1 - r.x0 + 1) * kTile, (r.y1 - r.y0 + 1) * kTile}, w, h));
  return rects;
}

// Content that moved unchanged goes as CopyRect, when the client shows the step before.
void Session::TryCopyRect(UpdateWriter& out) {
  if (!Announced(kEncodingCopyRect) || !forced_.empty() || shownStep_ != step_ - 1) return;
  const std::optional<Move> move = scene_.MoveAt(step_);
  if (!move) return;
  const Rect from = Clip(move->from, shown_.width, shown_.height);
  const Rect to = Clip(move->to, shown_.width, shown_.height);
  if (from.Empty() || from.width != move->from.width || from.height != move->from.height ||
      to.width != from.width || to.height != from.height || from == to)
    return;
  Bytes& bytes = out.Begin(to, kEncodingCopyRect, "CopyRect");
  PutU16(bytes, static_cast<uint16_t>(from.x));
  PutU16(bytes, static_cast<uint16_t>(from.y));
  out.MarkCopiedFrom(from.x, from.y);
  out.End();
  Frame moved(from.width, from.height);
  for (int y = 0; y < from.height; ++y)
    std::copy_n(&shown_.At(from.x, from.y + y), from.width, &moved.At(0, y));
  for (int y = 0; y < to.height; ++y)
    std::copy_n(&moved.At(0, y), to.width, &shown_.At(to.x, to.y + y));
}

bool Session::ComposeUpdate(UpdateWriter& out) {
  RenderCurrent();
  const bool codec = encoding_ == kEncodingCodec;
  if (codec && (codecNeedsStart_ || !codec_.Started())) {
    codec_.Start(format_, client_, scene_.Width(), scene_.Height());
    codecNeedsStart_ = false;
  }
  // Every update the whole screen, whatever changed: streams that compare encodings.
  if (options_.fullFrames && step_ != shownStep_)
    forced_.assign(1, Rect{0, 0, scene_.Width(), scene_.Height()});
  if (!codec) TryCopyRect(out);
  const std::vector<Rect> rects = SplitIntoBands(DirtyRects(codec), options_.bands);
  if (rects.empty() && out.Rectangles() == 0) return false;
  // Plain pixels are the most that most encodings write.
  uint64_t plain = 0;
  for (const Rect& r : rects) plain += kRectHeaderBytes + RawBytes(image_, r);
  out.Reserve(plain);
  bool spoil = options_.corruptUpdate == updates_ + 1;
  for (const Rect& r : rects) {
    if (codec) {
      codec_.Encode(image_, r, out, spoil, exactUpdate_);
      if (spoil)
        statistics_.AddNote("spoilt the codec stream of update " + std::to_string(updates_ + 1));
      spoil = false;
    } else {
      const int quality = classic_.jpegQuality;
      if (exactUpdate_) classic_.jpegQuality = -1;  // Tight without JPEG
      FindEncoding(encoding_)->encode(classic_, image_, r, out);
      classic_.jpegQuality = quality;
    }
    CopyArea(frame_, r, shown_);
  }
  forced_.clear();
  shownStep_ = step_;
  if (out.AnyLossy()) ++lossyUpdates_;
  return true;
}

void Session::SendUpdate() {
  const auto started = Clock::now();
  UpdateWriter out(statistics_, updateBytes_);
  const Bytes* bytes = nullptr;
  if (options_.preEncode) {
    if (recorded_.empty()) PreEncode();
    // The replay knows no changes but the steps: an incremental request for the step the
    // client shows waits for the next one.
    if ((step_ != shownStep_ || !forced_.empty()) && size_t(step_) < recorded_.size()) {
      bytes = &recorded_[size_t(step_)];
      if (!options_.dumpFrame.empty()) scene_.Render(step_, shown_);
    }
    forced_.clear();
    shownStep_ = step_;
  } else if (ComposeUpdate(out)) {
    bytes = &out.Finish();
  }
  if (!bytes) {
    if (RefreshIfDue()) return;
    // Nothing new: the request waits for the next change.
    if (!incremental_) requested_ = false;
    return;
  }
  const double encodeMs = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
  // The viewer's time for an update runs from the first byte sent: a large update is still
  // being sent while the viewer reads and decodes its beginning.
  lastUpdateSentMs_ = statistics_.Now();
  connection_.Send(*bytes);
  statistics_.AddBytesSent(bytes->size());
  statistics_.CountUpdate(bytes->size(), encodeMs);
  statistics_.Mark("first_update_sent");
  statistics_.MarkLatest("last_update_sent");
  requested_ = false;
  incremental_ = false;
  ++updates_;
  AfterUpdate();
}

bool Session::RefreshIfDue() {
  if (options_.refreshAfter <= 0 || lossyUpdates_ < options_.refreshAfter || exactUpdate_)
    return false;
  lossyUpdates_ = 0;
  statistics_.SetValue("exact_refreshes", ++exactRefreshes_);
  ForceAll();
  exactUpdate_ = true;
  SendUpdate();
  exactUpdate_ = false;
  return true;
}

// Every step of the scene encoded once, in the order the client will take them, so that the
// client's keyframe and cache follow the recording as they would follow live encoding. The
// time it took is the server's own frame rate, apart from the client's.
void Session::PreEncode() {
  const auto started = Clock::now();
  const int first = step_;
  // Recording is not sending: the updates that count towards a refresh are those sent.
  const int lossyUpdates = lossyUpdates_;
  for (step_ = first; step_ < options_.frames; ++step_) {
    UpdateWriter out(statistics_, updateBytes_);
    ComposeUpdate(out);
    recorded_.push_back(out.Finish());
  }
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
  statistics_.SetValue("pre_encoded_frames", long(recorded_.size()));
  statistics_.SetValue("pre_encode_us", std::lround(ms * 1000));
  step_ = first;
  shownStep_ = first - 1;
  renderedStep_ = -1;
  lossyUpdates_ = lossyUpdates;
}

void Session::AfterUpdate() {
  if (options_.bellEvery > 0 && updates_ % options_.bellEvery == 0) SendBell();
  if (options_.cutTextGiven && updates_ == 1) SendCutText(options_.cutText);
  if (options_.resizeAfter > 0 && updates_ == options_.resizeAfter)
    pendingResize_ = std::make_pair(options_.resizeWidth, options_.resizeHeight);
}

void Session::SendBell() {
  pendingBell_ = false;
  const uint8_t bell = kBell;
  connection_.Send(&bell, 1);
  statistics_.AddBytesSent(1);
  statistics_.CountRectangle("Bell", 1, 0);
}

void Session::SendCutText(const std::string& text) {
  Bytes b;
  PutU8(b, kServerCutText);
  PutBytes(b, "\0\0\0", 3);
  PutU32(b, static_cast<uint32_t>(text.size()));
  PutBytes(b, text.data(), text.size());
  connection_.Send(b);
  statistics_.AddBytesSent(b.size());
  statistics_.CountRectangle("ServerCutText", b.size(), 0);
}

// The new size goes alone in its update: the client reads nothing after it.
void Session::SendResize() {
  const auto [w, h] = *pendingResize_;
  pendingResize_.reset();
  UpdateWriter out(statistics_, updateBytes_);
  out.Begin({0, 0, w, h}, kEncodingNewFbSize, "NewFBSize");
  out.End();
  const Bytes& bytes = out.Finish();
  connection_.Send(bytes);
  statistics_.AddBytesSent(bytes.size());
  statistics_.CountUpdate(bytes.size(), 0);
  lastUpdateSentMs_ = statistics_.Now();
  ++updates_;
  requested_ = false;
  incremental_ = false;
  scene_.Resize(w, h);
  shown_.Reset(w, h);
  renderedStep_ = -1;
  codecNeedsStart_ = true;  // the client made a new, zeroed keyframe
  ForceAll();
  AfterUpdate();
}

void Session::ExpectedScreen(ClientImage& out) const { ConvertFrame(shown_, format_, out); }

}  // namespace render_server
