/*
 * Reads and writes text values in the platform registry; each failure is logged at level 0 and
 * reaches the caller only as an empty optional or false.
 */
#include "core/registry_text.h"

#include "core/log.h"
#include "platform/registry.h"

std::optional<std::string> ReadRegistryText(const std::string& key, const std::string& name,
                                            size_t maxLength) {
  const std::optional<std::string> value = platform::Registry::ReadString(key, name);
  if (!value) {
    // A value the store does not return is logged as nonexistent.
    viewerLog.WriteLine(0, "could not read key value \\\\%s\\%s\\%s: %s\n", "HKEY_CURRENT_USER",
                        key.c_str(), name.c_str(), "The value does not exist");
    return std::nullopt;
  }
  const char* problem = nullptr;
  // An empty value and one longer than maxLength both count as missing; the log words name which.
  if (value->empty())
    problem = "The value is empty";
  else if (value->size() > maxLength)
    problem = "More data is available";
  if (problem) {
    viewerLog.WriteLine(0, "error reading value %s: %s\n", name.c_str(), problem);
    return std::nullopt;
  }
  return value;
}

bool WriteRegistryText(const std::string& key, const std::string& name, const std::string& value) {
  if (platform::Registry::WriteString(key, name, value)) return true;
  viewerLog.WriteLine(0, "could not set key value \\\\%s\\%s\\%s: %s\n", "HKEY_CURRENT_USER",
                      key.c_str(), name.c_str(), "The store could not be written");
  return false;
}
