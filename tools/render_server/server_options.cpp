/*
 * Turns the server's argument list into a ServerOptions. A table built once pairs each switch name
 * with whether it takes a value and a lambda that writes the value into the options and reports
 * whether it was acceptable. Integer, Number and Size do the range checks those lambdas share.
 * ParseServerOptions reads the arguments left to right, finds each switch in the table, takes its
 * value after '=' or from the next argument, applies it, and then checks rules that span several
 * switches. Switches that write the same field overwrite each other, so the last one given wins,
 * e.g. --port after --display.
 */
#include "server_options.h"

#include <cerrno>
#include <cstdlib>
#include <functional>

#include "quarlin.h"

namespace render_server {

namespace {

// Succeeds only when the whole text is a number within [min, max]. Base 0 makes strtol read "0x1F"
// as hex and "010" as octal (8). errno catches values beyond long, and a non-empty *end catches
// trailing text such as "12abc". *out is written only on success.
bool Integer(const std::string& text, long min, long max, int* out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 0);
  if (errno || *end || v < min || v > max) return false;
  *out = static_cast<int>(v);
  return true;
}

// The !(v >= min) form also rejects NaN, because every comparison with NaN is false. The 1e15 cap
// rejects infinity and keeps later casts to integers in range. Trailing text fails as in Integer.
bool Number(const std::string& text, double min, double* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (*end || !(v >= min) || v > 1e15) return false;
  *out = v;
  return true;
}

// Splits "WxH" at the first 'x', with each side in 1..65535, so "1280x1024" gives 1280 and 1024.
// If the height fails, *w may already be set, but the parse as a whole then reports an error.
bool Size(const std::string& text, int* w, int* h) {
  const size_t x = text.find('x');
  return x != std::string::npos && Integer(text.substr(0, x), 1, 65535, w) &&
         Integer(text.substr(x + 1), 1, 65535, h);
}

// One switch: its name without the leading dashes, whether it consumes a value, and apply, which
// stores into the options and returns false for an unacceptable value.
struct Switch {
  const char* name;
  bool takesValue;
  std::function<bool(ServerOptions&, const std::string&)> apply;
};

// A function-local static, so the table is built on the first call and shared by every later
// parse.
const std::vector<Switch>& Switches() {
  static const std::vector<Switch> switches = {
      {"listen", true,
       [](ServerOptions& o, const std::string& v) {
         // The value is stored even when empty, and the false return then fails the whole parse.
         // The other string switches below follow the same pattern.
         o.address = v;
         return !v.empty();
       }},
      {"port", true,
       [](ServerOptions& o, const std::string& v) { return Integer(v, 0, 65535, &o.port); }},
      {"display", true,
       [](ServerOptions& o, const std::string& v) {
         int n;
         if (!Integer(v, 0, 99, &n)) return false;
         // Display N means port 5900+N for N in 0..99, so --display 3 gives 5903. It writes the
         // same field as --port.
         o.port = 5900 + n;
         return true;
       }},
      {"tls-cert", true,
       [](ServerOptions& o, const std::string& v) {
         o.tlsCertificate = v;
         return !v.empty();
       }},
      {"tls-key", true,
       [](ServerOptions& o, const std::string& v) {
         o.tlsKey = v;
         return !v.empty();
       }},
      {"multiplexer", false,
       [](ServerOptions& o, const std::string&) {
         o.multiplexer = true;
         return true;
       }},
      {"port-file", true,
       [](ServerOptions& o, const std::string& v) {
         o.portFile = v;
         return !v.empty();
       }},
      {"password", true,
       [](ServerOptions& o, const std::string& v) {
         o.password = v;
         return !v.empty();
       }},
      {"name", true,
       [](ServerOptions& o, const std::string& v) {
         o.desktopName = v;
         // An empty name is accepted; only lengths of 4096 bytes or more fail.
         return v.size() < 4096;
       }},
      {"version", true,
       [](ServerOptions& o, const std::string& v) {
         // Splits "M.m" at the first dot, each part 0..999. "3.8" gives 3 and 8, but "3.8.1" fails
         // because "8.1" leaves trailing text for Integer.
         const size_t dot = v.find('.');
         return dot != std::string::npos && Integer(v.substr(0, dot), 0, 999, &o.majorVersion) &&
                Integer(v.substr(dot + 1), 0, 999, &o.minorVersion);
       }},
      {"size", true,
       [](ServerOptions& o, const std::string& v) { return Size(v, &o.width, &o.height); }},
      {"bpp", true,
       [](ServerOptions& o, const std::string& v) {
         // The range check runs first, so a value like 24 is stored and then refused by the second
         // test.
         return Integer(v, 16, 32, &o.bitsPerPixel) &&
                (o.bitsPerPixel == 16 || o.bitsPerPixel == 32);
       }},
      {"scene", true,
       [](ServerOptions& o, const std::string& v) {
         o.scene = v;
         // Only the built-in scenes are named here; "images" is set only through --images, which
         // also needs a folder.
         return v == "synthetic" || v == "still" || v == "cine";
       }},
      {"images", true,
       [](ServerOptions& o, const std::string& v) {
         // Choosing a folder also switches the scene, whatever --scene said before it.
         o.scene = "images";
         o.imageFolder = v;
         return !v.empty();
       }},
      {"hold", true,
       [](ServerOptions& o, const std::string& v) { return Integer(v, 1, 1000000, &o.hold); }},
      {"frames", true,
       [](ServerOptions& o, const std::string& v) { return Integer(v, 0, 1000000000, &o.frames); }},
      {"fps", true, [](ServerOptions& o, const std::string& v) { return Number(v, 0, &o.fps); }},
      {"full-frames", false,
       [](ServerOptions& o, const std::string&) { return o.fullFrames = true; }},
      {"bands", true,
       [](ServerOptions& o, const std::string& v) { return Integer(v, 1, 65535, &o.bands); }},
      {"pre-encode", false,
       [](ServerOptions& o, const std::string&) { return o.preEncode = true; }},
      {"encoding", true,
       [](ServerOptions& o, const std::string& v) {
         o.encoding = v;
         return !v.empty();
       }},
      {"codec", true,
       [](ServerOptions& o, const std::string& v) {
         int id;
         // Only the range is checked here; whether the id names a real codec is checked after all
         // switches are read.
         if (!Integer(v, 0, 0x7FFFFFFF, &id)) return false;
         o.codec.forced = true;
         o.codec.forcedCodec = static_cast<uint32_t>(id);
         return true;
       }},
      {"bandwidth", true,
       [](ServerOptions& o, const std::string& v) {
         double b;
         if (!Number(v, 0, &b)) return false;
         // Truncated to whole bits, e.g. "1.5e8" gives 150000000. Number's 1e15 cap keeps the cast
         // in range.
         o.codec.bandwidth = static_cast<uint64_t>(b);
         return true;
       }},
      {"lossy", false, [](ServerOptions& o, const std::string&) { return o.codec.lossy = true; }},
      {"first-quality-list", false,
       [](ServerOptions& o, const std::string&) { return o.codec.firstQualityList = true; }},
      {"grey-jpeg", false,
       [](ServerOptions& o, const std::string&) { return o.codec.greyJpeg = true; }},
      {"encode-factor", true,
       [](ServerOptions& o, const std::string& v) {
         // Giving a factor turns off measuring even when the value then fails to parse; the parse
         // fails in that case anyway.
         o.measureEncodeSpeed = false;
         return Number(v, 0.001, &o.codec.encodeFactor);
       }},
      {"bell-every", true,
       [](ServerOptions& o, const std::string& v) { return Integer(v, 1, 1000000, &o.bellEvery); }},
      {"cut-text", true,
       [](ServerOptions& o, const std::string& v) {
         // The separate flag lets an empty TEXT still count as given.
         o.cutTextGiven = true;
         o.cutText = v;
         return true;
       }},
      {"resize-after", true,
       [](ServerOptions& o, const std::string& v) {
         // "N:WxH" splits at the first colon, e.g. "30:800x600" gives 30 updates, then 800 by 600.
         const size_t colon = v.find(':');
         return colon != std::string::npos &&
                Integer(v.substr(0, colon), 1, 1000000000, &o.resizeAfter) &&
                Size(v.substr(colon + 1), &o.resizeWidth, &o.resizeHeight);
       }},
      {"corrupt-update", true,
       [](ServerOptions& o, const std::string& v) {
         return Integer(v, 1, 1000000000, &o.corruptUpdate);
       }},
      {"control", false, [](ServerOptions& o, const std::string&) { return o.control = true; }},
      {"once", false, [](ServerOptions& o, const std::string&) { return o.once = true; }},
      {"connect", true,
       [](ServerOptions& o, const std::string& v) {
         o.connectTo = v;
         // Only the presence of a colon is checked; host and port are taken as they stand.
         return v.find(':') != std::string::npos;
       }},
      {"refresh-after", true,
       [](ServerOptions& o, const std::string& v) {
         return Integer(v, 1, 1000000000, &o.refreshAfter);
       }},
      {"rect-log", true,
       [](ServerOptions& o, const std::string& v) {
         o.rectLog = v;
         return !v.empty();
       }},
      {"dump-frame", true,
       [](ServerOptions& o, const std::string& v) {
         o.dumpFrame = v;
         return !v.empty();
       }},
      {"stats-file", true,
       [](ServerOptions& o, const std::string& v) {
         o.statsFile = v;
         return !v.empty();
       }},
  };
  return switches;
}

}  // namespace

