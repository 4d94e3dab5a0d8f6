#include "sasl_server.h"

#include <sasl/saslutil.h>

#include <cstring>
#include <vector>

#include "channel.h"
#include "log.h"

namespace login_server {

namespace {

constexpr const char* kAppName = "halvora-login-server";

// The SASL library keeps its callbacks for the whole process, so the answers they give live
// here, set once by InitSaslServer.
const SaslSetup* gSetup = nullptr;

int LogMessage(void*, int level, const char* message) {
  // The library's own trace level may carry passwords.
  if (level >= SASL_LOG_PASS || !message) return SASL_OK;
  if (level >= SASL_LOG_DEBUG && !gSetup->verbose) return SASL_OK;
  LogLine(std::string("sasl: ") + Printable(message, 400));
  return SASL_OK;
}

// Every option the library or a mechanism asks for is answered here or reported as unset; the
// configuration file is never found (see ConfigPath), so the system's settings stay out.
int GetOption(void*, const char*, const char* option, const char** result, unsigned* length) {
  if (!option || !result) return SASL_BADPARAM;
  const char* value = nullptr;
  if (!std::strcmp(option, "mech_list")) {
    value = gSetup->mechanisms.c_str();
  } else if (!std::strcmp(option, "pwcheck_method")) {
    // Reached only when the user table did not accept the password.
    value = "auxprop";
  } else if (!std::strcmp(option, "auxprop_plugin")) {
    // Without a sasldb of its own no property plug-in is named that exists, so no user
    // database of the system is ever looked at.
    value = gSetup->sasldbFile.empty() ? "halvora-login-server-none" : "sasldb";
  } else if (!std::strcmp(option, "sasldb_path")) {
    // A path that cannot exist when there is no sasldb of its own: never /etc/sasldb2.
    value = gSetup->sasldbFile.empty() ? "/dev/null/halvora-login-server.sasldb"
                                       : gSetup->sasldbFile.c_str();
  } else if (!std::strcmp(option, "log_level")) {
    value = gSetup->verbose ? "6" : "4";
  } else {
    return SASL_FAIL;
  }
  *result = value;
  if (length) *length = static_cast<unsigned>(std::strlen(value));
  return SASL_OK;
}

// The directory of the library's configuration file: a path under a device, where no
// directory and so no file can be.
int ConfigPath(void*, char** path) {
  static char kNowhere[] = "/dev/null";
  *path = kNowhere;
  return SASL_OK;
}

int CheckPassword(sasl_conn_t*, void*, const char* user, const char* password,
                  unsigned passwordLength, struct propctx*) {
  if (!user || !password) return SASL_BADPARAM;
  if (gSetup->users && gSetup->users->Check(user, std::string(password, passwordLength)))
    return SASL_OK;
  return SASL_BADAUTH;
}

// SASL keeps every callback as one generic function pointer; going through void (*)() says
// that the type is restored before the call.
using Callback = int (*)();
template <typename Function>
Callback AsCallback(Function* function) {
  return reinterpret_cast<int (*)()>(reinterpret_cast<void (*)()>(function));
}

const sasl_callback_t* Callbacks() {
  static const sasl_callback_t callbacks[] = {
      {SASL_CB_LOG, AsCallback(&LogMessage), nullptr},
      {SASL_CB_GETOPT, AsCallback(&GetOption), nullptr},
      {SASL_CB_GETCONFPATH, AsCallback(&ConfigPath), nullptr},
      {SASL_CB_SERVER_USERDB_CHECKPASS, AsCallback(&CheckPassword), nullptr},
      {SASL_CB_LIST_END, nullptr, nullptr},
  };
  return callbacks;
}

std::string ResultText(int result, sasl_conn_t* conn) {
  return conn ? sasl_errdetail(conn) : sasl_errstring(result, nullptr, nullptr);
}

}  // namespace

bool InitSaslServer(const SaslSetup& setup, std::string* error) {
  gSetup = &setup;
  const int result = sasl_server_init(Callbacks(), kAppName);
  if (result != SASL_OK) {
    *error = std::string("sasl_server_init: ") + sasl_errstring(result, nullptr, nullptr);
    return false;
  }
  return true;
}

SaslExchange::~SaslExchange() {
  if (conn_) sasl_dispose(&conn_);
}

bool SaslExchange::Open(const std::string& service, const std::string& serverName,
                        const std::string& localEnd, const std::string& peerEnd, int maxSsf,
                        std::string* error) {
  int result = sasl_server_new(service.c_str(), serverName.c_str(), nullptr,
                               localEnd.empty() ? nullptr : localEnd.c_str(),
                               peerEnd.empty() ? nullptr : peerEnd.c_str(), nullptr, 0, &conn_);
  if (result != SASL_OK) {
    *error = "sasl_server_new: " + ResultText(result, conn_);
    return false;
  }
  sasl_security_properties_t properties{};
  properties.min_ssf = 0;
  properties.max_ssf = static_cast<sasl_ssf_t>(maxSsf);
  properties.maxbufsize = Channel::kMaxFrame;
  properties.security_flags = 0;
  result = sasl_setprop(conn_, SASL_SEC_PROPS, &properties);
  if (result != SASL_OK) {
    *error = "sasl_setprop: " + ResultText(result, conn_);
    return false;
  }
  return true;
}

SaslExchange::Result SaslExchange::Outcome(int result, const char* out, unsigned outLength,
                                           std::string* challenge, std::string* error) {
  if (result != SASL_OK && result != SASL_CONTINUE) {
    *error = ResultText(result, conn_);
    return Result::kFailed;
  }
  challenge->assign(out ? out : "", out ? outLength : 0);
  return result == SASL_OK ? Result::kDone : Result::kContinue;
}

SaslExchange::Result SaslExchange::Start(const std::string& mechanism, const std::string* initial,
                                         std::string* challenge, std::string* error) {
  const char* out = nullptr;
  unsigned outLength = 0;
  const int result =
      sasl_server_start(conn_, mechanism.c_str(), initial ? initial->data() : nullptr,
                        initial ? static_cast<unsigned>(initial->size()) : 0, &out, &outLength);
  return Outcome(result, out, outLength, challenge, error);
}

SaslExchange::Result SaslExchange::Step(const std::string& response, std::string* challenge,
                                        std::string* error) {
  const char* out = nullptr;
  unsigned outLength = 0;
  const int result = sasl_server_step(conn_, response.data(),
                                      static_cast<unsigned>(response.size()), &out, &outLength);
  return Outcome(result, out, outLength, challenge, error);
}

std::string SaslExchange::UserName() const {
  const void* name = nullptr;
  if (sasl_getprop(conn_, SASL_USERNAME, &name) != SASL_OK || !name) return {};
  return static_cast<const char*>(name);
}

int SaslExchange::Ssf() const {
  const void* ssf = nullptr;
  if (sasl_getprop(conn_, SASL_SSF, &ssf) != SASL_OK || !ssf) return 0;
  return static_cast<int>(*static_cast<const sasl_ssf_t*>(ssf));
}

std::string EncodeBase64(const std::string& bytes) {
  std::vector<char> out(bytes.size() / 3 * 4 + 5);
  unsigned length = 0;
  if (sasl_encode64(bytes.data(), static_cast<unsigned>(bytes.size()), out.data(),
                    static_cast<unsigned>(out.size()), &length) != SASL_OK)
    return {};
  return std::string(out.data(), length);
}

bool DecodeBase64(const std::string& text, std::string* bytes) {
  std::vector<char> out(text.size() / 4 * 3 + 4);
  unsigned length = 0;
  if (sasl_decode64(text.data(), static_cast<unsigned>(text.size()), out.data(),
                    static_cast<unsigned>(out.size()), &length) != SASL_OK)
    return false;
  bytes->assign(out.data(), length);
  return true;
}

}  // namespace login_server
