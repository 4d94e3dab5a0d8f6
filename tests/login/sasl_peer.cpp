/*
 * Runs the server side of SASL for scripted login peers. The constructor opens a server connection
 * whose two callbacks check passwords against users_ and point the library's sasldb at a file in
 * the test folder, and it stores every user there. Authenticate drives one AUTH exchange over a
 * LoginPeer, using 334 challenges until the library succeeds or fails. Strength reads the
 * negotiated strength afterwards, for instance before a security layer is used through
 * LoginPeer::UseLayer. The library itself is initialised once per process.
 */
#include "sasl_peer.h"

#include <cstring>
#include <mutex>
#include <stdexcept>

#include "login/reply.h"
#include "login/sasl_session.h"
#include "login_peer.h"

namespace logintest {
namespace {

using Procedure = int (*)();

template <typename F>
Procedure AsProcedure(F f) {
  // Callbacks are stored under the library's generic procedure type. The cast goes through a plain
  // function pointer type, and the library calls each one with the signature its id defines.
  return reinterpret_cast<Procedure>(reinterpret_cast<void (*)()>(f));
}

std::string Base64(const std::string& data) {
  std::string text;
  if (!hvcb::Base64Encode(data, &text)) throw PeerFailure("base64 encoding failed");
  return text;
}

std::string FromBase64(const std::string& text) {
  std::string data;
  // Client data is limited to 1 << 16 = 65536 decoded bytes.
  if (!hvcb::Base64Decode(text, 1 << 16, &data)) throw PeerFailure("client sent bad base64");
  return data;
}

}  // namespace

void SaslPeer::InitialiseLibrary() {
  static std::once_flag once;
  // The server library is initialised once, however many peers exist. If initialisation throws,
  // std::call_once lets a later call try again.
  std::call_once(once, [] {
    if (sasl_server_init(nullptr, "halvora-login-test") != SASL_OK)
      throw std::runtime_error("sasl_server_init failed");
  });
}

SaslPeer::SaslPeer(const std::map<std::string, std::string>& users, const std::string& folder,
                   unsigned maxStrength)
    : users_(users), sasldbPath_(folder + "/sasldb") {
  InitialiseLibrary();
  // this is passed back to both callbacks as their context, and SASL_CB_LIST_END ends the list.
  // The member array lives as long as conn_.
  callbacks_[0] = {SASL_CB_SERVER_USERDB_CHECKPASS, AsProcedure(CheckPassword), this};
  callbacks_[1] = {SASL_CB_GETOPT, AsProcedure(GetOption), this};
  callbacks_[2] = {SASL_CB_LIST_END, nullptr, nullptr};
  if (sasl_server_new("HOST", "lhost", nullptr, nullptr, nullptr, callbacks_, 0, &conn_) != SASL_OK)
    throw std::runtime_error("sasl_server_new failed");
  sasl_security_properties_t properties{};
  properties.max_ssf = maxStrength;
  properties.maxbufsize = 8192;
  sasl_setprop(conn_, SASL_SEC_PROPS, &properties);
  // Each user is also written into the sasldb file at sasldbPath_ with SASL_SET_CREATE. The
  // results of these calls are not checked.
  for (const auto& [user, password] : users_)
    sasl_setpass(conn_, user.c_str(), password.c_str(), static_cast<unsigned>(password.size()),
                 nullptr, 0, SASL_SET_CREATE);
}

SaslPeer::~SaslPeer() { sasl_dispose(&conn_); }

int SaslPeer::CheckPassword(sasl_conn_t*, void* self, const char* user, const char* password,
                            unsigned length, struct propctx*) {
  const auto& users = static_cast<SaslPeer*>(self)->users_;
  // A null user name is looked up as the empty name. The password is compared with its given
  // length, so embedded NULs count.
  const auto it = users.find(user ? user : "");
  return it != users.end() && it->second == std::string(password, length) ? SASL_OK : SASL_BADAUTH;
}

int SaslPeer::GetOption(void* self, const char*, const char* option, const char** result,
                        unsigned* length) {
  const auto* peer = static_cast<SaslPeer*>(self);
  if (std::strcmp(option, "sasldb_path") == 0) {
    *result = peer->sasldbPath_.c_str();
  } else if (std::strcmp(option, "auxprop_plugin") == 0) {
    *result = "sasldb";
  } else {
    // Only the sasldb path and the auxprop plugin are answered. Any other option is reported as
    // unset with SASL_FAIL.
    return SASL_FAIL;
  }
  if (length) *length = static_cast<unsigned>(std::strlen(*result));
  return SASL_OK;
}

unsigned SaslPeer::Strength() const {
  const void* value = nullptr;
  // 0 when the property cannot be read.
  if (sasl_getprop(conn_, SASL_SSF, &value) != SASL_OK || !value) return 0;
  return *static_cast<const sasl_ssf_t*>(value);
}

bool SaslPeer::Authenticate(LoginPeer& peer, const std::string& authLine) {
  const hvcb::Reply auth = hvcb::ParseReply(authLine);
  if (!auth.Is("AUTH") || auth.tokens.size() < 2)
    throw PeerFailure("not an AUTH line: " + authLine);
  // The line is "AUTH mechanism [base64 initial response]". A missing response is passed as a null
  // pointer, so the library can tell it from an empty one.
  const std::string initial = auth.tokens.size() > 2 ? FromBase64(auth.tokens[2]) : "";
  const char* out = nullptr;
  unsigned outLength = 0;
  int result = sasl_server_start(conn_, auth.tokens[1].c_str(),
                                 auth.tokens.size() > 2 ? initial.data() : nullptr,
                                 static_cast<unsigned>(initial.size()), &out, &outLength);
  // Every continuation sends "334" with the base64 challenge, or bare "334" when there is none.
  // The answer must be a line starting with "SASL" with optional base64 data, and an empty answer
  // is stepped as zero bytes.
  while (result == SASL_CONTINUE) {
    peer.SendLine(outLength ? "334 " + Base64(std::string(out, outLength)) : "334");
    const hvcb::Reply answer = hvcb::ParseReply(peer.Expect("SASL"));
    const std::string data = answer.tokens.size() > 1 ? FromBase64(answer.tokens[1]) : "";
    result =
        sasl_server_step(conn_, data.data(), static_cast<unsigned>(data.size()), &out, &outLength);
  }
  if (result != SASL_OK) {
    peer.SendLine("505 Authentication failed");
    return false;
  }
  // The protocol has no data on success: made without SASL_SUCCESS_DATA, the library itself
  // sends a mechanism's final proof as one more challenge above.
  peer.SendLine("235 Authentication successful");
  return true;
}

}  // namespace logintest
