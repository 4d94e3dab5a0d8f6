// One client session: the handshake, then the client's messages and the updates that answer
// its requests, until the client leaves.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "classic_encoders.h"
#include "client_image.h"
#include "codec_encoder.h"
#include "connection.h"
#include "tls_server.h"
#include "scene.h"
#include "server_options.h"
#include "statistics.h"

namespace render_server {

// Commands typed on the server's standard input (with --control).
struct ControlCommands {
  int fd = -1;  // -1: none
  std::string pending;
  bool quit = false;
};

// The memory a session works in, made ready before any client comes and handed from one
// session to the next: a render node has its screen's buffers ready, and memory that a process
// touches for the first time costs more than encoding a screenful into it.
struct ScreenMemory {
  Frame frame;   // the picture of the current step
  Frame shown;   // what the client shows, as far as the server knows
  Bytes update;  // the update being built
  // Draws the first picture and touches a screenful of the rest.
  void Prepare(Scene& scene);
};

class Session {
 public:
  // With a TLS context the session speaks RFB over TLS (after the multiplexer's line, when
  // the options ask for one).
  Session(int fd, std::string peer, const ServerOptions& options, Scene& scene,
          ScreenMemory& memory, ControlCommands& control, SSL_CTX* tls = nullptr);

  // Runs until the client leaves. Throws std::runtime_error when the session fails.
  void Run();
  Statistics& Stats() { return statistics_; }
  const std::string& Peer() const { return peer_; }
  // What the client should show now, in its pixel format (written by --dump-frame).
  void ExpectedScreen(ClientImage& out) const;
  const std::vector<int32_t>& ClientEncodings() const { return encodings_; }

 private:
  using Clock = std::chrono::steady_clock;

  bool HandleMessages();  // false when more bytes are needed
  void HandleControlLine(const std::string& line);
  void ReadControl();
  void Serve();
  int PollTimeoutMs() const;
  bool CanAdvance() const;
  void SendUpdate();
  // Renders the current step and writes what the client lacks into out; false when nothing.
  bool ComposeUpdate(UpdateWriter& out);
  void PreEncode();
  void SendResize();
  void SendBell();
  void SendCutText(const std::string& text);
  void AfterUpdate();
  void ChooseEncoding();
  bool Announced(int32_t encoding) const;
  void ForceAll();
  // The scene at the current step, then that picture in the client's pixel format.
  void RenderScene();
  void RenderCurrent();
  std::vector<Rect> DirtyRects(bool codec) const;
  void TryCopyRect(UpdateWriter& out);
  // With --refresh-after: a still scene after enough lossy updates goes once more, exactly.
  bool RefreshIfDue();

  // The multiplexer's line and the TLS handshake, before the RFB handshake.
  void OpenChannel();

  Connection connection_;
  SSL_CTX* tls_;
  std::string peer_;
  const ServerOptions& options_;
  Scene& scene_;
  ControlCommands& control_;
  Statistics statistics_;
  PixelFormat serverFormat_;
  PixelFormat format_;
  std::vector<int32_t> encodings_;
  int32_t encoding_ = kEncodingRaw;  // what areas go as
  ClientCapabilities client_;
  bool codecNeedsStart_ = true;
  ClassicState classic_;
  CodecEncoder codec_;

  int step_ = 0;
  int renderedStep_ = -1;
  Frame& frame_;
  ClientImage image_;
  bool imageCurrent_ = false;
  Frame& shown_;  // what the client shows, as far as the server knows
  int shownStep_ = -1;
  std::vector<Rect> forced_;     // areas to send whatever the client shows
  std::vector<Bytes> recorded_;  // with --pre-encode: the update of each step
  Bytes& updateBytes_;           // the update being built
  Clock::time_point lastStep_;

  bool requested_ = false;
  bool incremental_ = false;
  double requestArrivedMs_ = 0;
  double lastUpdateSentMs_ = -1;
  int updates_ = 0;
  int lossyUpdates_ = 0;  // since the last exact refresh
  bool exactUpdate_ = false;
  int exactRefreshes_ = 0;
  bool pendingBell_ = false;
  std::optional<std::string> pendingCut_;
  std::optional<std::pair<int, int>> pendingResize_;
};

}  // namespace render_server
