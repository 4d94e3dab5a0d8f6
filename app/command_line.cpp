/*
 * Turns a launch command line into QRDOptions and a CommandLineResult. SplitCommandLine cuts text
 * into words, and ReadArguments matches each word against kSwitches, whose actions set option
 * fields through a shared Parser; a word that is no switch becomes the message file. Problems are
 * collected rather than shown at once, and quit requests keep the highest exit code, so one pass
 * reports every mistake. The same table drives UsageText and RedactArguments, so all three agree
 * on names and on which switches take a value. A most-recently-used list of login hosts under
 * kClusterListKey is seeded, extended by -loginhost and filled with a default during parsing.
 */
#include "app/command_line.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <optional>

#include "app/echoed_box.h"
#include "app/file_type.h"
#include "core/host_display.h"
#include "core/mru.h"
#include "app/options_file.h"
#include "core/registry_text.h"
#include "core/text_cut.h"
#include "platform/debug_output.h"

namespace {

// Caption of every box that ShowArgumentProblem shows, whether the problem is an error or a
// warning.
constexpr const char* kArgumentError = "Argument error";
// ReadArguments and RememberCluster both open the list under this key, so hosts from -loginhost
// and from hand-offs land in one list.
constexpr const char* kClusterListKey = "Software\\Halvora\\CLUSTER";
constexpr int kClusterListEntries = 16;
// Byte limit for reading the single loginhost value, which is only read while the cluster list is
// still empty.
constexpr size_t kMaxLoginHostValue = 1026;
// A -loginhost value this long or shorter is accepted; a longer one is refused with the row's
// invalid text rather than cut.
constexpr size_t kMaxClusterEntry = 255;

// Shown as a warning both by ReadArguments and by NormaliseScale when ReduceScale answers false.
constexpr const char* kInvalidScale = "Invalid scale factor - resetting to normal scale";

void ShowArgumentProblem(const ArgumentProblem& problem) {
  ShowEchoedBox(problem.kind, kArgumentError, problem.text);
}

// Brings a scale to lowest terms; one that is not positive becomes 1/1 and the answer is false.
bool ReduceScale(QRDOptions& options) {
  // Both parts must be positive. For example, -2/3 or 5/0 becomes 1/1 with scaling off, and the
  // answer is false so that the caller warns.
  const bool valid = options.scaleNum > 0 && options.scaleDen > 0;
  if (!valid) {
    options.scaleNum = options.scaleDen = 1;
    options.scaling = false;
  }
  // The gcd of two positive values is at least 1, so the divisions are defined. For example, 4/6
  // has divisor 2 and becomes 2/3; the reset 1/1 divides by 1 and stays unchanged.
  const int32_t divisor = std::gcd(options.scaleNum, options.scaleDen);
  options.scaleNum /= divisor;
  options.scaleDen /= divisor;
  // 3/3 is no scaling at all; the window then takes its unscaled paths.
  if (options.scaleNum == 1 && options.scaleDen == 1) options.scaling = false;
  return valid;
}

// Lengths are compared first so that the loop can index both strings up to n.
bool EqualsIgnoringCase(const std::string& a, const char* b) {
  const size_t n = std::strlen(b);
  if (a.size() != n) return false;
  // The casts to unsigned char keep std::tolower defined for bytes above 127.
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// The text starts like a decimal number (blanks, an optional sign, a digit), whether or not
// its value fits 32 bits.
bool IsDecimalForm(const std::string& text) {
  // For example, "  -7abc" passes, while "abc", "" and "-" fail.
  const char* c = text.c_str();
  while (*c == ' ' || *c == '\t' || *c == '\n' || *c == '\r') ++c;
  if (*c == '+' || *c == '-') ++c;
  return *c >= '0' && *c <= '9';
}

// A decimal number as the viewer has always read them: leading blanks, an optional sign and
// digits; whatever follows the digits is ignored. Values outside 32 bits are not numbers.
std::optional<int32_t> ReadDecimal(const std::string& text, size_t* end = nullptr) {
  // Without this check, strtoll would return 0 for text without digits, and "abc" would read as
  // the number 0.
  if (!IsDecimalForm(text)) return std::nullopt;
  // errno is cleared first so that an ERANGE left by an earlier call cannot refuse this value.
  errno = 0;
  char* stop = nullptr;
  const long long value = std::strtoll(text.c_str(), &stop, 10);
  // long long may be wider than 32 bits, so both overflow and the 32-bit range are checked. For
  // example, "3000000000" fits long long but is still refused.
  if (errno == ERANGE || value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  // end indexes the first character after the digits; the -scale action uses it to find the '/'.
  if (end) *end = static_cast<size_t>(stop - text.c_str());
  return static_cast<int32_t>(value);
}

// The width-x-height+left+top form. Signs only separate the numbers, so 800x600-10-20 places
// the window at 10, 20.
bool ParseGeometry(const std::string& value, QRDOptions::Geometry* geometry) {
  *geometry = {};
  // token skips leading delimiters, takes the text up to the next delimiter and moves pos past
  // exactly one delimiter; it answers nullopt when only delimiters are left.
  const auto token = [&value](size_t& pos, const char* delimiters) -> std::optional<std::string> {
    pos = value.find_first_not_of(delimiters, pos);
    if (pos == std::string::npos) return std::nullopt;
    // find_first_of gives npos at the end of the text, and min turns that into the text's length.
    const size_t end = std::min(value.find_first_of(delimiters, pos), value.size());
    std::string t = value.substr(pos, end - pos);
    pos = end == value.size() ? end : end + 1;
    return t;
  };
  size_t pos = 0;
  // Trace of "800x600-10-20": the width is "800", cut at 'x'; the height is "600", cut at '-';
  // left is "10"; top is "20". Top is cut only at blanks, so its leading '-' was already skipped
  // as left's delimiter.
  const auto width = token(pos, "xX");
  const auto height = token(pos, "+- \t\n");
  if (!width || !height) return false;
  const auto w = ReadDecimal(*width);
  const auto h = ReadDecimal(*height);
  if (!w || !h) return false;
  const auto left = token(pos, "+- \t\n");
  const auto top = token(pos, " \t\n");
  // Position is optional, and a position that cannot be read counts as 0 rather than failing. For
  // example, "800x600" gives 0, 0, 800, 600.
  const int32_t l = left ? ReadDecimal(*left).value_or(0) : 0;
  const int32_t t = top ? ReadDecimal(*top).value_or(0) : 0;
  // Wide arithmetic: a rectangle that does not fit 32 bits is no geometry at all.
  const int64_t right = int64_t{l} + *w, bottom = int64_t{t} + *h;
  if (right > INT32_MAX || right < INT32_MIN || bottom > INT32_MAX || bottom < INT32_MIN)
    return false;
  *geometry = {l, t, static_cast<int32_t>(right), static_cast<int32_t>(bottom)};
  return true;
}

// State shared by every switch action during one ReadArguments call: the options being filled, the
// cluster list and the result being gathered.
struct Parser {
  QRDOptions& options;
  MRU& clusters;
  CommandLineResult result;

  void Report(const std::string& text, platform::MessageKind kind = platform::MessageKind::Error) {
    result.problems.push_back({kind, text});
  }

  // For example, -help followed by an unknown switch gives 0 and then max(0, 2) = 2. In the other
  // order, 2 stays because max(2, 0) = 2. The first request sets the code whatever it is.
  void RequestQuit(int code) {
    // An error code is never masked by a later request to end quietly.
    result.exitCode = result.quit ? std::max(result.exitCode, code) : code;
    result.quit = true;
  }
};

// A switch's action gets the value (empty for switches without one) and answers false when
// the value cannot be used, which shows the row's second error text.
using Action = bool (*)(Parser&, const std::string&);

// One switch. missingText is reported when a value switch is the last word, and invalidText when
// the action answers false. A row whose invalidText is null reports its own problems, as -config
// does.
struct SwitchRow {
  const char* names;      // the switch's names, separated by '|'
  const char* valueName;  // what its value is called in the usage text; none for no value
  const char* description;
  Action action;
  const char* missingText;
  const char* invalidText;
  bool TakesValue() const { return valueName != nullptr; }
};

// An empty value is refused. A longer one passes through CutToBytes with the field's byte limit
// instead of being refused.
bool SetText(std::string& field, const std::string& value, size_t maxBytes) {
  if (value.empty()) return false;
  field = CutToBytes(value, maxBytes);
  return true;
}

bool SetNumber(int32_t& field, const std::string& value) {
  const auto n = ReadDecimal(value);
  if (!n) return false;
  field = *n;
  return true;
}

// Unlike texts, a path longer than kMaxPathLength is refused outright.
bool SetPath(std::string& field, const std::string& value) {
  if (value.empty() || value.size() > kMaxPathLength) return false;
  field = value;
  return true;
}

// The number is an index into useEncoding. Each -encoding enables the encoding it names, and the
// last one given becomes the preferred encoding.
bool SetEncoding(Parser& p, const std::string& value) {
  static const struct {
    const char* name;
    int number;
  } kEncodings[] = {{"raw", 0},  {"rre", 2},   {"corre", 4},  {"hextile", 5},
                    {"zlib", 6}, {"tight", 7}, {"zlibhex", 8}};
  for (const auto& e : kEncodings) {
    if (EqualsIgnoringCase(value, e.name)) {
      p.options.useEncoding[e.number] = true;
      p.options.preferredEncoding = e.number;
      return true;
    }
  }
  return false;
}

bool LoadConfig(Parser& p, const std::string& value) {
  // The path is made absolute first, so the recorded optionsFilePath does not depend on the
  // working directory.
  const QString absolute = QFileInfo(QString::fromLocal8Bit(value)).absoluteFilePath();
  const std::string path = absolute.toLocal8Bit().toStdString();
  QFile file(absolute);
  if (value.empty() || path.size() > kMaxPathLength || QFileInfo(absolute).isDir() ||
      !file.open(QIODevice::ReadOnly)) {
    p.Report("Can't open specified config file for reading.");
    p.RequestQuit(1);
    return true;  // the error is this switch's own, not the row's
  }
  // The file was opened only to test that it can be read; LoadOptionsFile reads it again by path.
  file.close();
  // A file that is no options file (binary, huge, values out of range) is refused whole, like
  // one that cannot be opened: the program must not start with half of it.
  if (const auto refused = LoadOptionsFile(path, p.options)) {
    p.Report("Invalid config file " + path + ": " + *refused + ".");
    p.RequestQuit(1);
    return true;
  }
  // The path is recorded only after a successful load.
  p.options.optionsFilePath = path;
  p.options.optionsFileRead = true;
  return true;
}

// Sets a flag switch's field; answers true, as a switch without a value cannot be wrong.
template <bool QRDOptionsFields::*field, bool value = true>
bool Flag(Parser& p, const std::string&) {
  p.options.*field = value;
  return true;
}

// Like Flag, for a fixed integer, as the cursor switches need.
template <int32_t QRDOptionsFields::*field, int32_t value>
bool Choice(Parser& p, const std::string&) {
  p.options.*field = value;
  return true;
}

// Checks only that the value is a 32-bit decimal; the range is not checked here.
template <int32_t QRDOptionsFields::*field>
bool Number(Parser& p, const std::string& value) {
  return SetNumber(p.options.*field, value);
}

// Every switch, in the order the usage text lists them.
const SwitchRow kSwitches[] = {
    {"help|?|h", nullptr, "show this text and end",
     [](Parser& p, const std::string&) {
       platform::ConsoleOutput(UsageText());
       p.RequestQuit(0);
       return true;
     },
     nullptr, nullptr},
    {"version", nullptr, "show the program's version and end",
     [](Parser& p, const std::string&) {
       platform::ConsoleOutput(std::string("halvora ") + HALVORA_VERSION + "\n");
       p.RequestQuit(0);
       return true;
     },
     nullptr, nullptr},
    {"username", "NAME", "user name for the login (a failed login is then not retried)",
     [](Parser& p, const std::string& v) {
       if (!SetText(p.options.userName, v, kMaxUserNameLength)) return false;
       p.options.userGiven = true;
       return true;
     },
     "No username given", "Invalid username specified"},
    {"password", "PASSWORD", "password for the login, or for the render display",
     [](Parser& p, const std::string& v) {
       return SetText(p.options.password, v, kMaxPasswordLength);
     },
     "No password specified", "Invalid password specified"},
    {"nosso", nullptr, "do not log in with the desktop logon's Kerberos ticket",
     Flag<&QRDOptionsFields::noSso>, nullptr, nullptr},
    {"nossoask", nullptr, "with the desktop logon's ticket, log in without the login dialog",
     Flag<&QRDOptionsFields::noSsoAsk>, nullptr, nullptr},
    {"nokerberos", nullptr, "log in with a password only, never with Kerberos",
     Flag<&QRDOptionsFields::noKerberos>, nullptr, nullptr},
    {"sessionmode", "MODE", "NEWSESSION (default) or ROAMSESSION to resume the last session",
     [](Parser& p, const std::string& v) {
       // Unlike switch names, the values are case sensitive, so "newsession" is refused.
       if (v == "NEWSESSION")
         p.options.sessionMode = 1;
       else if (v == "ROAMSESSION")
         p.options.sessionMode = 3;
       else
         return false;
       return true;
     },
     "No sessionmode given", "Invalid sessionmode specified use NEWSESSION or ROAMSESSION"},
    {"terminaltype", "TYPE", "THINCLIENT or WINDOWS (default), as told to the login server",
     [](Parser& p, const std::string& v) {
       if (v == "THINCLIENT")
         p.options.terminalType = 2;
       else if (v == "WINDOWS")
         p.options.terminalType = 3;
       else
         return false;
       return true;
     },
     "No terminaltype given", "Invalid terminaltype specified use THINCLIENT or WINDOWS"},
    {"loginhost", "HOST[:PORT]", "login server of the cluster; it goes first in the cluster list",
     [](Parser& p, const std::string& v) {
       // The host goes into the cluster list, not into the options.
       if (v.empty() || v.size() > kMaxClusterEntry) return false;
       p.clusters.AddItem(v);
       return true;
     },
     "No loginhost given", "Invalid loginhost specified"},
    // The usage text has always called it renderhost.
    {"renderdisplay|renderhost", "HOST[:DISPLAY]",
     "connect to this render display directly, without a login",
     [](Parser& p, const std::string& v) {
       std::string host;
       int port = 0;
       // The split must succeed with a non-empty host, so ":1" is refused; the whole original text
       // is stored, not the split parts.
       if (!SplitHostDisplay(v, &host, &port) || host.empty()) return false;
       p.options.renderDisplay = v;
       return true;
     },
     "Invalid render/qrd host specified", "Invalid render/qrd host specified"},
    {"geometry", "WxH+X+Y", "size and place of the screen told to the login server",
     [](Parser& p, const std::string& v) { return ParseGeometry(v, &p.options.geometry); },
     "No geometry given", "Invalid geometry specified"},
    {"language", "ID", "language of the texts as a numeric identifier (1031 or 7: German)",
     [](Parser& p, const std::string& v) {
       const auto n = ReadDecimal(v);
       // The range 0 to 65535 is what fits uint16_t.
       if (!n || *n < 0 || *n > 0xFFFF) return false;
       p.options.language = static_cast<uint16_t>(*n);
       return true;
     },
     "No language id given", "Invalid language id specified"},
    {"listen", nullptr, "wait for servers to connect instead of connecting out",
     Flag<&QRDOptionsFields::listen>, nullptr, nullptr},
    {"config", "FILE", "read the options of an options file (section [options])", LoadConfig,
     "No config file specified", nullptr},
    {"register", nullptr, "make options and message files open with this program, then end",
     [](Parser& p, const std::string&) {
       RegisterFileType();
       p.RequestQuit(0);
       return true;
     },
     nullptr, nullptr},
    {"fullscreen", nullptr, "show the session full screen", Flag<&QRDOptionsFields::fullScreen>,
     nullptr, nullptr},
    {"viewonly", nullptr, "send no keyboard or pointer input", Flag<&QRDOptionsFields::viewOnly>,
     nullptr, nullptr},
    {"restricted", nullptr, "restricted mode", Flag<&QRDOptionsFields::restricted>, nullptr,
     nullptr},
    {"shared", nullptr, "ask for a shared session", Flag<&QRDOptionsFields::shared>, nullptr,
     nullptr},
    {"noshared", nullptr, "ask for a session of our own", Flag<&QRDOptionsFields::shared, false>,
     nullptr, nullptr},
    {"8bit", nullptr, "ask for 8-bit pixels (for slow networks)", Flag<&QRDOptionsFields::eightBit>,
     nullptr, nullptr},
    {"encoding", "NAME", "preferred encoding: raw, rre, corre, hextile, zlib, tight or zlibhex",
     SetEncoding, "No encoding specified", "Invalid encoding specified"},
    {"compresslevel", "N", "compression level for the encodings that have one",
     [](Parser& p, const std::string& v) {
       p.options.useCompressLevel = true;
       return SetNumber(p.options.compressLevel, v);
     },
     "No compression level specified", "Invalid compression level specified"},
    {"quality", "N", "JPEG quality level for the encodings that have one",
     [](Parser& p, const std::string& v) {
       p.options.useQuality = true;
       return SetNumber(p.options.qualityLevel, v);
     },
     "No image quality level specified", "Invalid image quality level specified"},
    {"scale", "A/B", "show the screen scaled by A/B (one number N means N/1)",
     [](Parser& p, const std::string& v) {
       // "a/b", or a single number meaning a/1; whatever follows the numbers is ignored. A
       // denominator written as a number beyond 32 bits is refused like such a numerator:
       // taking it for 1 would show the screen unscaled without a word.
       size_t end = 0;
       // Traces: "3/2" gives 3/2; "2" gives 2/1; "3/x" gives 3/1 because the text after '/' is no
       // number; "3/9999999999" is refused.
       const auto num = ReadDecimal(v, &end);
       if (!num) return false;
       std::optional<int32_t> den;
       if (end < v.size() && v[end] == '/') {
         const std::string rest = v.substr(end + 1);
         den = ReadDecimal(rest);
         // A denominator that has the decimal form but overflows is refused; one that is not a
         // number at all is ignored.
         if (!den && IsDecimalForm(rest)) return false;
       }
       p.options.scaleNum = *num;
       p.options.scaleDen = den.value_or(1);
       return true;
     },
     "No scaling factor specified", "Invalid scaling specified"},
    {"swapmouse", nullptr, "swap mouse buttons 2 and 3", Flag<&QRDOptionsFields::swapMouse>,
     nullptr, nullptr},
    {"emulate3", nullptr, "press both buttons together for the middle button",
     Flag<&QRDOptionsFields::emulate3>, nullptr, nullptr},
    {"noemulate3", nullptr, "no middle-button emulation", Flag<&QRDOptionsFields::emulate3, false>,
     nullptr, nullptr},
    {"emulate3timeout", "MS", "how close together both buttons count as the middle one",
     Number<&QRDOptionsFields::emulate3Timeout>, "No timeout specified",
     "Invalid timeout specified"},
    {"emulate3fuzz", "PIXELS", "how far the pointer may move during middle-button emulation",
     Number<&QRDOptionsFields::emulate3Fuzz>, "No fuzz specified", "Invalid fuzz specified"},
    {"belldeiconify", nullptr, "restore the minimised window when the server rings the bell",
     Flag<&QRDOptionsFields::bellDeiconify>, nullptr, nullptr},
    {"disableclipboard", nullptr, "do not share the clipboard with the server",
     Flag<&QRDOptionsFields::disableClipboard>, nullptr, nullptr},
    {"showlossy", nullptr, "tint the parts of the screen that are not exact (default)",
     Flag<&QRDOptionsFields::showLossy>, nullptr, nullptr},
    {"noshowlossy", nullptr, "do not tint the parts of the screen that are not exact",
     Flag<&QRDOptionsFields::showLossy, false>, nullptr, nullptr},
    {"nocursor", nullptr, "no local pointer over the window (default)",
     Choice<&QRDOptionsFields::localCursor, 0>, nullptr, nullptr},
    {"dotcursor", nullptr, "a small dot as the local pointer",
     Choice<&QRDOptionsFields::localCursor, 1>, nullptr, nullptr},
    {"normalcursor", nullptr, "the desktop's arrow as the local pointer",
     Choice<&QRDOptionsFields::localCursor, 2>, nullptr, nullptr},
    {"nocursorshape", nullptr, "let the server draw the pointer into the screen",
     [](Parser& p, const std::string&) {
       p.options.cursorShape = false;
       return true;
     },
     nullptr, nullptr},
    {"noremotecursor", nullptr, "take the pointer shape, but show no remote pointer",
     [](Parser& p, const std::string&) {
       p.options.cursorShape = true;
       p.options.noRemoteCursor = true;
       return true;
     },
     nullptr, nullptr},
    {"delay", "MS", "pause before each repaint", Number<&QRDOptionsFields::delay>,
     "No delay specified", "Invalid delay specified"},
    {"loglevel", "N", "detail of the log, 0 (main facts) to 10 (every socket read)",
     Number<&QRDOptionsFields::logLevel>, "No loglevel specified", "Invalid loglevel specified"},
    {"logfile", "FILE", "write the log to FILE (emptied at every start)",
     [](Parser& p, const std::string& v) {
       if (!SetPath(p.options.logFileName, v)) return false;
       p.options.logToFile = true;
       return true;
     },
     "No logfile specified", "Invalid logfile specified"},
    {"console", nullptr, "write the log to standard output", Flag<&QRDOptionsFields::console>,
     nullptr, nullptr},
    {"snapshot", "FILE", "write the screen as PNG to FILE when the session ends",
     [](Parser& p, const std::string& v) { return SetPath(p.options.snapshotFile, v); },
     "No snapshot file specified", "Invalid snapshot file specified"},
    {"updates", "N", "end the session after N screen updates (0: no limit)",
     [](Parser& p, const std::string& v) {
       const auto n = ReadDecimal(v);
       // Negative counts are refused; 0 means no limit.
       if (!n || *n < 0) return false;
       p.options.updateLimit = *n;
       return true;
     },
     "No update count specified", "Invalid update count specified"},
    {"measurecodecs", nullptr, "measure the codec speed again instead of using the kept figures",
     Flag<&QRDOptionsFields::measureCodecSpeed>, nullptr, nullptr},
};

// Walks the '|'-separated names in table order without splitting the table, comparing
// case-insensitively; the first row that matches wins.
const SwitchRow* Find(const std::string& name) {
  for (const SwitchRow& row : kSwitches) {
    for (const char* n = row.names; *n;) {
      const char* bar = std::strchr(n, '|');
      const size_t length = bar ? static_cast<size_t>(bar - n) : std::strlen(n);
      if (EqualsIgnoringCase(name, std::string(n, length).c_str())) return &row;
      // Steps past the name and, if there is one, past its bar.
      n += length + (bar ? 1 : 0);
    }
  }
  return nullptr;
}

// "-name", "--name" and "/name" name switches, in any case.
const SwitchRow* SwitchOf(const std::string& argument) {
  // "--" strips two characters and "-" or "/" strip one. For example, "--Help" looks up "Help" and
  // finds the help row.
  if (argument.empty() || (argument[0] != '-' && argument[0] != '/')) return nullptr;
  const size_t dashes = argument.rfind("--", 0) == 0 ? 2 : 1;
  return Find(argument.substr(dashes));
}

// A word that starts like a switch but names none. One starting with "-" is always a mistyped
// switch (a file of that name can be given as ./-name). One starting with "/" may be the
// absolute path of a message file: it is one when it has a folder part or names something that
// exists; a bare "/word" that is no file is taken for a mistyped switch in the old "/" form.
bool IsUnknownSwitch(const std::string& argument) {
  if (argument.empty() || SwitchOf(argument)) return false;
  if (argument[0] == '-') return true;
  if (argument[0] != '/') return false;
  // A second '/' means a folder part, so the word is a path and not a switch.
  if (argument.find('/', 1) != std::string::npos) return false;
  return !QFileInfo::exists(QString::fromLocal8Bit(argument));
}

}  // namespace

// Splits on spaces only, not on tabs. An opening quote drops the text gathered before it in the
// word, and text after a closing quote is dropped up to the next blank. For example, ab"c d"e f
// gives the words "c d" and "f".
std::vector<std::string> SplitCommandLine(const std::string& text) {
  std::vector<std::string> arguments;
  std::string current;
  bool inQuote = false;
  bool quoted = false;  // the current argument was written in quotes
  bool closed = false;  // a closing quote ended it; what follows up to the next blank is dropped
  const auto finish = [&] {
    // Empty words from repeated blanks are dropped, but a written "" is kept as an empty argument.
    if (!current.empty() || quoted) arguments.push_back(current);
    current.clear();
    quoted = closed = false;
  };
  for (char c : text) {
    if (c == '"') {
      if (!inQuote) {
        current.clear();
        quoted = true;
        closed = false;
      } else {
        closed = true;
      }
      inQuote = !inQuote;
    } else if (c == ' ' && !inQuote) {
      finish();
    } else if (!closed) {
      current += c;
    }
  }
  finish();
  return arguments;
}

CommandLineResult ReadArguments(const std::vector<std::string>& arguments, QRDOptions& options) {
  // Seeding from the registry happens only while the cluster list is empty.
  MRU clusters(kClusterListKey, kClusterListEntries);
  if (clusters.NumItems() == 0) {
    if (auto host = ReadRegistryText("Software\\Halvora", "loginhost", kMaxLoginHostValue))
      clusters.AddItem(*host);
  }
  Parser parser{options, clusters, {}};

  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    const SwitchRow* row = SwitchOf(argument);
    // Code 2 is requested, but parsing goes on so that every later problem is still reported.
    if (!row && IsUnknownSwitch(argument)) {
      parser.Report("Unknown switch " + argument +
                    "\nTry 'halvora -help' for the list of switches.");
      parser.RequestQuit(2);
      continue;
    }
    // Each non-switch word overwrites the message file, so the last one wins; its index is kept in
    // the result.
    if (!row) {
      options.messageFile = CutToBytes(argument, kMaxMessageFileLength);
      options.messageFileGiven = true;
      parser.result.messageFileIndex = static_cast<int>(i);
      continue;
    }
    if (!row->TakesValue()) {
      row->action(parser, std::string());
      continue;
    }
    // A missing value is reported but does not request a quit.
    if (i + 1 >= arguments.size()) {
      parser.Report(row->missingText);
      continue;
    }
    // The next word is consumed as the value even when it looks like a switch. For example,
    // "-username -listen" sets the user name to "-listen".
    const std::string& value = arguments[++i];
    if (!row->action(parser, value) && row->invalidText) parser.Report(row->invalidText);
  }

  // Any scale other than 1/1 turns scaling on, including one set by a -config file earlier in the
  // same line.
  if (options.scaleNum != 1 || options.scaleDen != 1) options.scaling = true;
  if (options.scaling && !ReduceScale(options))
    parser.Report(kInvalidScale, platform::MessageKind::Warning);

  // The default login host is added only when neither the stored list nor the switches gave one,
  // so the list is never empty after parsing.
  if (clusters.NumItems() == 0) clusters.AddItem("hvlogin");
  return parser.result;
}

// Problems are shown one box at a time, in the order they were found.
void ShowArgumentProblems(const CommandLineResult& result) {
  for (const ArgumentProblem& problem : result.problems) ShowArgumentProblem(problem);
}

// Unlike ReadArguments, this shows the problems before returning.
CommandLineResult ParseArguments(const std::vector<std::string>& arguments, QRDOptions& options) {
  CommandLineResult result = ReadArguments(arguments, options);
  ShowArgumentProblems(result);
  return result;
}

CommandLineResult ParseCommandLine(const std::string& text, QRDOptions& options) {
  return ParseArguments(SplitCommandLine(text), options);
}

// Unlike ReadArguments, this reduces the scale even when scaling is off, and then warns if the
// scale was not valid.
void NormaliseScale(QRDOptions& options) {
  if (!ReduceScale(options)) ShowArgumentProblem({platform::MessageKind::Warning, kInvalidScale});
}

// Built from kSwitches, so the usage text lists exactly the switches that the parser accepts, in
// the table's order.
std::string UsageText() {
  std::string text =
      "Usage: halvora [switches] [hvmessage]\n"
      "\n"
      "Starts a session with the render cluster, or hands the message file hvmessage to the\n"
      "Halvora already running. Switches may also be written --switch or /switch, in any case.\n"
      "\n";
  constexpr size_t kColumn = 30;
  const auto line = [&text](std::string left, const std::string& right) {
    left = "  " + left;
    // Names are padded so that descriptions start at column 30. When the names and two spaces do
    // not fit, the description goes on the next line, indented 30. For example, "  -help, -?, -h"
    // is 15 characters and gets 15 spaces.
    left += left.size() + 2 <= kColumn ? std::string(kColumn - left.size(), ' ')
                                       : "\n" + std::string(kColumn, ' ');
    text += left + right + "\n";
  };
  for (const SwitchRow& row : kSwitches) {
    std::string names;
    for (const char* n = row.names; *n;) {
      const char* bar = std::strchr(n, '|');
      const size_t length = bar ? static_cast<size_t>(bar - n) : std::strlen(n);
      // Aliases are joined as "-a, -b", and a value switch then adds its valueName.
      names += (names.empty() ? "-" : ", -") + std::string(n, length);
      n += length + (bar ? 1 : 0);
    }
    if (row.TakesValue()) names += std::string(" ") + row.valueName;
    line(names, row.description);
  }
  line("hvmessage", "message file: log in to its server and send its body to the session");
  return text;
}

std::string RedactCommandLine(const std::string& text) {
  return RedactArguments(SplitCommandLine(text));
}

// Walks the words as ReadArguments does, so each word is treated the same way in both. The value
// after -password becomes eight stars. The value of any other value switch is copied as a value,
// even when it looks like a switch.
std::string RedactArguments(const std::vector<std::string>& arguments) {
  const SwitchRow* const password = Find("password");
  std::string out;
  bool secretNext = false;
  for (size_t i = 0; i < arguments.size(); ++i) {
    std::string argument = arguments[i];
    if (secretNext) {
      argument = "********";
      secretNext = false;
    } else if (const SwitchRow* row = SwitchOf(argument); row && row->TakesValue()) {
      secretNext = row == password;
      // A value switch followed by a value is written here, unquoted; its value then passes
      // through the quoting below.
      if (!secretNext && i + 1 < arguments.size()) {
        // A value is never a switch, even when it looks like one.
        out += (out.empty() ? "" : " ") + argument;
        argument = arguments[++i];
      }
    }
    if (!out.empty()) out += ' ';
    // Empty words and words with blanks are put in quotes, as SplitCommandLine groups quoted
    // words.
    const bool quote = argument.empty() || argument.find(' ') != std::string::npos;
    out += quote ? '"' + argument + '"' : argument;
  }
  return out;
}

void RememberCluster(const std::string& host) {
  // An empty host is ignored; otherwise the shared list is opened afresh and the host is added to
  // it.
  if (host.empty()) return;
  MRU clusters(kClusterListKey, kClusterListEntries);
  clusters.AddItem(host);
}
