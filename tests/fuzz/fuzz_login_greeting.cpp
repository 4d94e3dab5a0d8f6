// libFuzzer harness: the greeting parser of the login client and the mechanism-name lookup
// on what it finds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "login/greeting.h"
#include "login/login_errors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  hvcb::Greeting greeting;
  const std::optional<hvcb::GreetingFault> fault = hvcb::ParseGreeting(line, &greeting);
  if (fault) {
    if (fault->error != hvcb::kReplyError && fault->error != hvcb::kNoMechanisms) std::abort();
    return 0;
  }
  if (greeting.mechanisms.empty() || greeting.host.empty()) std::abort();
  (void)hvcb::NamesMechanism(greeting.mechanisms, "PLAIN");
  (void)hvcb::NamesMechanism(greeting.mechanisms, "GSSAPI");
  return 0;
}
