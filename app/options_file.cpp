#include "app/options_file.h"

#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "core/bounded_file.h"

namespace {

// Options files are a few hundred bytes; a larger file is refused after reading this much, so
// that a wrong file (a disk image, a device) cannot make the viewer allocate without bound.
constexpr size_t kMaxFileBytes = 1 << 20;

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

// A text file has no control characters but tabs and line ends; a file with others (an
// image, an archive, a file in UTF-16) is no options file.
bool IsText(const std::string& text) {
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t' && c != '\n' && c != '\r') || u == 0x7F) return false;
  }
  return true;
}

Section ParseSection(const std::string& text, const std::string& wanted) {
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

// The key's decimal value; numbers beyond 64 bits come back as the nearest 64-bit number,
// which no key's range holds.
std::optional<int64_t> Number(const Section& section, const char* key) {
  const auto it = section.find(key);
  if (it == section.end()) return std::nullopt;
  const std::string& v = it->second;
  const size_t digits = (!v.empty() && (v[0] == '-' || v[0] == '+')) ? 1 : 0;
  if (digits >= v.size() || v[digits] < '0' || v[digits] > '9') return std::nullopt;
  return std::strtoll(v.c_str(), nullptr, 10);
}

void LoadFlag(const Section& s, const char* key, bool& field) {
  if (const auto n = Number(s, key)) field = *n != 0;
}

// The values an options file may hold for each numeric key; the flags take any number.
struct NumberKey {
  const char* key;
  int32_t QRDOptions::*field;
  int32_t lowest;
  int32_t highest;
};

const NumberKey kNumberKeys[] = {
    {"preferred_encoding", &QRDOptions::preferredEncoding, 0, kEncodingSlots - 1},
    {"emulate3timeout", &QRDOptions::emulate3Timeout, 0, INT32_MAX},
    {"emulate3fuzz", &QRDOptions::emulate3Fuzz, 0, INT32_MAX},
    {"localcursor", &QRDOptions::localCursor, 0, 2},
    {"scale_den", &QRDOptions::scaleDen, 1, INT32_MAX},
    {"scale_num", &QRDOptions::scaleNum, 1, INT32_MAX},
    {"compresslevel", &QRDOptions::compressLevel, 0, 9},
    {"quality", &QRDOptions::qualityLevel, 0, 9},
};

// The value as the file wrote it, cut short for a message.
std::string Quoted(const std::string& value) {
  constexpr size_t kShown = 24;
  return value.size() <= kShown ? value : value.substr(0, kShown) + "...";
}

// Both ends, also for keys that take any 32-bit number above their lowest: "1 or more" would
// read wrong beside a value of 3000000000.
std::string RangeText(const NumberKey& k) {
  return std::to_string(k.lowest) + " to " + std::to_string(k.highest);
}

}  // namespace

std::optional<std::string> ReadOptionsText(const std::string& text, QRDOptions& options) {
  if (!IsText(text)) return "it is not a text file";
  const Section s = ParseSection(text, "options");
  QRDOptions read = options;
  for (int i = 0; i < kEncodingSlots; ++i)
    LoadFlag(s, ("use_encoding_" + std::to_string(i)).c_str(), read.useEncoding[i]);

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
                {"showlossy", &QRDOptions::showLossy},
                {"cursorshape", &QRDOptions::cursorShape},
                {"noremotecursor", &QRDOptions::noRemoteCursor}};
  for (const auto& f : kFlags) LoadFlag(s, f.key, read.*f.field);

  for (const NumberKey& k : kNumberKeys) {
    const auto n = Number(s, k.key);
    if (!n) continue;
    if (*n < k.lowest || *n > k.highest)
      return std::string(k.key) + " is " + Quoted(s.at(k.key)) + ", not " + RangeText(k);
    read.*k.field = static_cast<int32_t>(*n);
  }
  if (Number(s, "compresslevel")) read.useCompressLevel = true;
  if (Number(s, "quality")) read.useQuality = true;
  options = read;
  return std::nullopt;
}

std::optional<std::string> LoadOptionsFile(const std::string& path, QRDOptions& options) {
  std::string text;
  switch (ReadBoundedFile(path, kMaxFileBytes, &text)) {
    case BoundedRead::CannotRead:
      return "it cannot be read";
    case BoundedRead::TooLarge:
      return "it is larger than 1 MB";
    case BoundedRead::Read:
      break;
  }
  return ReadOptionsText(text, options);
}
