/*
 * Small queries about this machine and process: physical memory from sysconf, a steady_clock
 * counter in nanoseconds, the host name, the processor model from /proc/cpuinfo, a numeric
 * language identifier from Qt's system locale, and errno with its text.
 */
#include "platform/system_info.h"

#include <unistd.h>

#include <QLocale>
#include <QSysInfo>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>

namespace platform {

uint64_t PhysicalMemoryBytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGE_SIZE);
  // Either sysconf failing, which returns -1, gives all ones.
  if (pages <= 0 || pageSize <= 0) return UINT64_MAX;
  // Example: 4,194,304 pages of 4096 bytes give 17,179,869,184 bytes.
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
}

int64_t HighResolutionCounter() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Matches the nanosecond counter. NowMs then turns 2,500,000 ticks into 2,500,000 × 1000 / 1e9 =
// 2.5 ms.
int64_t HighResolutionFrequency() { return 1'000'000'000; }

double NowMs() {
  return static_cast<double>(HighResolutionCounter()) * 1000.0 /
         static_cast<double>(HighResolutionFrequency());
}

std::string HostName() {
  char name[256] = {};
  // The zeroed array and the size minus one keep the last byte as a terminator even when the name
  // is truncated.
  if (::gethostname(name, sizeof name - 1) != 0) return "localhost";
  return name;
}

std::string ProcessorModel() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  // x86 names its model; ARM kernels give the implementer and part numbers instead.
  std::string implementer, part;
  while (std::getline(cpuinfo, line)) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key = line.substr(0, colon);
    // Trailing blanks are removed from the key, so "model name\t: X" gives the key "model name".
    key.erase(key.find_last_not_of(" \t") + 1);
    std::string value = line.substr(colon + 1);
    // A value of only blanks becomes empty, because erase(0, npos) clears it.
    value.erase(0, value.find_first_not_of(" \t"));
    // The first non-empty model name returns at once. The ARM fields repeat per core, so only
    // their first occurrence is kept.
    if (key == "model name" && !value.empty()) return value;
    if (key == "CPU implementer" && implementer.empty()) implementer = value;
    if (key == "CPU part" && part.empty()) part = value;
  }
  const std::string architecture = QSysInfo::currentCpuArchitecture().toStdString();
  // When one field is missing, the two spaces remain next to each other, as in architecture, two
  // spaces, part.
  if (!implementer.empty() || !part.empty()) return architecture + " " + implementer + " " + part;
  return architecture;
}

uint16_t UserLanguageId() {
  // The numeric identifiers of the language resources: primary language in the low ten
  // bits, sub-language above. Only the languages the client ships texts for need a
  // sub-language; everything else maps to its primary identifier.
  struct Entry {
    QLocale::Language language;
    QLocale::Territory territory;
    uint16_t id;
  };
  static const Entry table[] = {
      {QLocale::English, QLocale::UnitedStates, 0x0409},
      {QLocale::English, QLocale::UnitedKingdom, 0x0809},
      {QLocale::German, QLocale::Germany, 0x0407},
      {QLocale::French, QLocale::France, 0x040C},
      {QLocale::Dutch, QLocale::Netherlands, 0x0413},
      {QLocale::Swedish, QLocale::Sweden, 0x041D},
      {QLocale::Danish, QLocale::Denmark, 0x0406},
      {QLocale::NorwegianBokmal, QLocale::Norway, 0x0414},
      {QLocale::Italian, QLocale::Italy, 0x0410},
      {QLocale::Spanish, QLocale::Spain, 0x0C0A},
      {QLocale::Japanese, QLocale::Japan, 0x0411},
  };
  const QLocale locale = QLocale::system();
  for (const auto& e : table)
    if (e.language == locale.language() && e.territory == locale.territory()) return e.id;
  // If no exact language and territory pair matched, the first entry of the same language gives
  // its low ten bits. Example: Spanish outside Spain gives 0x0C0A & 0x3FF = 0x00A.
  for (const auto& e : table)
    if (e.language == locale.language()) return static_cast<uint16_t>(e.id & 0x3FF);
  return 0x0409;
}

// errno is per thread, so this is the calling thread's last error.
int LastErrorCode() { return errno; }

std::string ErrorText(int code) { return std::strerror(code); }

}  // namespace platform
