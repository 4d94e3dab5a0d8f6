// The login client with real parts on both sides: Cyrus SASL on the scripted server, TLS with
// the test's certificates, the registry store's settings, and what reaches the logs.
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>

#include "login/hv_login_client.h"
#include "login/login_errors.h"
#include "login/login_settings.h"
#include "login/sasl_session.h"
#include "login_fixture.h"
#include "login_peer.h"
#include "platform/registry.h"
#include "sasl_peer.h"

namespace logintest {
namespace {

using hvcb::HVLoginClient;

// Drives the login client against scripted loopback servers that use real components: Cyrus SASL
// through SaslPeer, TLS with certificates from a test CA, a DIGEST-MD5 security layer, and the
// extra-certificate path from the registry. ServeSaslLogin combines the fixture's certificate and
// server context with the users map into a server that requires TLS, checks a PLAIN password, and
// then answers a terminal description. Other tests cover connect failures, calls made out of turn,
// parameter and screen limits, and a search for secrets at the highest log and trace levels.
// kPassword is the one password that users accepts.
constexpr char kPassword[] = "Secr3t-Passw0rd";
constexpr char kRfbPassword[] = "Rfb-Pa55w0rd";

class LoginClientTest : public LoginTest {
 protected:
  void SetUp() override {
    LoginTest::SetUp();
    // The SASL library is initialised before any SaslPeer is built in a test.
    SaslPeer::InitialiseLibrary();
    TrustOperatorCa(ca);
    CertificateSpec spec;
    spec.commonName = "lhost";
    certificate = ca.Issue(spec);
    ServerTlsOptions options;
    options.certificate = &certificate;
    serverTls = MakeServerContext(options);
  }

  std::unique_ptr<HVLoginClient> NewClient(int port) {
    // The three false flags leave TLS to the server's greeting flag, as the protocol table shows
    // for rows without requestTls.
    auto client = std::make_unique<HVLoginClient>("127.0.0.1", port, false, false, false);
    client->SetTimeout(std::chrono::seconds(3));
    return client;
  }

  // A login server that requires TLS and checks the password with Cyrus SASL; after an
  // accepted login it serves the terminal description.
  void ServeSaslLogin(LoginPeer& peer) {
    peer.Serve([this](LoginPeer& p) {
      Play(p,
           {Send("220 lhost HVLOGIN {PLAIN} {REQUIRED}"), Expect("STARTTLS"), Send("220 go"),
            Handshake()},
           serverTls);
      SaslPeer sasl(users, folder.Path());
      // If SASL refuses the AUTH PLAIN exchange, the script returns without any terminal
      // description.
      if (!sasl.Authenticate(p, p.Expect("AUTH PLAIN "))) return;
      // The final tokens 0 1 give Shared false and RenderTls true; PlainPasswordCheckedByRealSasl
      // checks the RenderTls part.
      Play(p,
           {Expect("TERMPARMS *"), Send("200 ok"), Expect("END"),
            Send(std::string("250 s9 node3:5902 ") + kRfbPassword + " 0 1")},
           serverTls);
    });
  }

