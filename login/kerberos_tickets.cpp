#include "login/kerberos_tickets.h"

#include <krb5.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>

#include "login/login_errors.h"
#include "login/login_trace.h"

namespace hvcb {
namespace {

constexpr size_t kMaxHostName = 1027;
constexpr krb5_deltat kTicketLifetime = 86400;

// The library's own text for a code, with the detail it recorded in the context.
std::string ErrorText(krb5_context context, krb5_error_code code) {
  const char* message = krb5_get_error_message(context, code);
  std::string text = message ? message : "";
  krb5_free_error_message(context, message);
  return text;
}

// Each MIT object of a routine is freed on every path, in reverse order of making, by these.
class Context {
 public:
  Context() : code_(krb5_init_context(&context_)) {}
  ~Context() {
    if (code_ == 0) krb5_free_context(context_);
  }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  krb5_error_code Code() const { return code_; }
  operator krb5_context() const { return context_; }

 private:
  krb5_context context_ = nullptr;
  krb5_error_code code_;
};

class Cache {
 public:
  explicit Cache(krb5_context context) : context_(context) {}
  ~Cache() {
    if (cache_) krb5_cc_close(context_, cache_);
  }
  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;
  krb5_ccache* Out() { return &cache_; }
  operator krb5_ccache() const { return cache_; }
  // Destroys the cache and its contents instead of only closing it.
  void Destroy() {
    if (cache_) krb5_cc_destroy(context_, cache_);
    cache_ = nullptr;
  }

 private:
  krb5_context context_;
  krb5_ccache cache_ = nullptr;
};

class Principal {
 public:
  explicit Principal(krb5_context context) : context_(context) {}
  ~Principal() {
    krb5_free_unparsed_name(context_, text_);
    krb5_free_principal(context_, principal_);
  }
  Principal(const Principal&) = delete;
  Principal& operator=(const Principal&) = delete;
  krb5_principal* Out() { return &principal_; }
  operator krb5_principal() const { return principal_; }
  krb5_error_code Unparse() { return krb5_unparse_name(context_, principal_, &text_); }
  const char* Text() const { return text_; }

 private:
  krb5_context context_;
  krb5_principal principal_ = nullptr;
  char* text_ = nullptr;
};

// The contents of one credential, freed with the object (empty ones too).
class Credentials {
 public:
  explicit Credentials(krb5_context context) : context_(context) {}
  ~Credentials() { krb5_free_cred_contents(context_, &creds_); }
  Credentials(const Credentials&) = delete;
  Credentials& operator=(const Credentials&) = delete;
  krb5_creds* Get() { return &creds_; }

 private:
  krb5_context context_;
  krb5_creds creds_{};
};

bool IsTicketGrantingService(krb5_const_principal server) {
  return server && server->length == 2 && server->data[0].length == sizeof KRB5_TGS_NAME - 1 &&
         std::string_view(server->data[0].data, server->data[0].length) == KRB5_TGS_NAME;
}

// A ticket-granting ticket that the KDC issued from the user's own credentials (the initial
// flag; a ticket got through the ticket-granting service lacks it) and that still serves.
bool IsUsableInitialTgt(const krb5_creds& creds, krb5_timestamp now) {
  return (creds.ticket_flags & TKT_FLG_INITIAL) && IsTicketGrantingService(creds.server) &&
         static_cast<uint32_t>(creds.times.endtime) > static_cast<uint32_t>(now);
}

// The KDC's answers that end the login with their own message; every other failure of the
// Kerberos layer lets the login go on with PLAIN.
int LoginErrorFor(krb5_error_code code) {
  switch (code) {
    case KRB5KDC_ERR_C_PRINCIPAL_UNKNOWN:
      return kUnknownUser;
    case KRB5KDC_ERR_PREAUTH_FAILED:
      return kPasswordIncorrect;
    case KRB5KDC_ERR_KEY_EXP:
      return kPasswordExpired;
    case KRB5KDC_ERR_CLIENT_REVOKED:
      return kAccountRevoked;
    default:
      return kKerberosError;
  }
}

class MitKerberos : public TicketSource {
 public:
  bool ImportLogonTickets(std::string* user, std::string* realm,
                          std::unique_ptr<PrivateTicketCache>* tickets) override;
  int GetTicketsWithPassword(const std::string& user, const std::string& password,
                             PasswordTickets* tickets) override;

