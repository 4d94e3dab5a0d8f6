#pragma once

#include <memory>
#include <optional>
#include <string>

#include "login/peer_certificate.h"
#include "session/session_start.h"

namespace platform {
class WaitDialog;
}

// The session start of a cluster login: single sign-on or the login dialog, the login client
// over STARTTLS with the server's identity checked, the terminal description, and the render
// connection's TLS layer judged by the login server's certificate. One object serves one
// attempt; it closes its wait dialog when it goes.
class LoginProcedure : public SessionStart {
 public:
  LoginProcedure();
  ~LoginProcedure() override;

  RenderAssignment Login(ClientConnection& session) override;
  void ConnectingToRenderNode() override;
  void Authenticated() override;
  std::unique_ptr<TlsConnection> OpenRenderTls(int socket, const std::string& host) override;

  // The login server's certificate, once STARTTLS took place.
  const PeerCertificate* LoginCertificate() const {
    return loginCertificate_ ? &*loginCertificate_ : nullptr;
  }

 private:
  bool userGiven_ = false;
  std::unique_ptr<platform::WaitDialog> wait_;
  std::optional<PeerCertificate> loginCertificate_;
};

// Makes every new session log in through a LoginProcedure (unless it names a render display).
void InstallLoginProcedure();