  TestCa ca;
  Certificate certificate;
  SslContext serverTls;
  // The only account the SASL server checks against.
  const std::map<std::string, std::string> users = {{"alice", kPassword}};
};

TEST_F(LoginClientTest, PlainPasswordCheckedByRealSasl) {
  struct Row {
    const char* password;
    bool accepted;
  };
  // Each row gets a fresh peer and server script, so the right and the wrong password each use
  // their own connection.
  for (const Row& row : {Row{kPassword, true}, Row{"wrong password", false}}) {
    LoginPeer peer;
    ServeSaslLogin(peer);
    {
      auto client = NewClient(peer.Port());
      ASSERT_TRUE(client->Connect()) << client->ErrorText();
      EXPECT_EQ(client->Authenticate("alice", "alice", row.password), row.accepted);
      if (row.accepted) {
        EXPECT_TRUE(client->SendTerminalParameters()) << client->ErrorText();
        EXPECT_EQ(client->RenderNode(), "node3:5902");
        EXPECT_EQ(client->RenderPassword(), kRfbPassword);
        EXPECT_TRUE(client->RenderTls());
      } else {
        // A wrong password surfaces as the server's refusal with code 505, not as a local error.
        EXPECT_EQ(client->Error(), hvcb::kServerError);
        EXPECT_EQ(client->ServerCode(), 505);
        EXPECT_EQ(client->ServerText(), " Authentication failed");
      }
    }
    EXPECT_EQ(peer.Finish(), "");
  }
}

TEST_F(LoginClientTest, NegotiatedSecurityLayerProtectsTheLinesAfterAuthentication) {
  LoginPeer peer;
  unsigned strength = 0;
  peer.Serve([&](LoginPeer& p) {
    // The greeting has no TLS flag and offers DIGEST-MD5 only, so the client stays in clear text.
    p.SendLine("220 lhost HVLOGIN {DIGEST-MD5}");
    // An integrity layer (strength 1): DIGEST-MD5's encrypting layers leak their cipher state
    // when disposed of, which the leak checker of the sanitizer build would report.
    SaslPeer sasl(users, folder.Path(), 1);
    if (!sasl.Authenticate(p, p.Expect("AUTH DIGEST-MD5"))) throw PeerFailure("refused");
    // Read before the layer takes over, and checked against 1 after Finish.
    strength = sasl.Strength();
    // From here on both ends speak through the layer; a plain line would not decode.
    p.UseLayer(sasl.Connection());
    Play(p,
         {Expect("TERMPARMS *"), Send("200 ok"), Expect("PARAM LANG de_DE"), Send("200 ok"),
          Expect("END"), Send("250 s1 node:5901 pw 1 0")},
         serverTls);
  });
  {
    auto client = NewClient(peer.Port());
    ASSERT_TRUE(client->Connect()) << client->ErrorText();
    // No TLS is started, so anything protecting the lines after AUTH comes from the SASL layer
    // alone.
    EXPECT_EQ(client->Tls(), nullptr);
    ASSERT_TRUE(client->Authenticate("alice", "alice", kPassword)) << client->ErrorText() << "\n"
                                                                   << Output();
    // Added after Authenticate, yet the script still expects PARAM LANG de_DE through the layer.
    client->AddParameter("LANG", "de_DE");
    EXPECT_TRUE(client->SendTerminalParameters()) << client->ErrorText();
    EXPECT_EQ(client->RenderNode(), "node:5901");
    EXPECT_TRUE(client->Shared());
  }
  EXPECT_EQ(peer.Finish(), "");
  EXPECT_EQ(strength, 1u);
}

TEST_F(LoginClientTest, ConnectFailuresBeforeTheGreeting) {
  int closedPort;
  {
    // The listener closes at the end of this scope, leaving a port with no listener for the
    // refused case.
    Listener gone;
    closedPort = gone.Port();
  }
  auto refused = NewClient(closedPort);
  EXPECT_FALSE(refused->Connect());
  EXPECT_EQ(refused->Error(), hvcb::kConnectionRefused);
  EXPECT_NE(Output().find("error connecting to server: 127.0.0.1"), std::string::npos);

  // 0 and values past 65535 are reported as kInvalidInput rather than as a connection error.
  for (const int port : {0, 70000, 10000000}) {
    auto invalid = NewClient(port);
    EXPECT_FALSE(invalid->Connect());
    EXPECT_EQ(invalid->Error(), hvcb::kInvalidInput) << port;
  }

  // The .invalid domain never resolves, so the address lookup fails; the client reports this as
  // kNotConnected and traces the host name.
  HVLoginClient unknown("no-such-host.invalid", 6666, false, false, false);
  EXPECT_FALSE(unknown.Connect());
  EXPECT_EQ(unknown.Error(), hvcb::kNotConnected);
  EXPECT_NE(Output().find("could not get address for host: 'no-such-host.invalid'"),
            std::string::npos);
}

TEST_F(LoginClientTest, OperationsOutOfTurnAreRefused) {
  // No Connect is made on this client, so StartTls and Authenticate both fail with kNotConnected.
  auto client = NewClient(1);
  EXPECT_FALSE(client->Authenticate("alice", "alice", kPassword));
  EXPECT_EQ(client->Error(), hvcb::kNotConnected);
  EXPECT_FALSE(client->StartTls());
  EXPECT_EQ(client->Error(), hvcb::kNotConnected);
  EXPECT_STREQ(client->ErrorText(), "Not connected to server");

  LoginPeer peer;
  peer.Serve([](LoginPeer& p) { p.SendLine("220 lhost HVLOGIN {PLAIN}"); });
  {
    auto connected = NewClient(peer.Port());
    ASSERT_TRUE(connected->Connect());
    EXPECT_TRUE(connected->Connect()) << "a second Connect reads no second greeting";
    EXPECT_EQ(connected->State(), HVLoginClient::kStateConnected);
  }
  EXPECT_EQ(peer.Finish(), "");
  // Neither Connect sent any line to the server.
  EXPECT_TRUE(peer.Received().empty());
}

TEST_F(LoginClientTest, ParametersAndScreensKeepTheirLimits) {
  LoginPeer peer;
  peer.Serve([this](LoginPeer& p) {
    Play(p,
         {Send("220 lhost HVLOGIN {PLAIN} {REQUIRED}"), Expect("STARTTLS"), Send("220 go"),
          Handshake(), Expect("AUTH PLAIN *"), Send("235 ok"), Expect("TERMPARMS *"),
          Send("200 ok")},
         serverTls);
    // After TERMPARMS, every line gets 200 until END, which gets the final reply, so any number of
    // PARAM and SCREEN lines is accepted.
    for (;;) {
      const std::string line = p.ReadLine();
      p.SendLine(line == "END" ? "250 s n:1 pw 0" : "200 ok");
      if (line == "END") break;
    }
  });
  {
    auto client = NewClient(peer.Port());
    // Sends 25 keys and then K0 again; only K0 to K19 reach the server, and K0 keeps its first
    // value v.
    for (int i = 0; i < 25; ++i) client->AddParameter("K" + std::to_string(i), "v");
    client->AddParameter("K0", "second value");
    // Of 12 screens only s0 to s9 are sent.
    for (int i = 0; i < 12; ++i) client->AddScreen("s" + std::to_string(i), 24, 800, 600);
    ASSERT_TRUE(client->Connect());
    ASSERT_TRUE(client->Authenticate("alice", "alice", "pw"));
    ASSERT_TRUE(client->SendTerminalParameters()) << client->ErrorText();
  }
  EXPECT_EQ(peer.Finish(), "");
  std::vector<std::string> params, screens;
  for (const std::string& line : peer.Received()) {
    if (line.rfind("PARAM ", 0) == 0) params.push_back(line);
    if (line.rfind("SCREEN ", 0) == 0) screens.push_back(line);
  }
  ASSERT_EQ(params.size(), 20u);
  EXPECT_EQ(params.front(), "PARAM K0 v");
  EXPECT_EQ(params.back(), "PARAM K19 v");
  ASSERT_EQ(screens.size(), 10u);
  EXPECT_EQ(screens.back(), "SCREEN s9 24 800 600");
  EXPECT_NE(Output().find("static capacity of extra_params reached"), std::string::npos);
  EXPECT_NE(Output().find("static capacity of screens reached"), std::string::npos);
}

TEST_F(LoginClientTest, OperatorCertificateFileProblems) {
  struct Row {
    const char* name;
    std::string fileText;  // empty: no file
    bool connects;
    std::string trace;
  };
  // A missing file is only traced and the login goes on. A file that cannot be used fails with
  // kTlsInitFailed, so for that row the server never starts TLS.
  const Row rows[] = {
      {"missing", "", true, "Could not read extra certificates"},
      {"unreadable", "-----BEGIN CERTIFICATE-----\nbroken\n-----END CERTIFICATE-----\n", false,
       "Failed to set TLS/SSL root certificate"},
  };
  for (const Row& row : rows) {
    const std::string path = folder.Path() + "/" + row.name + ".pem";
    if (!row.fileText.empty()) WriteFile(path, row.fileText);
    // Points the extra-certificate setting at this row's path; the missing row writes no file
    // there.
    platform::Registry::WriteString(kLoginSettingsKey, kExtraCertificatesValue, path);
    LoginPeer peer;
    peer.Serve([this, &row](LoginPeer& p) {
      Play(p, {Send("220 lhost HVLOGIN {PLAIN} {REQUIRED}"), Expect("STARTTLS"), Send("220 go")},
           serverTls);
      if (row.connects) p.StartTls(serverTls);
    });
    {
      auto client = NewClient(peer.Port());
      EXPECT_EQ(client->Connect(), row.connects) << row.name;
      if (row.connects) {
        ASSERT_NE(client->Tls(), nullptr);
        // With the setting pointing at this row's file, the handshake still completes, but
        // verification reports an unknown CA.
        EXPECT_EQ(client->Tls()->VerifyPeer(), kIdentityUnknownCa) << "nothing trusts the CA";
      } else {
        EXPECT_EQ(client->Error(), hvcb::kTlsInitFailed);
      }
    }
    EXPECT_EQ(peer.Finish(), "") << row.name;
    EXPECT_NE(Output().find(row.trace), std::string::npos) << row.name;
  }
}

// Captures what the process writes to standard error while it lives.
class StandardErrorCapture {
 public:
  // Flushes stderr so that earlier buffered output goes to the real stream, keeps a duplicate of
  // the original descriptor, then points descriptor 2 at the file.
  explicit StandardErrorCapture(const std::string& path) : path_(path) {
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~StandardErrorCapture() { Restore(); }
  // Restores stderr before reading, so everything written while capturing has been flushed into
  // the file.
  std::string Text() {
    Restore();
    std::ifstream in(path_);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }

 private:
  void Restore() {
    // A saved_ of -1 marks the capture as restored, so the destructor does nothing after Text().
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  std::string path_;
  int saved_ = -1;
};

// Returns the whole file as bytes, or an empty string if the file cannot be opened.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

std::string B64(const std::string& data) {
  std::string text;
  hvcb::Base64Encode(data, &text);
  return text;
}

TEST_F(LoginClientTest, NoSecretReachesAnyLogAtTheHighestLevel) {
  const int savedLevel = viewerLog.Verbosity();
  // Highest verbosity, console output added, and the highest trace level, so any secret that is
  // logged at all would be captured.
  viewerLog.SetVerbosity(10);
  viewerLog.SetTargets(Log::TargetDebugger | Log::TargetConsole);
  SetTraceLevel(10);
  std::vector<std::string> authLines;
  std::string standardError;
  {
    StandardErrorCapture capture(folder.Path() + "/stderr.txt");
    // A right and a wrong password, so both the accepted path and the refused path are searched.
    for (const char* password : {kPassword, "Wr0ng-Secret"}) {
      LoginPeer peer;
      ServeSaslLogin(peer);
      {
        auto client = NewClient(peer.Port());
        ASSERT_TRUE(client->Connect());
        if (client->Authenticate("alice", "alice", password)) {
          ASSERT_TRUE(client->SendTerminalParameters());
        }
      }
      ASSERT_EQ(peer.Finish(), "");
      for (const std::string& line : peer.Received())
        if (line.rfind("AUTH ", 0) == 0) authLines.push_back(line);
    }
    standardError = capture.Text();
  }
  // Targets and verbosity are put back before the files are read; the trace level is reset after
  // the trace file is read.
  viewerLog.SetTargets(Log::TargetDebugger);
  viewerLog.SetVerbosity(savedLevel);
  const std::string traceFile = ReadFile(folder.Path() + "/hvloginclient.txt");
  SetTraceLevel(0);

  // Both passwords, the render password, and base64 of the password alone and inside two
  // NUL-separated PLAIN layouts, one with the authorisation name and one without.
  std::vector<std::string> secrets = {kPassword,
                                      "Wr0ng-Secret",
                                      kRfbPassword,
                                      B64(kPassword),
                                      B64(std::string("alice\0alice\0", 12) + kPassword),
                                      B64(std::string("\0alice\0", 7) + kPassword)};
  ASSERT_EQ(authLines.size(), 2u);
  // The last space-separated word of each captured AUTH line is added as the credential the client
  // actually sent.
  for (const std::string& line : authLines) secrets.push_back(line.substr(line.rfind(' ') + 1));

  const std::string output = Output();
  ASSERT_NE(output.find("sending: 'AUTH PLAIN'"), std::string::npos) << "the trace was on";
  // These checks prove that the trace ran and masked the render password, so the absence checks
  // below cannot pass just because nothing was logged.
  ASSERT_NE(traceFile.find("tokens[3]=********"), std::string::npos) << traceFile;
  ASSERT_NE(traceFile.find("received: '250 s9 node3:5902 ******** 0 1'"), std::string::npos);
  for (const std::string& secret : secrets) {
    EXPECT_EQ(output.find(secret), std::string::npos) << secret;
    EXPECT_EQ(traceFile.find(secret), std::string::npos) << secret;
    EXPECT_EQ(standardError.find(secret), std::string::npos) << secret;
  }
}

}  // namespace
}  // namespace logintest
