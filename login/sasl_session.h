#pragma once

#include <gssapi/gssapi.h>
#include <sasl/sasl.h>

#include <string>

#include "login/line_reader.h"

namespace hvcb {

// Cyrus SASL's client library is process-wide: the first login client starts it and it stays up
// until the process ends. Starting it loads every plug-in of the system's SASL plug-in folder
// (GSSAPI pulls in the Kerberos libraries), which would cost each login again, and ending it
// unloads plug-ins that keep allocations of their own.
class SaslLibrary {
 public:
  // False when the library cannot be started; a later call tries again.
  static bool Start();
};

// What the mechanisms' prompts are answered with.
struct SaslCredentials {
  std::string user;
  std::string authname;
  std::string password;
  std::string realm;  // empty when no Kerberos step found one
};

// One SASL client exchange through Cyrus SASL: the steps of the mechanism with the answers to
// its prompts, and afterwards the security layer when one was negotiated. Results are the
// library's codes (SASL_OK, SASL_CONTINUE, or a failure).
class SaslSession : public LayerDecoder {
 public:
  // The credentials are answered from where they are; they must outlive the session.
  explicit SaslSession(const SaslCredentials& credentials) : credentials_(credentials) {}
  ~SaslSession() override;
  SaslSession(const SaslSession&) = delete;
  SaslSession& operator=(const SaslSession&) = delete;

  int Create(const std::string& service, const std::string& serverHost, unsigned flags);
  // Makes the GSSAPI mechanism of this connection use the Kerberos tickets in the named
  // credential cache instead of the default one. False, with the library's text in *error,
  // when no credentials can be taken from it.
  bool UseKerberosCache(const std::string& cacheName, std::string* error);
  // Strength from 0 to 256, 8192-byte buffers, and the given security flags.
  int SetSecurityProperties(unsigned securityFlags);
  // Chooses a mechanism from the list and makes its initial response, if it has one.
  int Start(const std::string& mechanisms, std::string* mechanism, std::string* response);
  int Step(const std::string& challenge, std::string* response);
  // The library's text for the last failure.
  std::string ErrorDetail() const;
  static std::string ErrorText(int result);

  // After authentication: reads the negotiated strength. A strength above 0 turns the
  // security layer on for every later line.
  int ReadSecurityStrength();
  bool LayerActive() const { return ssf_ > 0; }
  int Encode(const std::string& text, std::string* encoded);
  bool Decode(const char* data, unsigned length, std::string* text) override;

 private:
  void Answer(sasl_interact_t* prompts) const;
  // Ends the connection and then lets go of the credentials it used.
  void Dispose();

  const SaslCredentials& credentials_;
  sasl_conn_t* conn_ = nullptr;
  unsigned ssf_ = 0;
  // Handed to the connection, which does not release it.
  gss_cred_id_t gssCredentials_ = GSS_C_NO_CREDENTIAL;
};

// Base64 through the SASL library.
bool Base64Encode(const std::string& data, std::string* text);
// False, with a trace line, when the text does not decode or decodes to more than maxBytes.
bool Base64Decode(const std::string& text, size_t maxBytes, std::string* data);

}  // namespace hvcb
