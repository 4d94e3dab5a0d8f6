/*
 * Runs one cluster login for a session. Login picks the cluster and credentials from single
 * sign-on, the command-line options or the login dialog, connects the login client, checks the
 * login server's certificate, sends the terminal description and returns the render node it was
 * given. The login server's certificate is kept in the object, so OpenRenderTls, called later for
 * the render connection, can accept that same certificate. The wait dialog opened in Login is
 * closed on each error path, by Authenticated, or when the object goes.
 */
#include "login/login_procedure.h"

#include <openssl/err.h>
#include <unistd.h>

#include <cstdio>

#include "core/exceptions.h"
#include "core/host_display.h"
#include "core/log.h"
#include "core/mru.h"
#include "core/strings.h"
#include "login/host_check.h"
#include "login/hv_login_client.h"
#include "login/kerberos_tickets.h"
#include "login/login_dialog.h"
#include "login/login_errors.h"
#include "login/login_settings.h"
#include "login/login_url.h"
#include "login/peer_identity.h"
#include "login/terminal_screen.h"
#include "login/tls_socket.h"
#include "platform/message_box.h"
#include "platform/wait_dialog.h"
#include "session/client_connection.h"
#include "session/session_registry.h"

namespace {

constexpr int kLoginTimeoutSeconds = 10;
constexpr int kProtocolValue = 2;

// The reason a login step failed, as the user reads it: the account errors have texts of their
// own; otherwise what the server said, else the login client's error text.
std::string LoginReason(const hvcb::HVLoginClient& client) {
  // The four account errors get texts of their own; any other code falls back to the server's
  // words, then to the fixed text of the code.
  switch (client.Error()) {
    case hvcb::kUnknownUser:
      return LoadString(IDS_UNKNOWN_USER);
    case hvcb::kPasswordIncorrect:
      return LoadString(IDS_INCORRECT_PASSWORD);
    case hvcb::kPasswordExpired:
      return LoadString(IDS_PASSWORD_EXPIRED);
    case hvcb::kAccountRevoked:
      return LoadString(IDS_ACCOUNT_REVOKED);
    default:
      break;
  }
  if (!client.ServerText().empty()) return client.ServerText();
  return client.ErrorText();
}

// A certificate question: Yes/No with No as the default, so that an unattended run refuses.
bool UserAccepts(const std::string& question) {
  // Only an explicit Yes accepts; closing the box or taking the default counts as No.
  return platform::ShowMessageBox(platform::MessageKind::Question, CertificateQuestionCaption(),
                                  question, platform::MessageButtons::YesNo,
                                  platform::MessageResult::No) == platform::MessageResult::Yes;
}

std::string LocalHostName() {
  char name[256] = {};
  // One byte is left out of the call so the zero-filled buffer always keeps a terminating zero; a
  // failed call gives "localhost".
  if (::gethostname(name, sizeof name - 1) != 0) return "localhost";
  return name;
}

struct Credentials {
  std::string user;
  std::string password;
  std::string language;
  int sessionType = 1;
};

}  // namespace

LoginProcedure::LoginProcedure() = default;
LoginProcedure::~LoginProcedure() = default;

