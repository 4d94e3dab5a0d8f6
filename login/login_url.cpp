#include "login/login_url.h"

#include <algorithm>
#include <cctype>

namespace hvcb {
namespace {

constexpr char kPrefix[] = "hvlogin://";
constexpr size_t kMaxUrl = 1027;

// The address without its prefix, cut to the length the login host ever took.
std::string WithoutPrefix(const std::string& url) {
  std::string text = url.substr(0, kMaxUrl);
  if (const size_t at = text.find(kPrefix); at != std::string::npos)
    text.erase(0, at + sizeof kPrefix - 1);
  return text;
}

bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

}  // namespace

std::string LoginHostFromUrl(const std::string& url) {
  std::string text = WithoutPrefix(url);
  text = text.substr(0, text.find(':'));
  const auto begin = std::find_if_not(text.begin(), text.end(), IsBlank);
  return std::string(begin, std::find_if(begin, text.end(), IsBlank));
}

int LoginPortFromUrl(const std::string& url) {
  const std::string text = WithoutPrefix(url);
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return kDefaultLoginPort;
  size_t i = colon + 1;
  while (i < text.size() && IsBlank(text[i])) ++i;
  if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i])))
    return kDefaultLoginPort;
  // Saturates far above any port, so that a long number stays invalid instead of wrapping
  // round to a valid one.
  int port = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
    port = std::min(port * 10 + (text[i] - '0'), 10000000);
  return port;
}

std::string UpperCaseRealm(const std::string& name) {
  std::string out = name;
  const size_t at = out.find('@');
  if (at == std::string::npos) return out;
  std::transform(out.begin() + static_cast<std::ptrdiff_t>(at) + 1, out.end(),
                 out.begin() + static_cast<std::ptrdiff_t>(at) + 1,
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return out;
}

}  // namespace hvcb
