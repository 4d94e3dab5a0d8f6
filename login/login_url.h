#pragma once

#include <string>

namespace hvcb {

inline constexpr int kDefaultLoginPort = 6666;

// A cluster address is a host name, optionally followed by a colon and a port number,
// optionally preceded by "hvlogin://".
// The host: the first blank-free word before the first colon, after the prefix if any.
std::string LoginHostFromUrl(const std::string& url);
// The decimal number after the first colon; 6666 when there is no colon or no number.
int LoginPortFromUrl(const std::string& url);
// The name with every character after the first at sign in upper case, so that the realm of
// "user@realm" is spelled as Kerberos realms are.
std::string UpperCaseRealm(const std::string& name);

}  // namespace hvcb
