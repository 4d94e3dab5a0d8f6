#include "core/strings.h"

#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>

#include "core/log.h"

namespace {

// A language file larger than this is no language file.
constexpr long kMaxLanguageFileBytes = 1 << 20;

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

bool ReadFile(const std::string& path, std::string* content) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  char buffer[4096];
  size_t n;
  errno = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
    content->append(buffer, n);
    if (content->size() > static_cast<size_t>(kMaxLanguageFileBytes)) {
      std::fclose(f);
      errno = EFBIG;
      return false;
    }
  }
  // The reason of a failed read (a folder opens, but does not read) outlives the close.
  const int code = std::ferror(f) ? (errno ? errno : EIO) : 0;
  std::fclose(f);
  errno = code;
  return code == 0;
}

// "number=text" with a decimal number of at most six digits.
bool ParseLine(const std::string& line, int* id, std::string* text) {
  const size_t eq = line.find('=');
  if (eq == std::string::npos || eq == 0 || eq > 6) return false;
  int n = 0;
  for (size_t i = 0; i < eq; ++i) {
    if (line[i] < '0' || line[i] > '9') return false;
    n = n * 10 + (line[i] - '0');
  }
  *id = n;
  *text = Unescape(line.substr(eq + 1));
  return true;
}

}  // namespace

std::vector<std::string> PrintfConversions(const std::string& format) {
  std::vector<std::string> conversions;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    if (i + 1 < format.size() && format[i + 1] == '%') {
      ++i;
      continue;
    }
    // What decides the arguments: an argument position, star widths and precisions, the
    // length modifier and the conversion. Flags and fixed widths only change the layout.
    std::string position, taken;
    size_t j = i + 1;
    size_t digits = j;
    while (digits < format.size() && format[digits] >= '0' && format[digits] <= '9') ++digits;
    if (digits > j && digits < format.size() && format[digits] == '$') {
      position = format.substr(j, digits + 1 - j);
      j = digits + 1;
    }
    while (j < format.size() && std::string("-+ #0'").find(format[j]) != std::string::npos) ++j;
    const auto width = [&] {
      if (j < format.size() && format[j] == '*') {
        taken += '*';
        ++j;
      }
      while (j < format.size() && format[j] >= '0' && format[j] <= '9') ++j;
    };
    width();
    if (j < format.size() && format[j] == '.') {
      ++j;
      width();
    }
    while (j < format.size() && std::string("hlLqjzt").find(format[j]) != std::string::npos)
      taken += format[j++];
    if (j < format.size())
      taken += format[j];
    else
      taken += '!';  // a conversion cut off by the end of the text
    conversions.push_back(position + taken);
    i = j;
  }
  return conversions;
}

std::string LoadString(int id) {
  {
    std::lock_guard lock(languageMutex);
    if (auto it = language.find(id); it != language.end()) return it->second;
  }
  const auto& table = BuiltIn();
  auto it = table.find(id);
  return it == table.end() ? std::string() : it->second;
}

std::vector<int> BuiltInStringIds() {
  std::vector<int> ids;
  for (const auto& [id, text] : BuiltIn()) ids.push_back(id);
  return ids;
}

bool LoadLanguageFile(const std::string& path) {
  std::string content;
  if (!ReadFile(path, &content)) return false;
  std::map<int, std::string> loaded;
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    std::string line = content.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    int id = 0;
    std::string text;
    if (line.empty() || line[0] == '#' || !ParseLine(line, &id, &text)) continue;
    const auto english = BuiltIn().find(id);
    if (english == BuiltIn().end()) {
      viewerLog.WriteLine(0, "Language file %s: no built-in text %d - line ignored\n", path.c_str(),
                          id);
      continue;
    }
    // The program formats some texts with its own arguments; a translation that asks for other
    // arguments would read what is not there.
    if (PrintfConversions(text) != PrintfConversions(english->second)) {
      viewerLog.WriteLine(0,
                          "Language file %s: text %d has other conversions than the built-in "
                          "text - using the built-in text\n",
                          path.c_str(), id);
      continue;
    }
    loaded[id] = std::move(text);
  }
  std::lock_guard lock(languageMutex);
  language = std::move(loaded);
  return true;
}

void UnloadLanguageFile() {
  std::lock_guard lock(languageMutex);
  language.clear();
}
