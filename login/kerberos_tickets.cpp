#include "login/kerberos_tickets.h"

#include "login/login_errors.h"
#include "login/login_trace.h"

namespace hvcb {
namespace {

class NoKerberos : public TicketSource {
 public:
  bool ImportLogonTickets(std::string*, std::string*) override {
    LOGIN_TRACE_DEBUG(1, "no logon tickets: Kerberos support is not built in");
    return false;
  }
  int GetTicketsWithPassword(const std::string&, const std::string& password,
                             std::string*) override {
    if (password.empty()) return kPasswordIncorrect;
    LOGIN_TRACE_ERROR("no tickets: Kerberos support is not built in");
    return kKerberosError;
  }
};

}  // namespace

TicketSource& DefaultTicketSource() {
  static NoKerberos source;
  return source;
}

}  // namespace hvcb
