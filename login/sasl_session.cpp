/*
 * Wraps Cyrus SASL and GSSAPI for one client login. SaslLibrary::Start initialises the
 * process-wide library under a mutex. Each SaslSession then creates a connection, can bind
 * Kerberos credentials from a named cache, sets security properties, and runs Start and Step,
 * answering the library's prompts from the borrowed SaslCredentials. After authentication,
 * ReadSecurityStrength records the negotiated strength on which LayerActive, Encode and Decode
 * depend. The free Base64 helpers use the library's codec with explicit size limits, and library
 * log messages reach the trace according to their level.
 */
#include "login/sasl_session.h"

#include <gssapi/gssapi_ext.h>
#include <gssapi/gssapi_krb5.h>
#include <sasl/saslutil.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "login/login_trace.h"

namespace hvcb {
namespace {

// Cyrus SASL's levels: 1-2 errors and failures, 3-4 warnings and notes, 5 and 7 debugging.
// Level 6 (SASL_LOG_PASS) is meant to carry passwords and never reaches the trace.
int SaslLog(void*, int level, const char* message) {
  if (!message) return SASL_OK;
  // Levels not listed here, SASL_LOG_PASS among them, pass every branch untouched and are dropped.
  if (level == SASL_LOG_ERR || level == SASL_LOG_FAIL)
    LOGIN_TRACE_ERROR("sasl debug: %s", message);
  else if (level == SASL_LOG_WARN || level == SASL_LOG_NOTE)
    LOGIN_TRACE_WARNING("sasl debug: %s", message);
  else if (level == SASL_LOG_DEBUG || level == SASL_LOG_TRACE)
    LOGIN_TRACE_DEBUG(1, "sasl debug: %s", message);
  return SASL_OK;
}

using SaslCallbackProc = int (*)();

// The callback table stores every procedure as int(*)(); going through void(*)() says that the
// type is restored by the library before the call.
template <typename Procedure>
SaslCallbackProc AsCallback(Procedure procedure) {
  return reinterpret_cast<SaslCallbackProc>(reinterpret_cast<void (*)()>(procedure));
}

const sasl_callback_t kLibraryCallbacks[] = {
    {SASL_CB_LOG, AsCallback(SaslLog), nullptr},
    {SASL_CB_LIST_END, nullptr, nullptr},
};

// The four credentials are prompts answered during each call (no procedure of their own).
const sasl_callback_t kConnectionCallbacks[] = {
    {SASL_CB_USER, nullptr, nullptr},
    {SASL_CB_AUTHNAME, nullptr, nullptr},
    {SASL_CB_PASS, nullptr, nullptr},
    {SASL_CB_GETREALM, nullptr, nullptr},
    {SASL_CB_LOG, AsCallback(SaslLog), nullptr},
    {SASL_CB_LIST_END, nullptr, nullptr},
};

// Guards libraryStarted, so concurrent first logins run sasl_client_init one at a time, and none
// runs again after a success.
std::mutex libraryMutex;
bool libraryStarted = false;

// The GSSAPI library's texts for a status, major part first.
std::string GssErrorText(OM_uint32 major, OM_uint32 minor) {
  std::string text;
  // gss_display_status can yield one message per call and resumes through context until it returns
  // zero. Each message is joined to the text with ": ".
  const auto append = [&text](OM_uint32 status, int type, const gss_OID mechanism) {
    OM_uint32 context = 0;
    do {
      OM_uint32 ignored;
      gss_buffer_desc message = GSS_C_EMPTY_BUFFER;
      // If displaying fails partway, the text gathered so far is kept.
      if (GSS_ERROR(gss_display_status(&ignored, status, type, mechanism, &context, &message)))
        return;
      if (!text.empty()) text += ": ";
      text.append(static_cast<const char*>(message.value), message.length);
      gss_release_buffer(&ignored, &message);
    } while (context != 0);
  };
  append(major, GSS_C_GSS_CODE, GSS_C_NO_OID);
  // The minor status is displayed against the Kerberos mechanism, and a zero minor status adds
  // nothing.
  if (minor != 0) append(minor, GSS_C_MECH_CODE, gss_mech_krb5);
  return text;
}

}  // namespace

bool SaslLibrary::Start() {
  std::lock_guard lock(libraryMutex);
  // A failed init leaves libraryStarted false, so the next call tries again. A success is
  // remembered and never undone.
  if (!libraryStarted) libraryStarted = sasl_client_init(kLibraryCallbacks) == SASL_OK;
  return libraryStarted;
}

SaslSession::~SaslSession() { Dispose(); }

void SaslSession::Dispose() {
  // sasl_dispose nulls conn_ and gss_release_cred resets the handle, so Dispose can run from both
  // Create and the destructor.
  if (conn_) sasl_dispose(&conn_);
  OM_uint32 ignored;
  if (gssCredentials_ != GSS_C_NO_CREDENTIAL) gss_release_cred(&ignored, &gssCredentials_);
}

int SaslSession::Create(const std::string& service, const std::string& serverHost, unsigned flags) {
  // A repeated Create replaces the earlier connection and credentials. It also resets the
  // strength, so LayerActive stays false until the strength is read again.
  Dispose();
  ssf_ = 0;
  return sasl_client_new(service.c_str(), serverHost.c_str(), nullptr, nullptr,
                         kConnectionCallbacks, flags, &conn_);
}

// The credentials belong to this connection alone (SASL_GSS_CREDS). That keeps a login
// thread-safe and leaves every other use of Kerberos as it was: KRB5CCNAME would change the
// default cache of every thread of the process, and gss_krb5_ccache_name that of the calling
// thread for every later GSSAPI use, single sign-on included.
bool SaslSession::UseKerberosCache(const std::string& cacheName, std::string* error) {
  // The store holds a pointer into cacheName, which stays alive for the whole acquire call.
  gss_key_value_element_desc element{"ccache", cacheName.c_str()};
  gss_key_value_set_desc store{1, &element};
  OM_uint32 minor = 0;
  gss_cred_id_t credentials = GSS_C_NO_CREDENTIAL;
  const OM_uint32 major =
      gss_acquire_cred_from(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, gss_mech_set_krb5,
                            GSS_C_INITIATE, &store, &credentials, nullptr, nullptr);
  if (GSS_ERROR(major)) {
    *error = GssErrorText(major, minor);
    return false;
  }
  OM_uint32 ignored;
  // If the connection refuses the credentials, the freshly acquired handle is released here,
  // because nothing else holds it.
  const int result = sasl_setprop(conn_, SASL_GSS_CREDS, credentials);
  if (result != SASL_OK) {
    gss_release_cred(&ignored, &credentials);
    *error = ErrorText(result);
    return false;
  }
  // The previous handle is released only after the new one was accepted, so a failed call leaves
  // the earlier credentials in place.
  if (gssCredentials_ != GSS_C_NO_CREDENTIAL) gss_release_cred(&ignored, &gssCredentials_);
  gssCredentials_ = credentials;
  return true;
}

int SaslSession::SetSecurityProperties(unsigned securityFlags) {
  sasl_security_properties_t properties{};
  properties.min_ssf = 0;
  properties.max_ssf = 256;
  properties.maxbufsize = 8192;
  properties.security_flags = securityFlags;
  return sasl_setprop(conn_, SASL_SEC_PROPS, &properties);
}

void SaslSession::Answer(sasl_interact_t* prompts) const {
  // The prompt list ends at SASL_CB_LIST_END, and a null list is treated as no prompts. Unknown
  // ids get a warning and are left unanswered.
  for (sasl_interact_t* p = prompts; p && p->id != SASL_CB_LIST_END; ++p) {
    const std::string* answer = nullptr;
    switch (p->id) {
      case SASL_CB_USER:
        answer = &credentials_.user;
        break;
      case SASL_CB_AUTHNAME:
        answer = &credentials_.authname;
        break;
      case SASL_CB_PASS:
        answer = &credentials_.password;
        break;
      case SASL_CB_GETREALM:
        answer = &credentials_.realm;
        break;
      default:
        LOGIN_TRACE_WARNING("unsupported interaction from SASL");
        continue;
    }
    // Without a realm of its own (no Kerberos step found one) the client takes the one the
    // server offers.
    if (p->id == SASL_CB_GETREALM && answer->empty() && p->defresult) {
      p->result = p->defresult;
      p->len = static_cast<unsigned>(std::strlen(p->defresult));
      continue;
    }
    // result points into credentials_ rather than into a copy, which is why the credentials must
    // outlive the session.
    p->result = answer->c_str();
    p->len = static_cast<unsigned>(answer->size());
  }
}

int SaslSession::Start(const std::string& mechanisms, std::string* mechanism,
                       std::string* response) {
  sasl_interact_t* prompts = nullptr;
  const char* out = nullptr;
  unsigned outLength = 0;
  const char* chosen = nullptr;
  int result;
  // SASL_INTERACT means prompts need answers; the same call is repeated after answering until the
  // library stops asking.
  while ((result = sasl_client_start(conn_, mechanisms.c_str(), &prompts, &out, &outLength,
                                     &chosen)) == SASL_INTERACT)
    Answer(prompts);
  // Outputs are written only on SASL_OK or SASL_CONTINUE; on failure the caller's strings are left
  // as they were.
  if (result == SASL_OK || result == SASL_CONTINUE) {
    *mechanism = chosen ? chosen : "";
    // The response is taken by length, so binary data with NUL bytes survives, and a null buffer
    // gives an empty response.
    response->assign(out ? out : "", out ? outLength : 0);
  }
  return result;
}

int SaslSession::Step(const std::string& challenge, std::string* response) {
  sasl_interact_t* prompts = nullptr;
  const char* out = nullptr;
  unsigned outLength = 0;
  int result;
  while (
      (result = sasl_client_step(conn_, challenge.data(), static_cast<unsigned>(challenge.size()),
                                 &prompts, &out, &outLength)) == SASL_INTERACT)
    Answer(prompts);
  if (result == SASL_OK || result == SASL_CONTINUE)
    response->assign(out ? out : "", out ? outLength : 0);
  return result;
}

std::string SaslSession::ErrorDetail() const {
  // Without a connection there is no detail, and an empty text is returned.
  const char* detail = conn_ ? sasl_errdetail(conn_) : nullptr;
  return detail ? detail : "";
}

std::string SaslSession::ErrorText(int result) {
  const char* text = sasl_errstring(result, nullptr, nullptr);
  return text ? text : "";
}

int SaslSession::ReadSecurityStrength() {
  const void* value = nullptr;
  const int result = sasl_getprop(conn_, SASL_SSF, &value);
  // Any failure, or a null value, leaves the strength at 0, which turns the layer off.
  ssf_ = result == SASL_OK && value ? *static_cast<const sasl_ssf_t*>(value) : 0;
  return result;
}

int SaslSession::Encode(const std::string& text, std::string* encoded) {
  const char* out = nullptr;
  unsigned outLength = 0;
  const int result =
      sasl_encode(conn_, text.data(), static_cast<unsigned>(text.size()), &out, &outLength);
  if (result == SASL_OK) encoded->assign(out ? out : "", out ? outLength : 0);
  return result;
}

bool SaslSession::Decode(const char* data, unsigned length, std::string* text) {
  const char* out = nullptr;
  unsigned outLength = 0;
  if (sasl_decode(conn_, data, length, &out, &outLength) != SASL_OK) return false;
  // Decoded data is appended rather than assigned, so successive packets accumulate in one text.
  if (out) text->append(out, outLength);
  return true;
}

bool Base64Encode(const std::string& data, std::string* text) {
  // Room for four characters per three bytes, plus padding and a terminator: for 10 bytes,
  // 10/3*4+5 = 17, which fits 16 base64 characters and the terminator.
  std::vector<char> out(data.size() / 3 * 4 + 5);
  unsigned length = 0;
  if (sasl_encode64(data.data(), static_cast<unsigned>(data.size()), out.data(),
                    static_cast<unsigned>(out.size()), &length) != SASL_OK)
    return false;
  text->assign(out.data(), length);
  return true;
}

bool Base64Decode(const std::string& text, size_t maxBytes, std::string* data) {
  // One byte more than allowed, for the terminator the library writes.
  std::vector<char> out(maxBytes + 1);
  unsigned length = 0;
  const int result = sasl_decode64(text.data(), static_cast<unsigned>(text.size()), out.data(),
                                   static_cast<unsigned>(out.size()), &length);
  // A decode that reaches the extra byte is over the limit even when the library reports success.
  // With maxBytes 8192, a result of 8193 bytes is refused.
  if (result == SASL_BUFOVER || (result == SASL_OK && length > maxBytes)) {
    LOGIN_TRACE_ERROR("out buffer too small");
    return false;
  }
  if (result != SASL_OK) {
    LOGIN_TRACE_ERROR("sasl_decode64 returned: %d", result);
    return false;
  }
  data->assign(out.data(), length);
  return true;
}

}  // namespace hvcb
