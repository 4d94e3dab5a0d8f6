// Runs the render server and the real viewer as processes on loopback and collects what each
// left behind: the server's statistics and expected screen, the viewer's snapshot and log.
#pragma once

#include <QImage>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace e2e {

struct RunResult {
  int serverStatus = -1;
  int viewerStatus = -1;
  std::map<std::string, std::string> stats;  // the server's key=value statistics
  std::string serverOutput, viewerOutput;
  QImage expected, snapshot;  // the server's screen and the viewer's, RGB888
  QImage lossyMask;           // the viewer's mask of lossy pixels beside its snapshot
  // Every drawing rectangle the server sent, in order: "X Y W H exact|lossy|copy SX SY".
  std::vector<std::string> rectangleLog;

  // Rectangles the server sent under a label ("Raw", "codec LOCO + huffman"); 0 when none.
  long Rectangles(const std::string& label) const;
  long Received(const std::string& what) const;
  // Both exit statuses, the server's output and the end of the viewer's, for a failure message.
  std::string Describe() const;
};

struct SessionRun {
  std::vector<std::string> serverArgs;
  std::vector<std::string> viewerArgs;
  int updates = 1;
  std::string password;  // given to both
  // How the viewer finds the render server listening on a port; unset, it is given the
  // render display and the password directly. A test of the login points it at a login server.
  std::function<std::vector<std::string>(int renderPort)> viewerTarget;
  // Environment of the viewer beyond the harness's own (a settings folder of the test's).
  std::vector<std::pair<std::string, std::string>> viewerEnvironment;
};

RunResult RunSession(const SessionRun& run);

struct ImageDifference {
  bool sameSize = false;
  int maxError = 0;
  double psnr = 0;  // infinity when identical
};
ImageDifference Compare(const QImage& a, const QImage& b);

}  // namespace e2e
