#pragma once

#include <memory>
#include <string>

namespace hvcb {

// A credential cache of the MIT "MEMORY:" type, private to this process, holding the tickets
// of one login. It is destroyed with this object, so the tickets never outlive the login and
// never reach a cache that other programs of the user read.
class PrivateTicketCache {
 public:
  // Takes over the cache of this full name ("MEMORY:...").
  explicit PrivateTicketCache(std::string name) : name_(std::move(name)) {}
  ~PrivateTicketCache();
  PrivateTicketCache(const PrivateTicketCache&) = delete;
  PrivateTicketCache& operator=(const PrivateTicketCache&) = delete;
  const std::string& Name() const { return name_; }

 private:
  std::string name_;
};

// What a password request got.
struct PasswordTickets {
  std::string realm;
  // Where the tickets are; null when the source keeps them elsewhere (then GSSAPI looks in
  // the default cache).
  std::unique_ptr<PrivateTicketCache> cache;
};

// Where the Kerberos tickets for GSSAPI come from.
class TicketSource {
 public:
  virtual ~TicketSource() = default;
  // Single sign-on: finds the desktop logon's initial ticket-granting ticket in the user's
  // default credential cache (what the logon manager, SSSD or kinit fills). On success, the
  // user part and the realm of its principal, and, when tickets is given, a private cache
  // holding a copy of that ticket alone for GSSAPI: GSSAPI adds the service tickets it gets to
  // the cache it is handed, and the user's cache is only read.
  virtual bool ImportLogonTickets(std::string* user, std::string* realm,
                                  std::unique_ptr<PrivateTicketCache>* tickets) = 0;
  // Asks the KDC for a ticket-granting ticket. 0 on success, otherwise a login error code:
  // 15 for a failure of the Kerberos layer (the login goes on with PLAIN), 17 to 20 for the
  // account errors. tickets->realm receives the realm used, also on failure once known.
  virtual int GetTicketsWithPassword(const std::string& user, const std::string& password,
                                     PasswordTickets* tickets) = 0;
};

// MIT Kerberos with the process's configuration (KRB5_CONFIG, KRB5CCNAME).
TicketSource& DefaultTicketSource();

}  // namespace hvcb
