#include "app/options_file.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>

namespace {

// Options files are a few hundred bytes; reading stops here so that a wrong file (a disk
// image, a device) cannot make the viewer allocate without bound.
constexpr std::streamsize kMaxFileBytes = 1 << 20;

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string Trim(const std::string& s) {
  const size_t begin = s.find_first_not_of(" \t\r");
  if (begin == std::string::npos) return {};
  const size_t end = s.find_last_not_of(" \t\r");
  return s.substr(begin, end - begin + 1);
}

// Section and key names compare without regard to case; the first occurrence of a key wins.
using Section = std::map<std::string, std::string>;

std::optional<Section> ReadSection(const std::string& path, const std::string& wanted) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(static_cast<size_t>(kMaxFileBytes), '\0');
  in.read(text.data(), kMaxFileBytes);
  if (in.bad()) return std::nullopt;
  text.resize(static_cast<size_t>(in.gcount()));

  Section section;
  bool inWanted = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = Trim(text.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      const size_t close = line.find(']');
      inWanted = close != std::string::npos && Lower(Trim(line.substr(1, close - 1))) == wanted;
      continue;
    }
    if (!inWanted) continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    section.emplace(Lower(Trim(line.substr(0, eq))), Trim(line.substr(eq + 1)));
  }
  return section;
}

std::optional<int32_t> Number(const Section& section, const char* key) {
  const auto it = section.find(key);
  if (it == section.end()) return std::nullopt;
  const std::string& v = it->second;
  const size_t digits = (!v.empty() && (v[0] == '-' || v[0] == '+')) ? 1 : 0;
  if (digits >= v.size() || v[digits] < '0' || v[digits] > '9') return std::nullopt;
  errno = 0;
  const long long n = std::strtoll(v.c_str(), nullptr, 10);
  if (errno == ERANGE || n < INT32_MIN || n > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(n);
}

void LoadFlag(const Section& s, const char* key, bool& field) {
  if (const auto n = Number(s, key)) field = *n != 0;
}

void LoadNumber(const Section& s, const char* key, int32_t& field) {
  if (const auto n = Number(s, key)) field = *n;
}

}  // namespace

bool LoadOptionsFile(const std::string& path, QRDOptions& options) {
  const std::optional<Section> s = ReadSection(path, "options");
  if (!s) return false;

  for (int i = 0; i < kEncodingSlots; ++i)
    LoadFlag(*s, ("use_encoding_" + std::to_string(i)).c_str(), options.useEncoding[i]);
  LoadNumber(*s, "preferred_encoding", options.preferredEncoding);

  const struct {
    const char* key;
    bool QRDOptions::*field;
  } kFlags[] = {{"restricted", &QRDOptions::restricted},
                {"viewonly", &QRDOptions::viewOnly},
                {"fullscreen", &QRDOptions::fullScreen},
                {"8bit", &QRDOptions::eightBit},
                {"shared", &QRDOptions::shared},
                {"swapmouse", &QRDOptions::swapMouse},
                {"belldeiconify", &QRDOptions::bellDeiconify},
                {"emulate3", &QRDOptions::emulate3},
                {"disableclipboard", &QRDOptions::disableClipboard},
                {"cursorshape", &QRDOptions::cursorShape},
                {"noremotecursor", &QRDOptions::noRemoteCursor}};
  for (const auto& f : kFlags) LoadFlag(*s, f.key, options.*f.field);

  const struct {
    const char* key;
    int32_t QRDOptions::*field;
  } kNumbers[] = {{"emulate3timeout", &QRDOptions::emulate3Timeout},
                  {"emulate3fuzz", &QRDOptions::emulate3Fuzz},
                  {"localcursor", &QRDOptions::localCursor},
                  {"scale_den", &QRDOptions::scaleDen},
                  {"scale_num", &QRDOptions::scaleNum}};
  for (const auto& n : kNumbers) LoadNumber(*s, n.key, options.*n.field);

  if (const auto level = Number(*s, "compresslevel")) {
    options.compressLevel = *level;
    options.useCompressLevel = true;
  }
  if (const auto level = Number(*s, "quality")) {
    options.qualityLevel = *level;
    options.useQuality = true;
  }
  return true;
}