const char* ServerUsage() {
  return "usage: halvora-render-server [switches]\n"
         "  --listen ADDR          address to listen on (default 127.0.0.1)\n"
         "  --port P | --display N TCP port, or display N on port 5900+N (default display 0; port "
         "0: any)\n"
         "  --port-file FILE       write the bound port to FILE\n"
         "  --multiplexer          act as a port multiplexer: each connection first sends its\n"
         "                         display number as a line (\"N\\n\"), then speaks RFB\n"
         "  --tls-cert FILE --tls-key FILE   speak RFB over TLS with this PEM certificate and key\n"
         "  --password PW          require the DES challenge (or HALVORA_RENDER_PASSWORD)\n"
         "  --name TEXT            desktop name\n"
         "  --version M.m          protocol version to announce (default 3.42)\n"
         "  --size WxH             screen size (default 1280x1024)\n"
         "  --bpp 32|16            the server's own pixel format\n"
         "  --scene synthetic|still|cine, or --images DIR [--hold N]\n"
         "  --frames N             steps before the scene stops changing (0: never)\n"
         "  --fps F                at most F steps per second (0: one per update request)\n"
         "  --full-frames          send the whole screen in every update\n"
         "  --bands N              send each area as N bands of rows (default 1)\n"
         "  --pre-encode           encode all --frames steps as full frames before the first "
         "update,\n"
         "                         then replay them (the client must take every update as sent)\n"
         "  --encoding NAME        auto (default), raw, rre, corre, hextile, zlib, tight, zlibhex, "
         "codec\n"
         "  --codec ID             always this Quarlin codec id (with entropy bits) in codec "
         "rectangles\n"
         "  --bandwidth BITS       bandwidth the codec selection plans with (default 100000000)\n"
         "  --lossy [--first-quality-list] [--grey-jpeg]   admit lossy codecs\n"
         "  --encode-factor F      this machine's encode speed factor (default: measured)\n"
         "  --bell-every N         ring the bell after every N updates\n"
         "  --cut-text TEXT        send TEXT as server cut text after the first update\n"
         "  --resize-after N:WxH   change the screen size after N updates\n"
         "  --corrupt-update N     spoil the first codec stream of update N\n"
         "  --refresh-after N      once the scene is still after N lossy updates, send the whole\n"
         "                         screen again with lossless encodings only\n"
         "  --control              read commands from standard input: bell, cut TEXT, resize WxH, "
         "quit\n"
         "  --once                 end after the first session\n"
         "  --connect HOST:PORT    connect to a viewer listening there and serve it one session\n"
         "                         (instead of listening)\n"
         "  --dump-frame FILE      write the screen the client should show as PNG when a session "
         "ends\n"
         "  --stats-file FILE      write the session's statistics as key=value lines\n"
         "  --rect-log FILE        write every drawing rectangle as a line \"X Y W H HOW\", HOW "
         "being\n"
         "                         exact, lossy or copy SX SY\n";
}

