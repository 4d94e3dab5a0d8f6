#include "core/options.h"

#include "platform/system_info.h"

// Fills both host-name copies from the system, each cut to its limit, and the language.
QRDOptions::QRDOptions() {
  const std::string host = platform::HostName();
  localHostName = host.substr(0, kMaxHostNameLength);
  localHostNameShort = host.substr(0, 255);
  language = platform::UserLanguageId();
}
