// An RFB session over TLS: the update thread reads through the TLS session while the window
// thread writes through it. The server streams messages while the client streams pointer
// events, and then the server falls silent while the client goes on writing: a read waiting
// for the server must never hold up a write the server waits for.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/session_list.h"
#include "core/options.h"
#include "login/tls_socket.h"
#include "login_fixture.h"
#include "platform/message_box.h"
#include "session/client_connection.h"
#include "session/display_hooks.h"
#include "session/headless_window.h"
#include "session/viewer_window.h"
#include "support/rfb_peer.h"
#include "support/wire_builder.h"
#include "tls_peer.h"

namespace logintest {
namespace {

using rfbtest::ClientMessage;
using rfbtest::RfbPeer;
using rfbtest::WireBuilder;

constexpr int kWidth = 64;
constexpr int kHeight = 48;

class TlsSessionTest : public LoginTest {
 protected:
  void SetUp() override {
    LoginTest::SetUp();
    ::setenv("HALVORA_CONNECT_PAUSE_MS", "0", 1);
    SetViewerWindowFactory(
        [](ClientConnection& session) { return std::make_unique<HeadlessWindow>(session); });
    platform::SetMessageBoxHandler(
        [](platform::MessageKind, const std::string&, const std::string&, platform::MessageButtons,
           platform::MessageResult defaultButton) { return defaultButton; });
  }
  void TearDown() override {
    SetViewerWindowFactory(nullptr);
    platform::SetMessageBoxHandler(nullptr);
    LoginTest::TearDown();
  }

  QRDOptions options;
  SessionList sessions{options};
  TestCa ca;
};

// The server's n-th message: cut texts of many sizes, so that reads span TLS records.
std::string ServerText(int n) {
  return "update " + std::to_string(n) + " " +
         std::string(static_cast<size_t>(n * 37 % 6000), 'a' + n % 26);
}

// Checks each server text as it arrives on the update thread.
class CheckingClipboard : public ClipboardSink {
 public:
  void ServerCutText(const std::string& text) override {
    if (text != ServerText(received)) mismatches++;
    ++received;
  }
  std::atomic<int> received{0};
  std::atomic<int> mismatches{0};
};

int PointerX(int i) { return i % kWidth; }
int PointerY(int i) { return (i / kWidth) % kHeight; }

TEST_F(TlsSessionTest, UpdatesInAndPointerEventsOutRunTogetherWithoutStall) {
  CertificateSpec spec;
  spec.commonName = "render.test";
  const Certificate certificate = ca.Issue(spec);
  ServerTlsOptions serverOptions;
  serverOptions.certificate = &certificate;

  // client --TLS-- relay --plain-- scripted RFB server
  RfbPeer peer;
  const int plainLeg = peer.ConnectClient();
  Listener listener;
  int tlsLeg = -1;
  const int clientSocket = listener.ConnectPair(&tlsLeg);
  TlsRelay relay(MakeServerContext(serverOptions), tlsLeg, plainLeg);

  auto* tls = new TlsSocket(clientSocket);
  const std::string caFile = folder.Path() + "/ca.pem";
  WriteFile(caFile, ca.Root().Pem());
  ASSERT_TRUE(tls->LoadCertificateFile(caFile));
  ASSERT_TRUE(tls->Connect()) << TlsErrorText();
  EXPECT_EQ(tls->VerifyPeer(), kIdentityTrusted);

  viewerLog.SetVerbosity(1);
  auto* session = new ClientConnection(&sessions, clientSocket);
  session->SetTls(tls);
  CheckingClipboard clipboard;
  session->SetClipboardSink(&clipboard);

  rfbtest::HandshakeScript script;
  script.width = kWidth;
  script.height = kHeight;
  std::thread handshake([&] { peer.ServeHandshake(script); });
  session->Run();
  handshake.join();
  ASSERT_EQ(peer.ReadClientMessage().type, 3) << "the first update request";
  for (int i = 0; i < 5000 && !session->Running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(session->Running());

  // Server: messages as fast as they go, until told to stop.
  std::atomic<bool> streaming{true};
  std::atomic<int> updatesSent{0};
  std::string writerFailure;
  std::thread writer([&] {
    try {
      for (int n = 0; streaming && session->Running(); ++n) {
        peer.Send(WireBuilder().ServerCutText(ServerText(n)));
        ++updatesSent;
      }
    } catch (const std::exception& e) {
      writerFailure = e.what();
    }
  });

  // Server: every pointer event must arrive whole and in order, up to the key event that ends
  // the run.
  std::atomic<int> pointersSeen{0};
  std::string readerFailure;
  std::thread reader([&] {
    try {
      for (;;) {
        const ClientMessage m = peer.ReadClientMessage();
        if (m.type == 3) continue;  // update requests
        if (m.type == 4) break;
        if (m.type != 5) throw rfbtest::PeerError("unexpected message " + std::to_string(m.type));
        const int i = pointersSeen;
        if (m.bytes[1] != (i & 1) || m.U16At(2) != PointerX(i) || m.U16At(4) != PointerY(i))
          throw rfbtest::PeerError("pointer event " + std::to_string(i) + " out of order");
        ++pointersSeen;
      }
    } catch (const std::exception& e) {
      readerFailure = e.what();
    }
  });

  // The window thread's part: pointer events for a few seconds while messages pour in...
  std::atomic<int> sent{0};
  std::string windowFailure;
  std::thread window([&] {
    try {
      const auto streamUntil = std::chrono::steady_clock::now() + std::chrono::seconds(3);
      while (std::chrono::steady_clock::now() < streamUntil && session->Running()) {
        session->SendPointerEvent(PointerX(sent), PointerY(sent), sent & 1);
        ++sent;
      }
      // ...and while the update thread waits on a server that says nothing: once it has read
      // everything, it waits inside the TLS session for the next message.
      streaming = false;
      writer.join();
      const auto drained = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (clipboard.received < updatesSent && std::chrono::steady_clock::now() < drained)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      for (int i = 0; i < 2000 && session->Running(); ++i) {
        session->SendPointerEvent(PointerX(sent), PointerY(sent), sent & 1);
        ++sent;
      }
      session->SendKeyEvent(0xff0d, true);
    } catch (const std::exception& e) {
      windowFailure = e.what();
    }
  });
  // A write stuck behind the waiting read shows as the server's reader timing out; closing the
  // session then frees the window thread.
  reader.join();
  if (!readerFailure.empty()) session->Close();
  window.join();

  EXPECT_EQ(writerFailure, "");
  EXPECT_EQ(readerFailure, "") << "pointer events stalled or broke";
  EXPECT_EQ(windowFailure, "");
  EXPECT_EQ(pointersSeen, sent);
  EXPECT_GT(updatesSent, 100) << "the server did stream";
  EXPECT_GT(clipboard.received, 0);
  EXPECT_EQ(clipboard.received, updatesSent);
  EXPECT_EQ(clipboard.mismatches, 0);
  EXPECT_TRUE(session->Running()) << "no record was torn: the session never failed\n" << Output();
  ClientConnection::Destroy(session);
  viewerLog.SetVerbosity(0);
}

}  // namespace
}  // namespace logintest
