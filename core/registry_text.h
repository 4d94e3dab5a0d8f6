#pragma once

#include <cstddef>
#include <optional>
#include <string>

// Text values under the current user's "Software\\Halvora" keys. A value counts only when it
// is non-empty and fits the caller's buffer (maxLength characters, terminator not counted);
// anything else is treated as missing and logged, so junk written by hand or by older
// versions never reaches the dialogs.
std::optional<std::string> ReadRegistryText(const std::string& key, const std::string& name,
                                            size_t maxLength);
bool WriteRegistryText(const std::string& key, const std::string& name, const std::string& value);
