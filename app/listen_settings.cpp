/*
 * Reads the listening-mode ports and the address choice from the registry store, keeping the
 * defaults for missing or unusable values.
 */
#include "app/listen_settings.h"

#include <optional>
#include <string>

#include "core/log.h"
#include "platform/registry.h"

namespace {

constexpr const char* kKey = "Software\\Halvora";

int Port(const char* name, int fallback) {
  const std::optional<std::string> text = platform::Registry::ReadString(kKey, name);
  if (!text) return fallback;
  try {
    size_t used = 0;
    // stoi throws when there is no number or it is outside int; used must reach the end, so
    // "5400x" is refused, and any refusal falls through to the log line.
    const int port = std::stoi(*text, &used);
    if (used == text->size() && port >= 0 && port <= 65535) return port;
  } catch (const std::exception&) {
  }
  viewerLog.WriteLine(1, "Ignoring the setting %s=%s: not a port number\n", name, text->c_str());
  return fallback;
}

}  // namespace

ListenSettings ReadListenSettings() {
  ListenSettings settings;
  settings.flasherPort = Port("flasherport", ListenSettings::kFlasherPort);
  settings.daemonPort = Port("daemonport", ListenSettings::kDaemonPort);
  // Only the exact text "loopback" narrows the listeners; a missing value counts as the empty
  // string.
  settings.loopbackOnly =
      platform::Registry::ReadString(kKey, "listenaddress").value_or("") == "loopback";
  return settings;
}
