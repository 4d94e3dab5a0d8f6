#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// The per-user settings store, keyed like a registry ("Software\\Halvora" and its keys), kept with
// QSettings in an INI file in the user's configuration folder. HALVORA_CONFIG_DIR redirects
// the file (tests point it at a temporary folder). Key paths keep their backslashes.
class Registry {
 public:
  static std::optional<std::string> ReadString(const std::string& key, const std::string& name);
  static bool WriteString(const std::string& key, const std::string& name,
                          const std::string& value);
  static std::optional<uint32_t> ReadDword(const std::string& key, const std::string& name);
  static bool WriteDword(const std::string& key, const std::string& name, uint32_t value);
  static bool DeleteValue(const std::string& key, const std::string& name);
  static std::vector<std::string> ValueNames(const std::string& key);
  static bool DeleteKey(const std::string& key);
  // The file the store lives in.
  static std::string StorePath();
};

}  // namespace platform
