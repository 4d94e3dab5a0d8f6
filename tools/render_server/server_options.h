// The server's command line.
#pragma once

#include <string>
#include <vector>

#include "codec_encoder.h"

namespace render_server {

struct ServerOptions {
  std::string address = "127.0.0.1";
  int port = 5900;
  std::string portFile;  // the port actually bound is written here
  std::string password;  // empty: no authentication
  std::string desktopName = "Halvora render node";
  int majorVersion = 3, minorVersion = 42;
  int width = 1280, height = 1024;
  int bitsPerPixel = 32;            // the server's own pixel format, 32 or 16
  std::string scene = "synthetic";  // synthetic, still or images
  std::string imageFolder;
  int hold = 1;                   // steps each image of a folder stays
  int frames = 0;                 // steps before the scene stops changing; 0: never stops
  double fps = 0;                 // at most this many steps per second; 0: one per request
  bool fullFrames = false;        // every update carries the whole screen
  int bands = 1;                  // each area goes as this many bands of rows
  bool preEncode = false;         // every step encoded before the first update, then replayed
  std::string encoding = "auto";  // auto, or the name of the one encoding to send
  CodecSettings codec;
  bool measureEncodeSpeed = true;
  int bellEvery = 0;
  bool cutTextGiven = false;
  std::string cutText;
  int resizeAfter = 0, resizeWidth = 0, resizeHeight = 0;
  int corruptUpdate = 0;               // this update's first codec stream is spoilt on purpose
  bool control = false;                // read commands from standard input
  bool once = false;                   // serve one session, then end
  std::string connectTo;               // "host:port" of a listening viewer: serve it, then end
  std::string tlsCertificate, tlsKey;  // both set: RFB over TLS
  bool multiplexer = false;            // each connection first names its display ("N\n")
  int refreshAfter = 0;   // a still scene after this many lossy updates is sent again exactly
  std::string rectLog;    // every drawing rectangle and how it reaches the client, one a line
  std::string dumpFrame;  // the client's expected screen at the end of a session, as PNG
  std::string statsFile;
};

// Parses the arguments; on failure returns false with *error set. *help is set for --help.
bool ParseServerOptions(const std::vector<std::string>& args, ServerOptions* options, bool* help,
                        std::string* error);
const char* ServerUsage();

}  // namespace render_server
