#pragma once

#include <optional>
#include <string>

namespace hvcb {

// What the login server's TLS flag says.
enum class TlsFlag { kAbsent, kRequired, kOptional, kDisabled };

// The greeting: "220 <host> HVLOGIN {<mechanisms>}" and optionally " {<TLS flag>}".
struct Greeting {
  std::string host;
  std::string mechanisms;
  TlsFlag tls = TlsFlag::kAbsent;
  std::string tlsFlagText;  // as the server wrote it, when present
};

// Why a greeting was refused: the error code and the trace text.
struct GreetingFault {
  int error;
  const char* trace;
};

// Parses a greeting line (without CR LF). On success fills *greeting and returns no fault.
std::optional<GreetingFault> ParseGreeting(const std::string& line, Greeting* greeting);

// Whether a blank-separated mechanism list names this mechanism (whole names only).
bool NamesMechanism(const std::string& mechanisms, const std::string& name);

}  // namespace hvcb
