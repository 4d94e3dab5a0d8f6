// halvora-render-server: a reference render server for the viewer, its tests and its demo. It
// serves a synthetic scene or a folder of images over RFB at this system's protocol level,
// with the classic encodings and Quarlin codec rectangles.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "frame_dump.h"
#include "quarlin.h"
#include "scene.h"
#include "server_options.h"
#include "session.h"
#include "tls_server.h"

using namespace render_server;

namespace {

// This machine's speed against the reference, measured as the viewer measures its own:
// "Colorcell" over grey noise.
double MeasureEncodeFactor() {
  constexpr int kSide = 512, kRuns = 10;
  std::vector<uint8_t> pixels(size_t(kSide) * kSide * 4), output(size_t(kSide) * kSide * 8);
  uint32_t seed = 1;
  for (size_t i = 0; i < pixels.size(); i += 4) {
    seed = seed * 1103515245u + 12345u;
    pixels[i] = pixels[i + 1] = pixels[i + 2] = static_cast<uint8_t>(seed >> 16);
  }
  quarlin_ctx* ctx = quarlin_new_context(0);
  quarlin_destination* sink = quarlin_memory_destination_new(output.data(), output.size());
  if (!ctx || !sink) {
    quarlin_memory_destination_free(sink);
    quarlin_free_context(ctx);
    return 1.0;
  }
  ctx->destination = sink;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRuns; ++i)
    quarlin_encode_simple(ctx, 1, pixels.data(), kSide, kSide, kSide * 4, 32);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ctx->destination = nullptr;
  quarlin_memory_destination_free(sink);
  quarlin_free_context(ctx);
  if (!(seconds > 0)) return 1.0;
  return double(kSide) * kSide * kRuns / seconds / QUARLIN_BENCH_ENCODE_REFERENCE;
}

std::unique_ptr<Scene> MakeScene(const ServerOptions& o, std::string* error) {
  if (o.scene == "images") {
    const bool sized = o.width != ServerOptions{}.width || o.height != ServerOptions{}.height;
    return MakeImageFolderScene(o.imageFolder, sized ? o.width : 0, sized ? o.height : 0, o.hold,
                                error);
  }
  if (o.scene == "still") return MakeStillScene(o.width, o.height);
  if (o.scene == "cine") return MakeCineScene(o.width, o.height);
  return MakeSyntheticScene(o.width, o.height);
}

// Serves one client on a connected socket and reports on it; 0 when the session ended well.
int ServeOne(int fd, const std::string& peer, const ServerOptions& options, Scene& scene,
             ScreenMemory& memory, ControlCommands& control, SSL_CTX* tls) {
  int status = 0;
  Session session(fd, peer, options, scene, memory, control, tls);
  try {
    session.Run();
    std::printf("session with %s ended\n", peer.c_str());
  } catch (const std::exception& e) {
    std::printf("session with %s failed: %s\n", peer.c_str(), e.what());
    status = 1;
  }
  session.Stats().Print(stdout, peer);
  if (!options.statsFile.empty() && !session.Stats().WriteFile(options.statsFile))
    std::fprintf(stderr, "halvora-render-server: cannot write %s\n", options.statsFile.c_str());
  if (!options.rectLog.empty() && !session.Stats().WriteRectangleLog(options.rectLog))
    std::fprintf(stderr, "halvora-render-server: cannot write %s\n", options.rectLog.c_str());
  if (!options.dumpFrame.empty()) {
    ClientImage screen;
    session.ExpectedScreen(screen);
    if (!WriteScreenPng(screen, options.dumpFrame))
      std::fprintf(stderr, "halvora-render-server: cannot write %s\n", options.dumpFrame.c_str());
  }
  std::fflush(stdout);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  ServerOptions options;
  bool help = false;
  std::string error;
  if (!ParseServerOptions(std::vector<std::string>(argv + 1, argv + argc), &options, &help,
                          &error)) {
    std::fprintf(stderr, "halvora-render-server: %s\n%s", error.c_str(), ServerUsage());
    return 2;
  }
  if (help) {
    std::fputs(ServerUsage(), stdout);
    return 0;
  }
  signal(SIGPIPE, SIG_IGN);
  std::unique_ptr<Scene> scene = MakeScene(options, &error);
  if (!scene) {
    std::fprintf(stderr, "halvora-render-server: %s\n", error.c_str());
    return 1;
  }
  // A render node has its picture ready when a viewer comes: the first one is drawn (and kept
  // by the scene) before the server listens, into memory that every session then works in.
  ScreenMemory memory;
  memory.Prepare(*scene);
  if (options.measureEncodeSpeed) options.codec.encodeFactor = MeasureEncodeFactor();
  std::unique_ptr<TlsServerContext> tls;
  if (!options.tlsCertificate.empty()) {
    tls = TlsServerContext::Load(options.tlsCertificate, options.tlsKey, &error);
    if (!tls) {
      std::fprintf(stderr, "halvora-render-server: %s\n", error.c_str());
      return 1;
    }
  }

  ControlCommands control;
  if (options.control) control.fd = STDIN_FILENO;
  if (!options.connectTo.empty()) {
    // Reverse connection: the viewer listens and this server calls it.
    const int fd = ConnectTo(options.connectTo, &error);
    if (fd < 0) {
      std::fprintf(stderr, "halvora-render-server: cannot connect to %s: %s\n",
                   options.connectTo.c_str(), error.c_str());
      return 1;
    }
    std::printf("halvora-render-server: connected to %s, %dx%d %s scene\n",
                options.connectTo.c_str(), scene->Width(), scene->Height(), scene->Name().c_str());
    std::fflush(stdout);
    return ServeOne(fd, options.connectTo, options, *scene, memory, control,
                    tls ? tls->Get() : nullptr);
  }

  const int listener = Listen(options.address, options.port, 4, &error);
  if (listener < 0) {
    std::fprintf(stderr, "halvora-render-server: cannot listen on %s:%d: %s\n",
                 options.address.c_str(), options.port, error.c_str());
    return 1;
  }
  const int port = BoundPort(listener);
  std::printf(
      "halvora-render-server: listening on %s:%d%s%s, %dx%d %s scene, %s%s, encode factor "
      "%.2f\n",
      options.address.c_str(), port, options.multiplexer ? " as a port multiplexer" : "",
      tls ? " over TLS" : "", scene->Width(), scene->Height(), scene->Name().c_str(),
      options.password.empty() ? "no authentication" : "DES challenge",
      options.encoding == "auto" ? "" : (", encoding " + options.encoding).c_str(),
      options.codec.encodeFactor);
  std::fflush(stdout);
  if (!options.portFile.empty()) {
    // Written whole under another name first, so that a reader never sees half a number.
    const std::string partial = options.portFile + ".partial";
    std::ofstream(partial) << port << "\n";
    if (std::rename(partial.c_str(), options.portFile.c_str()) != 0) {
      std::fprintf(stderr, "halvora-render-server: cannot write %s\n", options.portFile.c_str());
      return 1;
    }
  }

  int status = 0;
  for (;;) {
    std::string peer;
    const int fd = Accept(listener, &peer);
    if (fd < 0) {
      std::perror("halvora-render-server: accept");
      status = 1;
      break;
    }
    status = ServeOne(fd, peer, options, *scene, memory, control, tls ? tls->Get() : nullptr);
    if (options.once || control.quit) break;
    status = 0;
  }
  ::close(listener);
  return status;
}
