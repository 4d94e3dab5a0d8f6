/*
 * Drives the client's handshake against a scripted server through SessionHarness: the version
 * exchange, the authentication schemes and their failures, ClientInit and ServerInit. Start plays
 * a whole HandshakeScript and returns a transcript of what the client sent. Run lets a test play
 * the server by hand and returns the exception the session raised, which ExpectRaised checks for
 * class and text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session/client_connection.h"
#include "session/headless_window.h"
#include "session/server_limits.h"
#include "session_test_util.h"
#include "support/session_harness.h"

using namespace rfbtest;
using sessiontest::ClusterPrefixed;
using sessiontest::ExpectRaised;

namespace {

// ---- version exchange ----

struct AcceptedVersion {
  const char* server;
  bool capabilityReport;
};

TEST(Handshake, AcceptedServersAreAnsweredWithLevel342) {
  const AcceptedVersion cases[] = {
      {"RFB 003.042\n", true},
      {"RFB 003.050\n", true},
      {"RFB 004.001\n", false},  // major above 3 is accepted, but below the private minor
      {"RFB 005.000\n", false},
  };
  for (const AcceptedVersion& c : cases) {
    SCOPED_TRACE(c.server);
    SessionHarness h;
    HandshakeScript script;
    script.version = c.server;
    const HandshakeTranscript t = h.Start(script);
    EXPECT_EQ(t.clientVersion, "RFB 003.042\n");
    EXPECT_EQ(t.capabilityReport.has_value(), c.capabilityReport);
    EXPECT_EQ(h.Session().ServerVersion().AtPrivateLevel(), c.capabilityReport);
  }
}

TEST(Handshake, ServersBelowTheLevelAreRefusedWithoutAnAnswer) {
  // Each version below 3.042 must raise the too-old text, and the client must close without
  // writing a single byte.
  for (const char* line : {"RFB 003.041\n", "RFB 003.008\n", "RFB 003.003\n"}) {
    SCOPED_TRACE(line);
    SessionHarness h;
    std::vector<uint8_t> answer;
    bool closed = false;
    const auto raised = h.Run([&](RfbPeer& peer) {
      peer.Send(line, 12);
      // ClientClosed waits with a limit of 5000 for the client to close, and collects whatever the
      // client sent into answer.
      closed = peer.ClientClosed(5000, &answer);
    });
    ExpectRaised<VersionException>(raised, LoadString(IDS_SERVER_TOO_OLD), false);
    EXPECT_TRUE(closed);
    EXPECT_TRUE(answer.empty()) << "the client answered a refused server";
  }
}

TEST(Handshake, UnparsableVersionLineIsAWarningWithTheMismatchText) {
  // Each line is a full 12 bytes, so the failure comes from parsing and not from a short read.
  for (const char* line : {"XFB 003.042\n", "RFB3.042 abc", "RFB .......\n"}) {
    SCOPED_TRACE(line);
    SessionHarness h;
    const auto raised = h.Run([&](RfbPeer& peer) {
      peer.Send(line, 12);
      peer.ClientClosed(5000);
    });
    ExpectRaised<WarningException>(raised, ClusterPrefixed(LoadString(IDS_VERSION_MISMATCH)), true);
  }
}

TEST(Handshake, PeerClosingBeforeTheVersionLineEndsQuietly) {
  SessionHarness h;
  // Only 6 of the 12 version bytes arrive before the close, which must end in the quiet exception
  // rather than a warning.
  const auto raised = h.Run([](RfbPeer& peer) {
    peer.Send("RFB 00", 6);
    peer.CloseConnection();
  });
  ExpectRaised<QuietException>(raised, "Connection closed.", false);
}

// ---- authentication ----

struct FailedAuthentication {
  const char* name;
  uint32_t scheme;
  uint32_t result;
  std::string reason;
};

// Serves a handshake with the given scheme, result and reason, expects the client to close, and
// checks that the exception raised is of class E with the cluster-prefixed text.
template <typename E>
void ExpectAuthenticationFailure(const FailedAuthentication& c, const std::string& text,
                                 bool close) {
  SCOPED_TRACE(c.name);
  SessionHarness h;
  HandshakeScript script;
  script.scheme = c.scheme;
  script.authResult = c.result;
  script.failureReason = c.reason;
  const auto raised = h.Run([&](RfbPeer& peer) {
    peer.ServeHandshake(script);
    EXPECT_TRUE(peer.ClientClosed(5000));
  });
  ExpectRaised<E>(raised, ClusterPrefixed(text), close);
}

// Scheme 0 passes the server's reason on, even when it is empty. Under scheme 2, results 1, 2 and
// 7 raise three different classes, and scheme 9 is not known at all.
TEST(Handshake, AuthenticationFailuresRaiseTheirClassesWithTheClusterPrefix) {
  const std::string internal = LoadString(IDS_INTERNAL_ERROR);
  ExpectAuthenticationFailure<WarningException>({"scheme 0 with reason", 0, 0, "Too many clients"},
                                                "Too many clients", true);
  ExpectAuthenticationFailure<WarningException>({"scheme 0 with empty reason", 0, 0, ""}, "", true);
  ExpectAuthenticationFailure<AuthException>({"challenge refused", 2, 1, ""}, internal, true);
  ExpectAuthenticationFailure<WarningException>({"too many tries", 2, 2, ""}, internal, true);
  ExpectAuthenticationFailure<ErrorException>({"unknown result", 2, 7, ""}, internal, false);
  ExpectAuthenticationFailure<ErrorException>({"unknown scheme", 9, 0, ""},
                                              "Unknown authentication scheme!", false);
}

TEST(Handshake, OverlongFailureReasonEndsTheHandshakeWithoutReadingIt) {
  SessionHarness h;
  const auto raised = h.Run([](RfbPeer& peer) {
    peer.ExchangeVersion("RFB 003.042\n");
    // Scheme 0 with a reason length of 0xFFFFFFF0, followed by only a few bytes: the client must
    // refuse by length alone, and its error must mention "failure reason".
    peer.Send(WireBuilder().U32(0).U32(0xFFFFFFF0u).Text("only a little"));
    peer.ClientClosed(5000);
  });
  ASSERT_TRUE(raised);
  try {
    std::rethrow_exception(raised);
  } catch (const ErrorException& e) {
    EXPECT_NE(e.Text().find("failure reason"), std::string::npos) << e.Text();
  }
}

TEST(Handshake, ChallengeIsAnsweredWithTheMirroredKeyResponse) {
  SessionHarness h;
  h.SetPassword("secret");
  HandshakeScript script;
  script.scheme = 2;
  const HandshakeTranscript t = h.Start(script);
  // OpenSSL's DES-ECB of bytes 0..15 under the mirrored key of "secret".
  const std::array<uint8_t, 16> expected{0xee, 0x22, 0x53, 0x9f, 0x33, 0xa5, 0x98, 0x3e,
                                         0xc1, 0x2f, 0x9c, 0x2e, 0xdb, 0xc9, 0x95, 0xdd};
  // These bytes equal the "secret" case in des_test, which uses the same counting challenge.
  EXPECT_EQ(t.response, expected);
  EXPECT_STREQ(h.Session().SessionPassword(), "secret") << "only the working copy is wiped";
}

TEST(Handshake, NoAuthenticationGoesStraightToClientInit) {
  SessionHarness h;
  const HandshakeTranscript t = h.Start();
  // The shared flag defaults to 0, and with no challenge the response stays all zero bytes.
  EXPECT_EQ(t.shared, 0);
  EXPECT_EQ(t.response, (std::array<uint8_t, 16>{}));
}

// ---- ClientInit and ServerInit ----

TEST(Handshake, ClientInitCarriesTheSharedOption) {
  for (bool shared : {false, true}) {
    SCOPED_TRACE(shared);
    QRDOptions options;
    options.shared = shared;
    SessionHarness h(options);
    EXPECT_EQ(h.Start().shared, shared ? 1 : 0);
  }
}

TEST(Handshake, ServerInitSetsGeometryTitleAndCentresTheWindow) {
  // The empty name case checks that an empty title is set, and that the window is still fitted
  // exactly once, with true.
  for (const std::string& name : {std::string("render node 7"), std::string()}) {
    SCOPED_TRACE(name);
    SessionHarness h;
    HandshakeScript script;
    script.width = 800;
    script.height = 600;
    script.desktopName = name;
    h.Start(script);
    ClientConnection& s = h.Session();
    EXPECT_EQ(s.FramebufferWidth(), 800);
    EXPECT_EQ(s.FramebufferHeight(), 600);
    EXPECT_EQ(s.DesktopName(), name);
    EXPECT_EQ(h.Window().Title(), name);
    EXPECT_EQ(h.Window().FitCalls(), std::vector<bool>{true});
    EXPECT_EQ(s.ServerInitialisation().format, pixel_formats::k32Bit);
  }
}

TEST(Handshake, DesktopNameLongerThanTheLimitEndsTheSessionWithAnError) {
  SessionHarness h;
  const auto raised = h.Run([](RfbPeer& peer) {
    peer.ExchangeVersion("RFB 003.042\n");
    peer.SendU32(1);
    peer.ReadClientInit();
    uint8_t format[16];
    pixel_formats::k32Bit.ToWire(format);
    peer.Send(
        WireBuilder().U16(64).U16(48).Bytes(format, 16).U32(kMaxServerFieldLength + 1).Text("x"));
    peer.ClientClosed(5000);
  });
  ASSERT_TRUE(raised);
  try {
    std::rethrow_exception(raised);
  } catch (const ErrorException& e) {
    // rfind at position 0 returning 0 tests that the text starts with the prefix.
    EXPECT_EQ(e.Text().rfind(ClusterPrefixed("Server sent a desktop name of "), 0), 0u) << e.Text();
  }
}

TEST(Handshake, DesktopNameAtTheLimitIsRead) {
  SessionHarness h;
  HandshakeScript script;
  // A name of exactly kMaxServerFieldLength characters is the largest accepted, one below the
  // refused case above.
  script.desktopName = std::string(kMaxServerFieldLength, 'n');
  h.Start(script);
  EXPECT_EQ(h.Session().DesktopName().size(), kMaxServerFieldLength);
}

}  // namespace
