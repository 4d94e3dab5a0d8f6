#pragma once

#include <string>

// Settings of the secure transport kept in the registry store under "Software\\Halvora".
inline constexpr char kLoginSettingsKey[] = "Software\\Halvora";
// A path naming the operator's certificate file, for installs whose program folder cannot hold
// one (packaged installs).
inline constexpr char kExtraCertificatesValue[] = "extracerts";
// "1" lets the login client send a password in clear text to a server that cannot do TLS.
inline constexpr char kAllowClearTextValue[] = "allowcleartextpasswords";

// The operator's certificate file: the registry setting when it names a file, otherwise
// "extracerts.pem" in the program's folder.
std::string OperatorCertificateFile();
// Off unless the registry setting is exactly "1".
bool ClearTextPasswordsAllowed();
