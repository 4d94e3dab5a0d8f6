#pragma once

#include <functional>
#include <memory>
#include <string>

class ClientConnection;
class TlsConnection;

// What a login to the cluster yields: the render node that serves the session and how to
// speak to it.
struct RenderAssignment {
  std::string host;
  int port = 0;  // a TCP port, or port x 65536 + display behind the cluster's port multiplexer
  std::string rfbPassword;
  bool shared = false;
  bool tls = false;  // the render connection must use TLS
};

// The steps of bringing a session up that live above the session core: the login with its
// dialogs, the please-wait dialog, and the TLS layer of the render connection with the render
// server's identity check. The program installs a factory; a session without one can only be
// pointed at a render display. Every call runs on the main thread, before the update thread.
class SessionStart {
 public:
  virtual ~SessionStart() = default;  // closes whatever dialog is still open
  // Logs in for the session; may change the session's options (full screen, credentials).
  // Raises AuthException for a failed login, ErrorException, or QuietException when the user
  // cancelled or refused a server.
  virtual RenderAssignment Login(ClientConnection& session) = 0;
  // The render node is known and about to be connected.
  virtual void ConnectingToRenderNode() {}
  // The RFB authentication succeeded; nothing is left to wait for.
  virtual void Authenticated() {}
  // Switches the render connection on this socket to TLS and checks the render server's
  // identity; raises like Login.
  virtual std::unique_ptr<TlsConnection> OpenRenderTls(int socket, const std::string& host) = 0;
};

using SessionStartFactory = std::function<std::unique_ptr<SessionStart>(ClientConnection&)>;
// Installed once at start-up, before any session exists.
void SetSessionStartFactory(SessionStartFactory factory);
std::unique_ptr<SessionStart> CreateSessionStartFor(ClientConnection& session);