RenderAssignment LoginProcedure::Login(ClientConnection& session) {
  QRDOptions& options = session.Options();
  userGiven_ = options.userGiven;
  Credentials credentials;
  // Stays the default language unless the login dialog supplies one.
  credentials.language = LoadString(IDS_DEFAULT_LANGUAGE);
  SetTraceLevel(options.logLevel);

  std::string ssoUser, ssoRealm;
  // The ticket import reports whether single sign-on is possible and fills in the logged-on user
  // and realm.
  const bool singleSignOn =
      hvcb::DefaultTicketSource().ImportLogonTickets(&ssoUser, &ssoRealm, nullptr);

  std::string cluster;
  {
    MRU clusters("Software\\Halvora\\CLUSTER", 16);
    // The first stored cluster is the one used unless the dialog names another; an empty list ends
    // the attempt.
    if (clusters.NumItems() == 0)
      throw ErrorException("Internal error: no loginhost present in MRU");
    cluster = clusters.GetItem(0);
  }
  viewerLog.WriteLine(4, "url=%s, loginserver=%s,port=%d\n", cluster.c_str(),
                      hvcb::LoginHostFromUrl(cluster).c_str(), hvcb::LoginPortFromUrl(cluster));

  const bool ssoAllowed = !options.noSso && !options.noKerberos && singleSignOn;
  // Skips the dialog when the user was given, or when single sign-on is on and the no-ask option
  // is set, and a name and password both came in the options. With single sign-on allowed only the
  // ticket's user name is used and the password stays empty; otherwise both come from the options.
  if ((options.userGiven || (singleSignOn && options.noSsoAsk)) && !options.userName.empty() &&
      !options.password.empty()) {
    if (ssoAllowed) {
      credentials.user = ssoUser;
    } else {
      credentials.user = options.userName;
      credentials.password = options.password;
    }
    credentials.sessionType = options.sessionMode;
  } else {
    const std::string initial = singleSignOn ? ssoUser : options.userName;
    // The realm and the single sign-on mode reach the dialog only when single sign-on is allowed,
    // which disables the password field there.
    HVLoginDialog dialog(initial, ssoAllowed ? ssoRealm : std::string(), ssoAllowed);
    if (!dialog.Run()) throw QuietException("user cancelled");
    // An empty cluster choice keeps the first stored cluster.
    if (!dialog.Cluster().empty()) cluster = dialog.Cluster();
    credentials.user = dialog.User();
    credentials.password = dialog.Password();
    credentials.language = dialog.LanguageId();
    credentials.sessionType = dialog.SessionType();
    options.fullScreen = dialog.FullScreen();
  }
  // The chosen credentials are passed on only when the session has an application registry.
  if (SessionRegistry* application = session.Application())
    application->RememberCredentials(credentials.user, credentials.password);
  viewerLog.WriteLine(4, "url=%s, loginserver=%s,port=%d\n'", cluster.c_str(),
                      hvcb::LoginHostFromUrl(cluster).c_str(), hvcb::LoginPortFromUrl(cluster));

  // The wait dialog appears only for interactive logins; ConnectingToRenderNode checks the same
  // flag before changing its text.
  if (!userGiven_) {
    wait_ = std::make_unique<platform::WaitDialog>(LoadString(IDS_CAPTION),
                                                   LoadString(IDS_WAIT_VERIFYING), true);
    wait_->Show();
  }

  const std::string loginHost = hvcb::LoginHostFromUrl(cluster);
  // The connection attempt uses a timeout of kLoginTimeoutSeconds, 10 seconds.
  hvcb::HVLoginClient client(loginHost, hvcb::LoginPortFromUrl(cluster), options.noKerberos,
                             options.tlsForRfb, options.tlsForRfb, "HOST", kLoginTimeoutSeconds);
  client.SetSessionType(credentials.sessionType);
  if (!client.Connect()) {
    viewerLog.WriteLine(1, "Connection to login server failed\n");
    const std::string reason = LoginReason(client);
    viewerLog.WriteLine(1, "Connect failed: %s\n", reason.c_str());
    // Closes the wait dialog before the error leaves Login.
    wait_.reset();
    throw ErrorException(LoadString(IDS_LOGIN_SERVER_FAILED) + "\n\n" + reason);
  }

  // The identity checks run only when the connection carries a TLS layer.
  if (TlsSocket* tls = client.Tls()) {
    const PeerIdentity identity = tls->VerifyPeer();
    if (identity != kIdentityTrusted) {
      viewerLog.WriteLine(1, "Peer verification failed: %d", static_cast<int>(identity));
      // A refused certificate question ends the attempt with a QuietException.
      if (!UserAccepts(IdentityQuestion(identity)))
        throw QuietException("Peer verification failed");
    }
    const PeerCertificate* certificate = tls->GetPeerCertificate();
    // The certificate is copied before the host check, so it is kept even when the user accepts a
    // name mismatch, and OpenRenderTls later compares against it.
    if (certificate) loginCertificate_.emplace(*certificate);
    if (!certificate || !hvcb::CertificateMatchesHost(*certificate, loginHost)) {
      viewerLog.WriteLine(1, "Peer verification failed - hostname doesn't match");
      // Without a certificate there are no details to show; the identity question above
      // already told the user.
      if (certificate && !UserAccepts(HostMismatchQuestion(loginHost, *certificate)))
        throw QuietException("Peer verification failed - hostname doesn't match");
    }
  }

  // An authentication failure throws AuthException rather than ErrorException, with the reason
  // chosen by LoginReason.
  if (!client.Authenticate(credentials.user, credentials.user, credentials.password)) {
    const std::string reason = LoginReason(client);
    viewerLog.WriteLine(1, "Authentication failed: %s\n", reason.c_str());
    wait_.reset();
    throw AuthException(LoadString(IDS_LOGIN_FAILED) + ": " + reason);
  }

  const std::string localHost = LocalHostName();
  client.SetProtocolValue(kProtocolValue);
  client.SetTerminalType(options.terminalType);
  // The local host name serves as terminal host, terminal display and screen host alike.
  client.SetTerminalHost(localHost);
  client.SetTerminalDisplay(localHost);
  client.AddParameter("LANG", credentials.language);
  const TerminalScreen screen = DescribeTerminalScreen(options);
  client.AddScreen(localHost, screen.depth, screen.width, screen.height);
  viewerLog.WriteLine(1, "Screen parameters: [%d,%d]\n", screen.width, screen.height);

  // On failure the message shows the server's own text.
  if (!client.SendTerminalParameters()) {
    viewerLog.WriteLine(1, "Login failed: %s\n", client.ServerText().c_str());
    wait_.reset();
    throw ErrorException(LoadString(IDS_LOGIN_FAILED) + ": " + client.ServerText());
  }

  RenderAssignment node;
  // An empty render node, or one SplitHostDisplay cannot split into host and port, ends the
  // attempt.
  if (client.RenderNode().empty() ||
      !SplitHostDisplay(client.RenderNode(), &node.host, &node.port, 255)) {
    wait_.reset();
    throw ErrorException(LoadString(IDS_INVALID_NODE) + ": " + client.ServerText());
  }
  // The sharing flag, the render connection's TLS flag and its password all come from the login
  // client's reply.
  node.shared = client.Shared();
  viewerLog.WriteLine(0, "sharedstatus: %d\n", node.shared ? 1 : 0);
  node.tls = client.RenderTls();
  viewerLog.WriteLine(0, "rfb tls status: %d\n", node.tls ? 1 : 0);
  node.rfbPassword = client.RenderPassword();
  return node;
}

