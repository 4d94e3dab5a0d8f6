/*
 * Sets up one client session to a render node and hands it to an update thread. The constructors
 * differ only in where the peer comes from: nothing yet, an accepted socket, or a host and port;
 * each calls Init. Run learns the render node, connects and calls BringUpSession, which does the
 * RFB handshake, creates the viewer window and starts the thread whose body is run_undetached.
 * Destroy closes the session and either joins that thread, which deletes it, or deletes it
 * directly.
 */
#include "session/client_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "quarlin.h"

#include "core/exceptions.h"
#include "core/log.h"
#include "core/strings.h"
#include "platform/system_info.h"
#include "platform/tcp.h"
#include "core/host_display.h"
#include "platform/window_message.h"
#include "session/decode_pool.h"
#include "session/display_hooks.h"
#include "session/framebuffer_setup.h"
#include "session/session_registry.h"
#include "session/session_start.h"
#include "session/tls_connection.h"
#include "session/update_loop.h"
#include "session/viewer_window.h"

ClientConnection::ClientConnection(SessionRegistry* application)
    : omni_thread(nullptr, PRIORITY_NORMAL), application_(application) {
  Init();
}

ClientConnection::ClientConnection(SessionRegistry* application, int socket)
    : omni_thread(nullptr, PRIORITY_NORMAL), application_(application), accepted_(true) {
  Init();
  transport_.Attach(socket);
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  if (::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
      peer.sin_family == AF_INET) {
    // s_addr holds the address in network order, so its bytes are already the four octets from
    // first to last.
    const auto* a = reinterpret_cast<const uint8_t*>(&peer.sin_addr.s_addr);
    std::snprintf(host_, sizeof host_, "%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
    port_ = ntohs(peer.sin_port);
  } else {
    std::snprintf(host_, sizeof host_, "(unknown)");
    port_ = 0;
  }
}

ClientConnection::ClientConnection(SessionRegistry* application, const std::string& host, int port)
    : omni_thread(nullptr, PRIORITY_NORMAL), application_(application) {
  Init();
  std::snprintf(host_, sizeof host_, "%.250s", host.c_str());
  port_ = port;
}

void ClientConnection::Init() {
  if (application_) options_ = application_->Options();
  EnsureNetworkBuffer(kInitialNetworkBuffer);
  // registered_ records whether the registry took the session, so the destructor removes only what
  // was added.
  if (application_) registered_ = application_->AddSession(this);

  uint64_t memory = platform::PhysicalMemoryBytes();
  // An unknown memory size counts as 2 GiB minus one byte, here and in CacheBudgetMiB.
  if (memory == UINT64_MAX) memory = 2147483647;
  viewerLog.WriteLine(0, "available physical memory %d MB\n", static_cast<int>(memory / 1048576));
  imageCacheMiB_ = CacheBudgetMiB(memory);
  codecContext_ = quarlin_new_context(static_cast<uint64_t>(imageCacheMiB_) * 1048576);

  transport_.LeftOverCount() = 0;
  transport_.LeftOverPosition() = transport_.LeftOverStart();
}

int ClientConnection::CacheBudgetMiB(uint64_t physicalMemory) {
  if (physicalMemory == UINT64_MAX) physicalMemory = 2147483647;
  // Example: 256 MiB of memory gives 268435456 / 2097152 = 128 MiB of cache; more than 512 MiB
  // gives 256.
  if (physicalMemory > 536870912ull) return 256;
  return static_cast<int>(physicalMemory / 2097152);
}

ClientConnection::~ClientConnection() {
  viewer_.reset();
  window_ = nullptr;
  quarlin_free_context(codecContext_);
  codecContext_ = nullptr;
  transport_.CloseSocket();
  if (application_ && registered_) application_->RemoveSession(this);
  // The transport drops its pointer before the TLS object it points to is deleted.
  transport_.SetTls(nullptr);
  delete tls_;
  // The password is wiped so that it does not stay in freed memory.
  std::memset(sessionPassword_, 0, sizeof sessionPassword_);
}

void ClientConnection::EnsureNetworkBuffer(size_t n) {
  omni_mutex_lock lock(netBufLock_);
  netBuf_.Ensure(n);
}

void ClientConnection::Close() {
  kill_ = true;
  running_ = false;
  transport_.CloseSocket();
}

void ClientConnection::SetTls(TlsConnection* tls) {
  // The session owns the TLS object: setting another deletes the old one, setting the same one
  // keeps it.
  if (tls_ != tls) delete tls_;
  tls_ = tls;
  transport_.SetTls(tls);
}

void ClientConnection::SetSessionPassword(const std::string& password) {
  std::memset(sessionPassword_, 0, sizeof sessionPassword_);
  // Only the first 8 characters are kept; the buffer is cleared first so that nothing of an
  // earlier password remains.
  std::strncpy(sessionPassword_, password.c_str(), 8);
}

void ClientConnection::ConnectToRenderNode() {
  // Ports above 65535 carry a multiplexer port in the high half and the display behind it in
  // the low half.
  const bool multiplexed = port_ > 65535;
  const int tcpPort = multiplexed ? (port_ >> 16) : port_;
  viewerLog.WriteLine(0, "muxerport=%d, display=%d\n", tcpPort, port_ & 0xFFFF);
  std::string error;
  platform::ConnectFailure failure;
  const int fd = platform::ConnectTcp(host_, tcpPort, kConnectTimeoutMs, &error, &failure);
  if (fd < 0) {
    viewerLog.WriteLine(0, "Connection to %s port %d failed: %s\n", host_, tcpPort, error.c_str());
    // A socket that cannot be made is a warning; a failed name lookup and a failed connect are
    // errors, each with its own text.
    if (failure == platform::ConnectFailure::kSocket)
      throw WarningException(LoadString(IDS_NO_SOCKET));
    if (failure == platform::ConnectFailure::kLookup)
      throw ErrorException(LoadString(IDS_NAME_LOOKUP_FAILED));
    throw ErrorException(LoadString(IDS_CONNECT_HOST_FAILED));
  }
  transport_.Attach(fd);
  viewerLog.WriteLine(0, "Connected to %s port %d\n", host_, tcpPort);
  if (multiplexed) {
    char preamble[16];
    const int n = std::snprintf(preamble, sizeof preamble, "%d\n", port_ & 0xFFFF);
    WriteExact(preamble, n);
  }
  if (options_.tlsForRfb) {
    // Only the login procedure knows the certificates to judge the render server by.
    if (!start_) throw ErrorException("TLS/SSL Handshake failed!");
    // The render TLS object replaces any earlier one and is owned by the session from here on.
    SetTls(start_->OpenRenderTls(fd, host_).release());
  }
}

namespace {

// The pause before the render connection gives the render node time to set the session up
// after the login. Tests shorten it through the environment.
int ConnectPauseMs() {
  // An unparsable value reads as 0, which skips the pause in Run.
  if (const char* v = std::getenv("HALVORA_CONNECT_PAUSE_MS")) return std::atoi(v);
  return 3000;
}

int HandshakeTimeoutMs(bool accepted) {
  if (const char* v = std::getenv("HALVORA_HANDSHAKE_TIMEOUT_MS")) return std::atoi(v);
  // Accepted connections get kCallerHandshakeTimeoutMs, outgoing ones kHandshakeTimeoutMs, unless
  // the environment overrides both.
  return accepted ? ClientConnection::kCallerHandshakeTimeoutMs
                  : ClientConnection::kHandshakeTimeoutMs;
}

template <typename E>
[[noreturn]] void RaiseWithClusterPrefix(const E& e, bool close) {
  // The exception is rethrown as its own type, with the cluster failure text in front of its
  // message.
  throw E(
      LoadString(IDS_CLUSTER_FAILED) + ": " + LoadString(IDS_CLUSTER_EXPLANATION) + " " + e.Text(),
      close);
}

}  // namespace

void ClientConnection::Run() {
  // The login dialogs and the wait dialog live only as long as the bring-up.
  start_ = CreateSessionStartFor(*this);
  // The guard resets start_ on every way out of Run, exceptions included, so the login dialogs
  // never outlive the bring-up.
  struct EndStart {
    std::unique_ptr<SessionStart>& start;
    ~EndStart() { start.reset(); }
  } endStart{start_};

  if (!options_.renderDisplay.empty()) {
    std::string host;
    int port = 0;
    if (!SplitHostDisplay(options_.renderDisplay, &host, &port))
      throw WarningException(LoadString(IDS_INVALID_NODE), true);
    std::snprintf(host_, sizeof host_, "%.250s", host.c_str());
    port_ = port;
    SetSessionPassword(options_.password);
  } else if (transport_.Socket() < 0 && port_ < 0) {
    // Without a login procedure there is no way to learn a render node.
    if (!start_) throw WarningException(LoadString(IDS_INVALID_NODE), true);
    // Reached only when there is neither an accepted socket nor a port from a constructor; the
    // login's assignment then sets host, port, password, sharing and TLS.
    const RenderAssignment node = start_->Login(*this);
    std::snprintf(host_, sizeof host_, "%.250s", node.host.c_str());
    port_ = node.port;
    SetSessionPassword(node.rfbPassword);
    options_.shared = node.shared;
    options_.tlsForRfb = node.tls;
  }
  if (start_) start_->ConnectingToRenderNode();
  // A server that called the listening daemon has its session ready; no login came before.
  if (const int pause = ConnectPauseMs(); pause > 0 && !accepted_)
    omni_thread::sleep(pause / 1000, (pause % 1000) * 1000000);
  // Only the three exception types below get the cluster prefix; any other exception leaves Run
  // unchanged.
  try {
    if (transport_.Socket() < 0) ConnectToRenderNode();
    TuneSocket();
    BringUpSession();
  } catch (const AuthException& e) {
    RaiseWithClusterPrefix(e, true);
  } catch (const WarningException& e) {
    RaiseWithClusterPrefix(e, true);
  } catch (const ErrorException& e) {
    RaiseWithClusterPrefix(e, false);
  }
}

// The RFB part of the bring-up: handshake, window, framebuffer, announcements, update thread.
void ClientConnection::BringUpSession() {
  // A peer that connects and never speaks (a daemon's caller, a hung render node) would
  // otherwise hold the window's thread for ever. The update thread waits as long as it must.
  transport_.SetReadTimeout(HandshakeTimeoutMs(accepted_));
  serverVersion_ = ExchangeProtocolVersion(transport_);
  Authenticate(transport_, sessionPassword_);
  if (start_) start_->Authenticated();

  // The window is created only after authentication has succeeded, so a failed login leaves none
  // behind.
  viewer_ = CreateViewerWindowFor(*this);
  SetWindow(viewer_->Target());

  WriteClientInit(transport_, options_.shared);
  serverInit_ = ReadServerInitialisation(transport_);
  // Once the server's initialisation is read, the read timeout is cleared so that the update
  // thread can wait as long as it must.
  transport_.SetReadTimeout(0);
  framebufferWidth_ = serverInit_.width;
  framebufferHeight_ = serverInit_.height;
  viewer_->SetTitle(serverInit_.desktopName);
  viewer_->FitWindowToScreen(true);

  // The client pixel format depends on the viewer's screen, so it is chosen after the window
  // exists and before it is announced and the bitmap is created.
  ChooseClientPixelFormat();
  AnnounceFormatAndEncodings();
  CreateFramebufferBitmap();
  SendMessageFileIfNamed();

  // Set before the thread starts, so that Destroy joins it instead of deleting the session under
  // it.
  threadStarted_ = true;
  start_undetached();
}

void ClientConnection::ChooseClientPixelFormat() {
  clientFormat_ = ::ChooseClientPixelFormat(
      options_, serverInit_.format, viewer_->ScreenBitsPerPixel(), viewer_->ScreenIsPaletteBased());
}

void ClientConnection::SendMessageFileIfNamed() {
  if (!application_) return;
  const std::optional<ApplicationMessage> message = application_->MessageFor(options_);
  if (!message) return;
  SendApplicationMessage(message->destinationApp.data(),
                         static_cast<int>(message->destinationApp.size()),
                         message->messageId.data(), static_cast<int>(message->messageId.size()),
                         message->body.data(), static_cast<int>(message->body.size()));
}

void ClientConnection::Destroy(ClientConnection* session) {
  if (!session) return;
  // Closing first sets the stop flags and closes the socket, so the update thread can see the
  // session stop before the join.
  session->Close();
  if (session->threadStarted_) {
    session->join(nullptr);  // deletes the session
  } else {
    delete session;
  }
}

void ClientConnection::ReserveCursorArea(int x, int y, int width, int height) {
  // Decoding into the area must finish before the cursor there is hidden.
  if (decodePool_) decodePool_->WaitForArea({x, y, width, height});
  HideCursorIn(x, y, width, height);
}

void ClientConnection::HideCursorIn(int x, int y, int width, int height) {
  if (SoftCursorHooks* hooks = cursorHooks_) hooks->ReserveCursorArea(x, y, width, height);
}

void ClientConnection::ReleaseCursorArea() {
  if (SoftCursorHooks* hooks = cursorHooks_) hooks->ReleaseCursorArea();
}

void* ClientConnection::run_undetached(void*) {
  // Body of the update thread that BringUpSession starts.
  UpdateLoop(*this).Run();
  return nullptr;
}
