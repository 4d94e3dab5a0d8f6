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

#include "app/file_type.h"
#include "core/host_display.h"
#include "core/mru.h"
#include "app/options_file.h"
#include "core/registry_text.h"
#include "core/text_cut.h"
#include "platform/message_box.h"

namespace {

constexpr const char* kArgumentError = "Argument error";
constexpr const char* kClusterListKey = "Software\\Halvora\\CLUSTER";
constexpr int kClusterListEntries = 16;
constexpr size_t kMaxLoginHostValue = 1026;
constexpr size_t kMaxClusterEntry = 255;

void ShowArgumentError(const std::string& text) {
  platform::ShowMessageBox(platform::MessageKind::Error, kArgumentError, text);
}

bool EqualsIgnoringCase(const std::string& a, const char* b) {
  const size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// A decimal number as the viewer has always read them: leading blanks, an optional sign and
// digits; whatever follows the digits is ignored. Values outside 32 bits are not numbers.
std::optional<int32_t> ReadDecimal(const std::string& text, size_t* end = nullptr) {
  const char* begin = text.c_str();
  while (*begin == ' ' || *begin == '\t' || *begin == '\n' || *begin == '\r') ++begin;
  const char* digits = begin + ((*begin == '+' || *begin == '-') ? 1 : 0);
  if (*digits < '0' || *digits > '9') return std::nullopt;
  errno = 0;
  char* stop = nullptr;
  const long long value = std::strtoll(begin, &stop, 10);
  if (errno == ERANGE || value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  if (end) *end = static_cast<size_t>(stop - text.c_str());
  return static_cast<int32_t>(value);
}

// The width-x-height+left+top form. Signs only separate the numbers, so 800x600-10-20 places
// the window at 10, 20.
bool ParseGeometry(const std::string& value, QRDOptions::Geometry* geometry) {
  *geometry = {};
  const auto token = [&value](size_t& pos, const char* delimiters) -> std::optional<std::string> {
    pos = value.find_first_not_of(delimiters, pos);
    if (pos == std::string::npos) return std::nullopt;
    const size_t end = std::min(value.find_first_of(delimiters, pos), value.size());
    std::string t = value.substr(pos, end - pos);
    pos = end == value.size() ? end : end + 1;
    return t;
  };
  size_t pos = 0;
  const auto width = token(pos, "xX");
  const auto height = token(pos, "+- \t\n");
  if (!width || !height) return false;
  const auto w = ReadDecimal(*width);
  const auto h = ReadDecimal(*height);
  if (!w || !h) return false;
  const auto left = token(pos, "+- \t\n");
  const auto top = token(pos, " \t\n");
  const int32_t l = left ? ReadDecimal(*left).value_or(0) : 0;
  const int32_t t = top ? ReadDecimal(*top).value_or(0) : 0;
  // Wide arithmetic: a rectangle that does not fit 32 bits is no geometry at all.
  const int64_t right = int64_t{l} + *w, bottom = int64_t{t} + *h;
  if (right > INT32_MAX || right < INT32_MIN || bottom > INT32_MAX || bottom < INT32_MIN)
    return false;
  *geometry = {l, t, static_cast<int32_t>(right), static_cast<int32_t>(bottom)};
  return true;
}

struct Parser {
  QRDOptions& options;
  MRU& clusters;
  CommandLineResult result;

  void RequestQuit(int code) {
    // An error code is never masked by a later request to end quietly.
    result.exitCode = result.quit ? std::max(result.exitCode, code) : code;
    result.quit = true;
  }
};

// A switch's action gets the value (empty for switches without one) and answers false when
// the value cannot be used, which shows the row's second error text.
using Action = bool (*)(Parser&, const std::string&);

struct SwitchRow {
  const char* names;  // the switch's names, separated by '|'
  bool takesValue;
  Action action;
  const char* missingText;
  const char* invalidText;
};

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

bool SetPath(std::string& field, const std::string& value) {
  if (value.empty() || value.size() > kMaxPathLength) return false;
  field = value;
  return true;
}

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
  const QString absolute = QFileInfo(QString::fromLocal8Bit(value)).absoluteFilePath();
  const std::string path = absolute.toLocal8Bit().toStdString();
  QFile file(absolute);
  if (value.empty() || path.size() > kMaxPathLength || QFileInfo(absolute).isDir() ||
      !file.open(QIODevice::ReadOnly)) {
    ShowArgumentError("Can't open specified config file for reading.");
    p.RequestQuit(1);
    return true;  // the error is this switch's own, not the row's
  }
  file.close();
  p.options.optionsFilePath = path;
  LoadOptionsFile(path, p.options);
  p.options.optionsFileRead = true;
  return true;
}

const SwitchRow kSwitches[] = {
    {"help|?|h", false,
     [](Parser& p, const std::string&) {
       platform::ShowMessageBox(platform::MessageKind::Information, "QRD error", UsageText());
       p.RequestQuit(1);
       return true;
     },
     nullptr, nullptr},
    {"geometry", true,
     [](Parser& p, const std::string& v) { return ParseGeometry(v, &p.options.geometry); },
     "No geometry given", "Invalid geometry specified"},
    {"username", true,
     [](Parser& p, const std::string& v) {
       if (!SetText(p.options.userName, v, kMaxUserNameLength)) return false;
       p.options.userGiven = true;
       return true;
     },
     "No username given", "Invalid username specified"},
    {"password", true,
     [](Parser& p, const std::string& v) {
       return SetText(p.options.password, v, kMaxPasswordLength);
     },
     "No password specified", "Invalid password specified"},
    {"sessionmode", true,
     [](Parser& p, const std::string& v) {
       if (v == "NEWSESSION")
         p.options.sessionMode = 1;
       else if (v == "ROAMSESSION")
         p.options.sessionMode = 3;
       else
         return false;
       return true;
     },
     "No sessionmode given", "Invalid sessionmode specified use NEWSESSION or ROAMSESSION"},
    {"terminaltype", true,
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
    {"loginhost", true,
     [](Parser& p, const std::string& v) {
       if (v.empty() || v.size() > kMaxClusterEntry) return false;
       p.clusters.AddItem(v);
       return true;
     },
     "No loginhost given", "Invalid loginhost specified"},
    {"language", true,
     [](Parser& p, const std::string& v) {
       const auto n = ReadDecimal(v);
       if (!n || *n < 0 || *n > 0xFFFF) return false;
       p.options.language = static_cast<uint16_t>(*n);
       return true;
     },
     "No language id given", "Invalid language id specified"},
    // The usage text has always called it renderhost.
    {"renderdisplay|renderhost", true,
     [](Parser& p, const std::string& v) {
       std::string host;
       int port = 0;
       if (!SplitHostDisplay(v, &host, &port) || host.empty()) return false;
       p.options.renderDisplay = v;
       return true;
     },
     "Invalid render/qrd host specified", "Invalid render/qrd host specified"},
    {"nokerberos", false, [](Parser& p, const std::string&) { return p.options.noKerberos = true; },
     nullptr, nullptr},
    {"nosso", false, [](Parser& p, const std::string&) { return p.options.noSso = true; }, nullptr,
     nullptr},
    {"nossoask", false, [](Parser& p, const std::string&) { return p.options.noSsoAsk = true; },
     nullptr, nullptr},
    {"listen", false, [](Parser& p, const std::string&) { return p.options.listen = true; },
     nullptr, nullptr},
    {"restricted", false, [](Parser& p, const std::string&) { return p.options.restricted = true; },
     nullptr, nullptr},
    {"viewonly", false, [](Parser& p, const std::string&) { return p.options.viewOnly = true; },
     nullptr, nullptr},
    {"fullscreen", false, [](Parser& p, const std::string&) { return p.options.fullScreen = true; },
     nullptr, nullptr},
    {"8bit", false, [](Parser& p, const std::string&) { return p.options.eightBit = true; },
     nullptr, nullptr},
    {"shared", false, [](Parser& p, const std::string&) { return p.options.shared = true; },
     nullptr, nullptr},
    {"swapmouse", false, [](Parser& p, const std::string&) { return p.options.swapMouse = true; },
     nullptr, nullptr},
    {"belldeiconify", false,
     [](Parser& p, const std::string&) { return p.options.bellDeiconify = true; }, nullptr,
     nullptr},
    {"emulate3", false, [](Parser& p, const std::string&) { return p.options.emulate3 = true; },
     nullptr, nullptr},
    {"disableclipboard", false,
     [](Parser& p, const std::string&) { return p.options.disableClipboard = true; }, nullptr,
     nullptr},
    {"noshared", false,
     [](Parser& p, const std::string&) {
       p.options.shared = false;
       return true;
     },
     nullptr, nullptr},
    {"noemulate3", false,
     [](Parser& p, const std::string&) {
       p.options.emulate3 = false;
       return true;
     },
     nullptr, nullptr},
    {"nocursor", false,
     [](Parser& p, const std::string&) {
       p.options.localCursor = 0;
       return true;
     },
     nullptr, nullptr},
    {"dotcursor", false,
     [](Parser& p, const std::string&) {
       p.options.localCursor = 1;
       return true;
     },
     nullptr, nullptr},
    {"normalcursor", false,
     [](Parser& p, const std::string&) {
       p.options.localCursor = 2;
       return true;
     },
     nullptr, nullptr},
    {"nocursorshape", false,
     [](Parser& p, const std::string&) {
       p.options.cursorShape = false;
       return true;
     },
     nullptr, nullptr},
    {"noremotecursor", false,
     [](Parser& p, const std::string&) {
       p.options.cursorShape = true;
       p.options.noRemoteCursor = true;
       return true;
     },
     nullptr, nullptr},
    {"scale", true,
     [](Parser& p, const std::string& v) {
       // "a/b", or a single number meaning a/1; whatever follows the numbers is ignored.
       size_t end = 0;
       const auto num = ReadDecimal(v, &end);
       if (!num) return false;
       std::optional<int32_t> den;
       if (end < v.size() && v[end] == '/') den = ReadDecimal(v.substr(end + 1));
       p.options.scaleNum = *num;
       p.options.scaleDen = den.value_or(1);
       return true;
     },
     "No scaling factor specified", "Invalid scaling specified"},
    {"emulate3timeout", true,
     [](Parser& p, const std::string& v) { return SetNumber(p.options.emulate3Timeout, v); },
     "No timeout specified", "Invalid timeout specified"},
    {"emulate3fuzz", true,
     [](Parser& p, const std::string& v) { return SetNumber(p.options.emulate3Fuzz, v); },
     "No fuzz specified", "Invalid fuzz specified"},
    {"delay", true, [](Parser& p, const std::string& v) { return SetNumber(p.options.delay, v); },
     "No delay specified", "Invalid delay specified"},
    {"loglevel", true,
     [](Parser& p, const std::string& v) { return SetNumber(p.options.logLevel, v); },
     "No loglevel specified", "Invalid loglevel specified"},
    {"console", false, [](Parser& p, const std::string&) { return p.options.console = true; },
     nullptr, nullptr},
    {"logfile", true,
     [](Parser& p, const std::string& v) {
       if (!SetPath(p.options.logFileName, v)) return false;
       p.options.logToFile = true;
       return true;
     },
     "No logfile specified", "Invalid logfile specified"},
    {"config", true, LoadConfig, "No config file specified", nullptr},
    {"encoding", true, SetEncoding, "No encoding specified", "Invalid encoding specified"},
    {"compresslevel", true,
     [](Parser& p, const std::string& v) {
       p.options.useCompressLevel = true;
       return SetNumber(p.options.compressLevel, v);
     },
     "No compression level specified", "Invalid compression level specified"},
    {"quality", true,
     [](Parser& p, const std::string& v) {
       p.options.useQuality = true;
       return SetNumber(p.options.qualityLevel, v);
     },
     "No image quality level specified", "Invalid image quality level specified"},
    {"register", false,
     [](Parser& p, const std::string&) {
       RegisterFileType();
       p.RequestQuit(0);
       return true;
     },
     nullptr, nullptr},
    {"snapshot", true,
     [](Parser& p, const std::string& v) { return SetPath(p.options.snapshotFile, v); },
     "No snapshot file specified", "Invalid snapshot file specified"},
    {"updates", true,
     [](Parser& p, const std::string& v) {
       const auto n = ReadDecimal(v);
       if (!n || *n < 0) return false;
       p.options.updateLimit = *n;
       return true;
     },
     "No update count specified", "Invalid update count specified"},
};

const SwitchRow* Find(const std::string& name) {
  for (const SwitchRow& row : kSwitches) {
    for (const char* n = row.names; *n;) {
      const char* bar = std::strchr(n, '|');
      const size_t length = bar ? static_cast<size_t>(bar - n) : std::strlen(n);
      if (EqualsIgnoringCase(name, std::string(n, length).c_str())) return &row;
      n += length + (bar ? 1 : 0);
    }
  }
  return nullptr;
}

const SwitchRow* SwitchOf(const std::string& argument) {
  if (argument.empty() || (argument[0] != '-' && argument[0] != '/')) return nullptr;
  return Find(argument.substr(1));
}

}  // namespace

std::vector<std::string> SplitCommandLine(const std::string& text) {
  std::vector<std::string> arguments;
  std::string current;
  bool inQuote = false;
  bool quoted = false;  // the current argument was written in quotes
  bool closed = false;  // a closing quote ended it; what follows up to the next blank is dropped
  const auto finish = [&] {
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

CommandLineResult ParseArguments(const std::vector<std::string>& arguments, QRDOptions& options) {
  MRU clusters(kClusterListKey, kClusterListEntries);
  if (clusters.NumItems() == 0) {
    if (auto host = ReadRegistryText("Software\\Halvora", "loginhost", kMaxLoginHostValue))
      clusters.AddItem(*host);
  }
  Parser parser{options, clusters, {}};

  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    const SwitchRow* row = SwitchOf(argument);
    if (!row) {
      options.messageFile = CutToBytes(argument, kMaxMessageFileLength);
      options.messageFileGiven = true;
      continue;
    }
    if (!row->takesValue) {
      row->action(parser, std::string());
      continue;
    }
    if (i + 1 >= arguments.size()) {
      ShowArgumentError(row->missingText);
      continue;
    }
    const std::string& value = arguments[++i];
    if (!row->action(parser, value) && row->invalidText) ShowArgumentError(row->invalidText);
  }

  if (options.scaleNum != 1 || options.scaleDen != 1) options.scaling = true;
  if (options.scaling) NormaliseScale(options);

  if (clusters.NumItems() == 0) clusters.AddItem("hvlogin");
  return parser.result;
}

CommandLineResult ParseCommandLine(const std::string& text, QRDOptions& options) {
  return ParseArguments(SplitCommandLine(text), options);
}

void NormaliseScale(QRDOptions& options) {
  if (options.scaleNum <= 0 || options.scaleDen <= 0) {
    platform::ShowMessageBox(platform::MessageKind::Warning, kArgumentError,
                             "Invalid scale factor - resetting to normal scale");
    options.scaleNum = options.scaleDen = 1;
    options.scaling = false;
  }
  const int32_t divisor = std::gcd(options.scaleNum, options.scaleDen);
  options.scaleNum /= divisor;
  options.scaleDen /= divisor;
  // 3/3 is no scaling at all; the window then takes its unscaled paths.
  if (options.scaleNum == 1 && options.scaleDen == 1) options.scaling = false;
}

std::string UsageText() {
  return std::string("") +
         "\n\rUsage:\n\r  halvora.exe [/username]<username> [/password]<password>       [/nosso] "
         "[/nossoask] [/nokerberos]      [/sessionmode]<mode> [/terminaltype]<type> "
         "[/loginhost]<hostname>\n\r      [/renderhost] [/geometry] [/8bit] [/shared] [/noshared] "
         "[/swapmouse] \n\r      [/belldeiconify] [/listen] [/fullscreen] [/viewonly] \n\r      "
         "[/emulate3] [/scale a/b] [/config configfile] \n\r      [/encoding encname] "
         "[/compresslevel n] [/quality n] \n\r      [/nocursorshape] [/noremotecursor] "
         "[/language langid] hvmessage\n\rFor full details see documentation.";
}

std::string RedactCommandLine(const std::string& text) {
  const std::vector<std::string> arguments = SplitCommandLine(text);
  const SwitchRow* const password = Find("password");
  std::string out;
  bool secretNext = false;
  for (size_t i = 0; i < arguments.size(); ++i) {
    std::string argument = arguments[i];
    if (secretNext) {
      argument = "********";
      secretNext = false;
    } else if (const SwitchRow* row = SwitchOf(argument); row && row->takesValue) {
      secretNext = row == password;
      if (!secretNext && i + 1 < arguments.size()) {
        // A value is never a switch, even when it looks like one.
        out += (out.empty() ? "" : " ") + argument;
        argument = arguments[++i];
      }
    }
    if (!out.empty()) out += ' ';
    const bool quote = argument.empty() || argument.find(' ') != std::string::npos;
    out += quote ? '"' + argument + '"' : argument;
  }
  return out;
}
