#pragma once

#include <string>

namespace hvcb {

// Where the Kerberos tickets for GSSAPI come from. The SASL GSSAPI plug-in finds them in the
// default credential cache; the login client only asks for them to be put there.
class TicketSource {
 public:
  virtual ~TicketSource() = default;
  // Copies the desktop logon's initial tickets into the default cache. On success, the user
  // part and the realm of their principal.
  virtual bool ImportLogonTickets(std::string* user, std::string* realm) = 0;
  // Asks the KDC for a ticket-granting ticket and stores it in the default cache. 0 on success,
  // otherwise a login error code: 15 for a failure of the Kerberos layer (the login goes on
  // with PLAIN), 17 to 20 for the account errors. *realm receives the realm it used.
  virtual int GetTicketsWithPassword(const std::string& user, const std::string& password,
                                     std::string* realm) = 0;
};

// The source the login client uses unless given another. Kerberos is not built in yet: logon
// tickets are never found, and a password request fails in the Kerberos layer (error 15), so
// that a GSSAPI login goes on with PLAIN; an empty password is refused as incorrect (18).
TicketSource& DefaultTicketSource();

}  // namespace hvcb