 private:
  // The realm that the Kerberos configuration gives this computer; empty on failure.
  static std::string HostRealm(krb5_context context);
  static bool StoreInPrivateCache(krb5_context context, krb5_principal client, krb5_creds* creds,
                                  std::unique_ptr<PrivateTicketCache>* cache);
};

// The desktop logon leaves its tickets in the user's default cache; it is looked at, never
// changed, so that a login does not disturb the other programs of the session. What a login
// needs of it is copied out.
bool MitKerberos::ImportLogonTickets(std::string* user, std::string* realm,
                                     std::unique_ptr<PrivateTicketCache>* tickets) {
  Context context;
  if (context.Code()) {
    LOGIN_TRACE_ERROR("init_context: %s", ErrorText(nullptr, context.Code()).c_str());
    return false;
  }
  Cache logon(context);
  const char* name = krb5_cc_default_name(context);
  if (const krb5_error_code code = krb5_cc_resolve(context, name ? name : "", logon.Out())) {
    LOGIN_TRACE_ERROR("cc_resolve: %s", ErrorText(context, code).c_str());
    return false;
  }
  LOGIN_TRACE_DEBUG(7, "logon cache: %s", name);
  bool found = false;
  Credentials tgt(context);
  krb5_cc_cursor cursor;
  if (const krb5_error_code code = krb5_cc_start_seq_get(context, logon, &cursor)) {
    // No cache at all is what a desktop without a Kerberos logon has: no tickets.
    if (code != KRB5_FCC_NOFILE && code != KRB5_CC_NOTFOUND) {
      LOGIN_TRACE_ERROR("cc_start_seq_get: %s", ErrorText(context, code).c_str());
      return false;
    }
    LOGIN_TRACE_DEBUG(1, "cc_start_seq_get: %s", ErrorText(context, code).c_str());
  } else {
    krb5_timestamp now = 0;
    krb5_timeofday(context, &now);
    krb5_creds creds;
    while (!found && krb5_cc_next_cred(context, logon, &cursor, &creds) == 0) {
      found = IsUsableInitialTgt(creds, now);
      // The ticket found is kept (its contents pass to tgt), every other one freed.
      if (found)
        *tgt.Get() = creds;
      else
        krb5_free_cred_contents(context, &creds);
    }
    krb5_cc_end_seq_get(context, logon, &cursor);
  }
  if (!found) {
    LOGIN_TRACE_ERROR("Initial TGT are not available from the MS LSA\n");
    return false;
  }
  Principal principal(context);
  if (const krb5_error_code code = krb5_cc_get_principal(context, logon, principal.Out())) {
    LOGIN_TRACE_ERROR("cc_get_principal: %s", ErrorText(context, code).c_str());
    return false;
  }
  if (const krb5_error_code code = principal.Unparse()) {
    LOGIN_TRACE_ERROR("unparse_name: %s", ErrorText(context, code).c_str());
    return false;
  }
  if (tickets && !StoreInPrivateCache(context, principal, tgt.Get(), tickets)) return false;
  const std::string text = principal.Text();
  const size_t at = text.find('@');
  if (user) *user = text.substr(0, at);
  if (realm) {
    const std::string rest = at == std::string::npos ? std::string() : text.substr(at + 1);
    *realm = rest.substr(0, rest.find_first_of("\t\n "));
  }
  return true;
}

std::string MitKerberos::HostRealm(krb5_context context) {
  char host[kMaxHostName + 1] = {};
  ::gethostname(host, kMaxHostName);
  LOGIN_TRACE_DEBUG(1, "hostname: %s", host);
  char** realms = nullptr;
  if (const krb5_error_code code = krb5_get_host_realm(context, host, &realms)) {
    LOGIN_TRACE_ERROR("get_host_realm: %s", ErrorText(context, code).c_str());
    return {};
  }
  std::string realm = realms && realms[0] ? realms[0] : "";
  LOGIN_TRACE_DEBUG(7, "hostrealms: %s", realm.c_str());
  krb5_free_host_realm(context, realms);
  // Without a mapping the library answers with the empty referral realm, which names no KDC.
  if (realm.empty()) LOGIN_TRACE_ERROR("get_host_realm: no realm is mapped to %s", host);
  return realm;
}

int MitKerberos::GetTicketsWithPassword(const std::string& user, const std::string& password,
                                        PasswordTickets* tickets) {
  if (password.empty()) return kPasswordIncorrect;
  Context context;
  if (context.Code()) {
    LOGIN_TRACE_ERROR("init_context: %s", ErrorText(nullptr, context.Code()).c_str());
    return kKerberosError;
  }
  std::string userPart, realm;
  if (const size_t at = user.find('@'); at != std::string::npos) {
    userPart = user.substr(0, at);
    realm = user.substr(at + 1);
    for (char& c : realm) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  } else {
    userPart = user;
    realm = HostRealm(context);
    if (realm.empty()) return kKerberosError;
  }
  tickets->realm = realm;
  LOGIN_TRACE_DEBUG(1, "user: %s realm: %s", userPart.c_str(), realm.c_str());

  Principal client(context);
  if (const krb5_error_code code =
          krb5_build_principal(context, client.Out(), static_cast<unsigned>(realm.size()),
                               realm.c_str(), userPart.c_str(), nullptr)) {
    LOGIN_TRACE_ERROR("build_principal: %s", ErrorText(context, code).c_str());
    return kKerberosError;
  }
  LOGIN_TRACE_DEBUG(7, "user principal built");
  Principal service(context);
  if (const krb5_error_code code =
          krb5_build_principal(context, service.Out(), static_cast<unsigned>(realm.size()),
                               realm.c_str(), KRB5_TGS_NAME, realm.c_str(), nullptr)) {
    LOGIN_TRACE_ERROR("build_principal: %s", ErrorText(context, code).c_str());
    return kKerberosError;
  }
  LOGIN_TRACE_DEBUG(7, "tgt principal build");
  for (Principal* principal : {&client, &service}) {
    if (const krb5_error_code code = principal->Unparse()) {
      LOGIN_TRACE_ERROR("unparse_name: %s", ErrorText(context, code).c_str());
      return kKerberosError;
    }
  }
  LOGIN_TRACE_DEBUG(7, "userprinc: %s", client.Text());
  LOGIN_TRACE_DEBUG(7, "tgtprinc: %s", service.Text());

  krb5_get_init_creds_opt* options = nullptr;
  if (const krb5_error_code code = krb5_get_init_creds_opt_alloc(context, &options)) {
    LOGIN_TRACE_ERROR("get_init_creds_opt_alloc: %s", ErrorText(context, code).c_str());
    return kKerberosError;
  }
  krb5_get_init_creds_opt_set_forwardable(options, 1);
  krb5_preauthtype preauth[] = {KRB5_PADATA_ENC_TIMESTAMP};
  krb5_get_init_creds_opt_set_preauth_list(options, preauth, 1);
  krb5_get_init_creds_opt_set_tkt_life(options, kTicketLifetime);
  // The encryption types are the ones the Kerberos configuration allows (the library's
  // defaults, or default_tkt_enctypes where an administrator set them): fixing weak ones here
  // would keep them in use long after a realm has moved on.
  LOGIN_TRACE_DEBUG(1, "invoking get_init_creds");
  Credentials creds(context);
  krb5_error_code code = krb5_get_init_creds_password(
      context, creds.Get(), client, password.c_str(), nullptr, nullptr, 0, service.Text(), options);
  krb5_get_init_creds_opt_free(context, options);
  if (code) {
    LOGIN_TRACE_ERROR("get_init_creds_password: %s", ErrorText(context, code).c_str());
    return LoginErrorFor(code);
  }
  return StoreInPrivateCache(context, client, creds.Get(), &tickets->cache) ? kNoError
                                                                            : kKerberosError;
}

// The tickets go to a new memory cache of this process, never to the user's default cache:
// re-initialising that would throw away the tickets of the desktop logon.
bool MitKerberos::StoreInPrivateCache(krb5_context context, krb5_principal client,
                                      krb5_creds* creds,
                                      std::unique_ptr<PrivateTicketCache>* cache) {
  Cache memory(context);
  if (const krb5_error_code code = krb5_cc_new_unique(context, "MEMORY", nullptr, memory.Out())) {
    LOGIN_TRACE_ERROR("cc_new_unique: %s", ErrorText(context, code).c_str());
    return false;
  }
  LOGIN_TRACE_DEBUG(1, "cc_initialize");
  if (const krb5_error_code code = krb5_cc_initialize(context, memory, client)) {
    LOGIN_TRACE_ERROR("cc_initialize: %s", ErrorText(context, code).c_str());
    memory.Destroy();
    return false;
  }
  LOGIN_TRACE_DEBUG(1, "cc_store_cred ");
  if (const krb5_error_code code = krb5_cc_store_cred(context, memory, creds)) {
    LOGIN_TRACE_ERROR("cc_store_cred: %s", ErrorText(context, code).c_str());
    memory.Destroy();
    return false;
  }
  // A memory cache lives on after its handle is closed, until it is destroyed by name.
  *cache = std::make_unique<PrivateTicketCache>(std::string(krb5_cc_get_type(context, memory)) +
                                                ":" + krb5_cc_get_name(context, memory));
  return true;
}

}  // namespace

PrivateTicketCache::~PrivateTicketCache() {
  Context context;
  if (context.Code()) return;
  Cache cache(context);
  if (krb5_cc_resolve(context, name_.c_str(), cache.Out()) == 0) cache.Destroy();
}

TicketSource& DefaultTicketSource() {
  static MitKerberos source;
  return source;
}

}  // namespace hvcb
