// The greeting's TLS flag, STARTTLS with a certificate made by the test, and the TLS version
// cap, with real OpenSSL clients.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "login_server/server_process.h"
#include "login_server/test_client.h"

namespace login_test {
namespace {

constexpr auto npos = std::string::npos;

std::vector<std::string> Base(std::vector<std::string> more, bool certificate = true) {
  std::vector<std::string> args = {"--server-name", "testhost", "--user", "alice"};
  if (certificate)
    args.insert(args.end(),
                {"--cert", TestCertificate().certFile, "--key", TestCertificate().keyFile});
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

const Environment kAlice = {{"HALVORA_LOGIN_PASSWORD", "wonderland"}};

TEST(Tls, TheGreetingCarriesTheMechanismsAndTheTlsFlag) {
  struct Case {
    std::vector<std::string> args;
    bool certificate;
    std::string greeting;
  };
  const std::vector<Case> cases = {
      {{"--tls", "required"}, true, "220 testhost HVLOGIN {PLAIN} {REQUIRED}"},
      {{"--tls", "optional"}, true, "220 testhost HVLOGIN {PLAIN} {OPTIONAL}"},
      {{"--tls", "disabled"}, true, "220 testhost HVLOGIN {PLAIN} {DISABLED}"},
      {{"--tls", "none"}, true, "220 testhost HVLOGIN {PLAIN}"},
      {{}, true, "220 testhost HVLOGIN {PLAIN} {OPTIONAL}"},
      {{}, false, "220 testhost HVLOGIN {PLAIN}"},
      {{"--tls", "disabled"}, false, "220 testhost HVLOGIN {PLAIN} {DISABLED}"},
      {{"--mechs", "GSSAPI PLAIN", "--tls", "optional"},
       true,
       "220 testhost HVLOGIN {GSSAPI PLAIN} {OPTIONAL}"},
      {{"--mechs", ""}, false, "220 testhost HVLOGIN {}"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("--once");
    ServerProcess server(Base(args, c.certificate), kAlice);
    ASSERT_GT(server.Port(), 0) << server.Log();
    TestClient client(server.Port());
    EXPECT_EQ(client.ReadLine(), c.greeting);
  }
}

TEST(Tls, RequiredTlsRefusesAuthenticationBeforeStartTlsAndLogsInAfterIt) {
  ServerProcess server(Base({"--tls", "required", "--logins", "2"}), kAlice);
  ASSERT_GT(server.Port(), 0) << server.Log();
  {
    TestClient client(server.Port());
    ASSERT_TRUE(client.ReadLine());
    client.Send("AUTH PLAIN " + Base64(std::string("\0alice\0wonderland", 17)));
    EXPECT_EQ(client.ReadLine(), "530 Must issue a STARTTLS command first");
  }
  LoginScript script;
  script.startTls = true;
  const Transcript t = RunLogin(server.Port(), script);
  EXPECT_EQ(ReplyTo(t, "starttls"), "220 Ready to start TLS");
  EXPECT_EQ(ReplyTo(t, "tls").rfind("TLSv1.", 0), 0u) << ReplyTo(t, "tls");
  EXPECT_EQ(ReplyTo(t, "auth"), "235 Authentication successful");
  EXPECT_EQ(ReplyTo(t, "end"), "250 session2 127.0.0.1:5900 - 0 0");
  EXPECT_EQ(server.WaitForExit(), 0);
  EXPECT_NE(server.Log().find("login 2: TLS established: TLSv1."), npos) << server.Log();
}

TEST(Tls, StartTlsIsRefusedUnlessTheGreetingOffersIt) {
  struct Case {
    std::vector<std::string> args;
    bool certificate;
  };
  const std::vector<Case> cases = {
      {{"--tls", "disabled"}, true}, {{"--tls", "none"}, true}, {{}, false}};
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("--once");
    ServerProcess server(Base(args, c.certificate), kAlice);
    ASSERT_GT(server.Port(), 0) << server.Log();
    TestClient client(server.Port());
    ASSERT_TRUE(client.ReadLine());
    client.Send("STARTTLS");
    EXPECT_EQ(client.ReadLine(), "454 TLS not available");
  }
}

TEST(Tls, ASecondStartTlsIsRefused) {
  ServerProcess server(Base({"--once"}), kAlice);
  ASSERT_GT(server.Port(), 0) << server.Log();
  TestClient client(server.Port());
  ASSERT_TRUE(client.ReadLine());
  client.Send("STARTTLS");
  ASSERT_EQ(client.ReadLine(), "220 Ready to start TLS");
  ASSERT_TRUE(client.StartTls());
  client.Send("STARTTLS");
  EXPECT_EQ(client.ReadLine(), "503 TLS already active");
}

// A server capped at TLS 1.1 is what a client must refuse; a client that still allows 1.1
// gets exactly that version.
TEST(Tls, AServerCappedAtTls11HandsOnlyOldClientsATls11Session) {
  ServerProcess server(Base({"--tls-max", "1.1", "--logins", "2"}), kAlice);
  ASSERT_GT(server.Port(), 0) << server.Log();
  LoginScript modern, old;
  modern.startTls = old.startTls = true;
  old.tls.legacy = true;
  old.tls.maxVersion = TLS1_1_VERSION;
  EXPECT_EQ(ReplyTo(RunLogin(server.Port(), modern), "tls"), "failed");
  const Transcript t = RunLogin(server.Port(), old);
  EXPECT_EQ(ReplyTo(t, "tls"), "TLSv1.1");
  EXPECT_EQ(ReplyTo(t, "end"), "250 session2 127.0.0.1:5900 - 0 0");
  EXPECT_EQ(server.WaitForExit(), 0) << server.Log();
  EXPECT_NE(server.Log().find("login 1: ended: TLS handshake failed"), npos) << server.Log();
}

// Requests sent in the clear behind STARTTLS must not count as sent under TLS.
TEST(Tls, RequestsSentBeforeTheHandshakeAreNotTaken) {
  ServerProcess server(Base({"--once"}), kAlice);
  ASSERT_GT(server.Port(), 0) << server.Log();
  {
    TestClient client(server.Port());
    ASSERT_TRUE(client.ReadLine());
    client.SendRaw("STARTTLS\r\nAUTH PLAIN " + Base64(std::string("\0alice\0wonderland", 17)) +
                   "\r\n");
    ASSERT_EQ(client.ReadLine(), "220 Ready to start TLS");
    // Either the plaintext was dropped and the handshake works, or it spoilt the handshake;
    // in no case is the client authenticated.
    if (client.StartTls()) {
      client.Send("TERMPARMS testclient :0 2 2 1 0");
      EXPECT_EQ(client.ReadLine(), "503 Not authenticated");
    }
  }
  EXPECT_EQ(server.WaitForExit(), 0);
  EXPECT_EQ(server.Log().find("<- AUTH"), npos) << server.Log();
}

TEST(Tls, AClientThatIsNotSpeakingTlsIsDroppedAndTheNextLoginWorks) {
  ServerProcess server(Base({"--logins", "2"}), kAlice);
  ASSERT_GT(server.Port(), 0) << server.Log();
  {
    TestClient client(server.Port());
    ASSERT_TRUE(client.ReadLine());
    client.Send("STARTTLS");
    ASSERT_EQ(client.ReadLine(), "220 Ready to start TLS");
    client.SendRaw(std::string("this is not a TLS client hello\r\n") + std::string(600, '\x16'));
    EXPECT_TRUE(client.WaitForClose());
  }
  LoginScript script;
  script.startTls = true;
  EXPECT_EQ(ReplyTo(RunLogin(server.Port(), script), "end"), "250 session2 127.0.0.1:5900 - 0 0");
  EXPECT_EQ(server.WaitForExit(), 0);
  EXPECT_NE(server.Log().find("login 1: ended: TLS handshake failed"), npos) << server.Log();
}

}  // namespace
}  // namespace login_test
