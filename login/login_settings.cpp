/*
 * Reads the settings of the secure transport from the registry store, with a file in the running
 * program's folder as the fallback for the operator's certificates.
 */
#include "login/login_settings.h"

#include <unistd.h>

#include <climits>
#include <optional>

#include "platform/registry.h"

namespace {

std::string ProgramDirectory() {
  char path[PATH_MAX];
  // readlink writes no terminating zero, so the returned length bounds the string;
  // "/opt/x/bin/viewer" yields "/opt/x/bin", and failure yields ".".
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  const std::string program(path, static_cast<size_t>(n));
  const size_t slash = program.rfind('/');
  return slash == std::string::npos ? "." : program.substr(0, slash);
}

}  // namespace

std::string OperatorCertificateFile() {
  const std::optional<std::string> configured =
      platform::Registry::ReadString(kLoginSettingsKey, kExtraCertificatesValue);
  // A value that is present but empty counts as unset.
  if (configured && !configured->empty()) return *configured;
  return ProgramDirectory() + "/extracerts.pem";
}

bool ClearTextPasswordsAllowed() {
  // A missing value reads as "" and so counts as off, as does "true" or "yes".
  return platform::Registry::ReadString(kLoginSettingsKey, kAllowClearTextValue).value_or("") ==
         "1";
}