bool ParseServerOptions(const std::vector<std::string>& args, ServerOptions* options, bool* help,
                        std::string* error) {
  *help = false;
  // Read before the loop, so a --password switch later overrides the environment.
  if (const char* pw = std::getenv("HALVORA_RENDER_PASSWORD")) options->password = pw;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    // Help ends parsing at once and returns true, so later arguments are never checked and *error
    // stays untouched.
    if (arg == "--help" || arg == "-h") {
      *help = true;
      return true;
    }
    // Each argument must start with "--"; "-h" is the only short form.
    if (arg.rfind("--", 0) != 0) {
      *error = "unexpected argument " + arg;
      return false;
    }
    arg = arg.substr(2);
    std::string value;
    bool inlineValue = false;
    // "--port=5901" splits into the name "port" and the value "5901". An inline value may be empty
    // ("--name=") and is passed on as it is.
    if (const size_t eq = arg.find('='); eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      inlineValue = true;
    }
    const Switch* found = nullptr;
    for (const Switch& s : Switches())
      if (arg == s.name) found = &s;
    if (!found) {
      *error = "unknown switch --" + arg;
      return false;
    }
    // The next argument is taken as the value even when it starts with "--", so "--name --once"
    // names the desktop "--once".
    if (found->takesValue && !inlineValue) {
      if (i + 1 >= args.size()) {
        *error = "--" + arg + " needs a value";
        return false;
      }
      value = args[++i];
    }
    // A failed apply stops at the first bad switch; the fields set before it stay in *options.
    if (!found->apply(*options, value)) {
      *error = "invalid value for --" + arg + ": " + value;
      return false;
    }
  }
  // A certificate and a key are needed together, or neither; one without the other is an error.
  if (options->tlsCertificate.empty() != options->tlsKey.empty()) {
    *error = "--tls-cert and --tls-key go together";
    return false;
  }
  // Every step is recorded before the first update, so the step count must be finite; pre-encoding
  // also turns on full frames.
  if (options->preEncode && options->frames <= 0) {
    *error = "--pre-encode needs --frames N";
    return false;
  }
  if (options->preEncode) options->fullFrames = true;
  if (options->codec.forced) {
    const uint32_t id = options->codec.forcedCodec;
    // The id is valid only if its row lies inside the codec table and its entropy bits are either
    // none or one of the three known kinds.
    const uint32_t entropy = id & QUARLIN_ENTROPY_MASK;
    if (quarlin_codec_row(id) >= QUARLIN_ROWS ||
        (entropy && entropy != QUARLIN_ENTROPY_LZO && entropy != QUARLIN_ENTROPY_BZIP2 &&
         entropy != QUARLIN_ENTROPY_HUFFMAN)) {
      *error = "--codec names no codec";
      return false;
    }
  }
  // Anything not given keeps the defaults from ServerOptions' initialisers.
  return true;
}

}  // namespace render_server
