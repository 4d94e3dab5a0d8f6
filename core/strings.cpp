#include "core/strings.h"

#include <fstream>
#include <map>
#include <mutex>

namespace {

const std::map<int, std::string>& BuiltIn() {
  static const std::map<int, std::string> table = {
#include "resources/strings_en.inc"
  };
  return table;
}

// The loaded language replaces texts process-wide, like a resource library would.
std::mutex languageMutex;
std::map<int, std::string> language;

std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      const char c = s[++i];
      out += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

std::string LoadString(int id) {
  {
    std::lock_guard lock(languageMutex);
    if (auto it = language.find(id); it != language.end()) return it->second;
  }
  const auto& table = BuiltIn();
  auto it = table.find(id);
  return it == table.end() ? std::string() : it->second;
}

bool LoadLanguageFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) return false;
  std::map<int, std::string> loaded;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos || eq == 0 || eq > 6) continue;
    int id = 0;
    bool digits = true;
    for (size_t i = 0; i < eq; ++i) {
      if (line[i] < '0' || line[i] > '9')
        digits = false;
      else
        id = id * 10 + (line[i] - '0');
    }
    if (digits) loaded[id] = Unescape(line.substr(eq + 1));
  }
  std::lock_guard lock(languageMutex);
  language = std::move(loaded);
  return true;
}

void UnloadLanguageFile() {
  std::lock_guard lock(languageMutex);
  language.clear();
}