void LoginProcedure::ConnectingToRenderNode() {
  // Changes the wait dialog's text only while it is still open and the login was interactive.
  if (wait_ && !userGiven_) wait_->SetText(LoadString(IDS_WAIT_CONNECTING));
}

// Closes the wait dialog once the render connection is authenticated.
void LoginProcedure::Authenticated() { wait_.reset(); }

std::unique_ptr<TlsConnection> LoginProcedure::OpenRenderTls(int socket, const std::string& host) {
  auto tls = std::make_unique<TlsSocket>(socket);
  // A trust store that cannot be loaded ends the connection with an error and no question to the
  // user.
  if (!tls->LoadDefaultCertificates()) {
    viewerLog.WriteLine(0, "Failed to load default ca certificates: %s\n", host.c_str());
    throw ErrorException(kSystemTrustStoreFailed);
  }
  // The operator's certificates vouch for the render nodes as they do for the login server: a
  // site's own authority need not be asked about at every connection.
  tls->LoadCertificateFile(OperatorCertificateFile());
  // The operator file's result is not checked, so a missing file does not stop the connection;
  // clearing OpenSSL's error queue drops any error the loading left behind.
  ERR_clear_error();
  viewerLog.WriteLine(1, "TLS/SSL for RFB connection initialized\n");
  if (!tls->Connect()) {
    viewerLog.WriteLine(0, "TLS/SSL Handshake failed: %s\n", TlsErrorText().c_str());
    throw ErrorException("TLS/SSL Handshake failed!");
  }
  viewerLog.WriteLine(1, "TLS/SSL handshake succesful\n");

  const PeerCertificate* certificate = tls->GetPeerCertificate();
  // The login server's own certificate vouches for the render node it named.
  const bool loginServersOwn =
      certificate && loginCertificate_ && certificate->SameCertificate(*loginCertificate_);
  const PeerIdentity identity = tls->VerifyPeer();
  // The connection is accepted without a question when the default verification trusts the peer or
  // the peer shows the login server's own certificate; otherwise the user decides.
  if (identity == kIdentityTrusted || loginServersOwn) {
    viewerLog.WriteLine(1, "Server identity verified\n");
  } else {
    viewerLog.WriteLine(0, "Could not verify server identity: %d\n", static_cast<int>(identity));
    if (!UserAccepts(IdentityQuestion(identity)))
      throw QuietException("rfb peer verification failed");
  }
  // A certificate that is valid for some other name would otherwise pass for the render node.
  if (certificate && !loginServersOwn && !hvcb::CertificateMatchesHost(*certificate, host)) {
    // The name check is skipped when there is no certificate or when it is the login server's own.
    viewerLog.WriteLine(0, "Render server certificate does not match hostname %s\n", host.c_str());
    if (!UserAccepts(HostMismatchQuestion(host, *certificate)))
      throw QuietException("rfb peer verification failed - hostname doesn't match");
  }
  return tls;
}

void InstallLoginProcedure() {
  // Each new session gets a fresh LoginProcedure, so no state carries over between attempts.
  SetSessionStartFactory([](ClientConnection&) { return std::make_unique<LoginProcedure>(); });
}
