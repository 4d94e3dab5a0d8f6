// The login client against a scripted login server on loopback: one table of greetings,
// STARTTLS, AUTH and terminal-description exchanges, each with the whole transcript of what the
// client sent, the result, the error code and the trace line that explains it.
#include <functional>
#include <memory>

#include "login/hv_login_client.h"
#include "login/kerberos_tickets.h"
#include "login/login_errors.h"
#include "login/sasl_session.h"
#include "login_fixture.h"
#include "login_peer.h"
#include "tls_peer.h"

namespace logintest {
namespace {

using hvcb::HVLoginClient;

// Runs one parameterised test for each row of a table of scripted login-server exchanges. Each
// ProtocolCase gives the server's Steps, how far the client is driven (connect, authenticate, or
// send the terminal description) and what must follow. The fixture issues an lhost certificate
// from a test CA that the client trusts, and the peer plays the script on loopback. Exchange then
// compares the client's result, error code, optional accessor checks, every line the peer received
// and a fragment of the trace. TlsGreeting, LoggedIn and TermParmsAccepted are shared step
// prefixes joined with +, and kLoggedInLines and kTermLines are the client lines those prefixes
// expect.
std::string B64(const std::string& data) {
  std::string text;
  hvcb::Base64Encode(data, &text);
  return text;
}

// The greeting of a server that requires TLS, and the switch to it.
Steps TlsGreeting(const std::string& mechanisms) {
  // A REQUIRED flag makes the client send STARTTLS even when the row did not ask for TLS, so each
  // row built on this prefix lists STARTTLS as its first client line.
  return {Send("220 lhost HVLOGIN {" + mechanisms + "} {REQUIRED}"), Expect("STARTTLS"),
          Send("220 ready for TLS"), Handshake()};
}
// Both scripted ends of a PLAIN login over TLS, accepted with 235; kLoggedInLines below is the
// client half of this prefix.
Steps LoggedIn() { return TlsGreeting("PLAIN") + Steps{Expect("AUTH PLAIN *"), Send("235 ok")}; }
const std::vector<std::string> kLoggedInLines = {"STARTTLS", "AUTH PLAIN *"};
// The server half of an accepted terminal description: TERMPARMS, PARAM and SCREEN are each
// answered with 200, and END gets no reply, so each row appends its own final reply or lets the
// client time out.
Steps TermParmsAccepted() {
  return {Expect("TERMPARMS *"), Send("200 ok"), Expect("PARAM *"), Send("200 ok"),
          Expect("SCREEN *"),    Send("200 ok"), Expect("END")};
}
// Takes the left list by value and appends to that copy, so kLoggedInLines + kTermLines builds a
// full transcript and leaves both constants unchanged.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// The lines produced by the client setup in Exchange: term0 and disp0 from the SetTerminal calls,
// one LANG parameter and the single desk screen.
const std::vector<std::string> kTermLines = {"TERMPARMS term0 disp0 2 2 1 0", "PARAM LANG en_US",
                                             "SCREEN desk 32 1280 1000", "END"};

// Kerberos as a test wants it: the result of a password request, counted.
class ScriptedTickets : public hvcb::TicketSource {
 public:
  // Fixes the value that every password request returns; rows that leave ticketResult unset get
  // kKerberosError, which is what GssapiFallsBackToPlainOnKerberosError relies on.
  explicit ScriptedTickets(int result) : result_(result) {}
  // Returns false and leaves every output untouched, so the client gets no imported logon tickets
  // from this source.
  bool ImportLogonTickets(std::string*, std::string*,
                          std::unique_ptr<hvcb::PrivateTicketCache>*) override {
    return false;
  }
  // Ignores the credentials and the output tickets; it only counts the call and returns the
  // scripted result.
  int GetTicketsWithPassword(const std::string&, const std::string&,
                             hvcb::PasswordTickets*) override {
    ++calls;
    return result_;
  }
  int calls = 0;

 private:
  int result_;
};

// How far Exchange drives the client: Connect only, then Authenticate, then
// SendTerminalParameters. Each later stage first asserts that the earlier stage succeeded.
enum class Action { kConnect, kAuthenticate, kTerminal };

// One row of the table. Designated initialisers leave every unnamed field at these defaults, so a
// row that gives only name, server and error stops after Connect, expects failure and expects the
// client to send no lines.
struct ProtocolCase {
  const char* name = "";
  Steps server = {};
  Action action = Action::kConnect;
  bool succeeds = false;
  // Compared against client.Error() even when the call succeeds, so a succeeding row also requires
  // Error() to equal 0.
  int error = 0;
  // The client's lines in order, each compared through LineMatches. The count must also match, so
  // an empty list asserts that the client sent nothing at all.
  std::vector<std::string> clientLines = {};
  // A fragment of the login trace that must appear (empty: none asked).
  std::string trace = {};
  // Passed as the client constructor's fourth argument.
  bool requestTls = false;
  // Passed as the client constructor's third argument.
  bool plainOnly = false;
  // Handed to AllowClearTextPasswords before the peer starts serving.
  bool allowClearText = false;
  // What every GetTicketsWithPassword call on the ScriptedTickets returns.
  int ticketResult = hvcb::kKerberosError;
  // The client's receive timeout. The stall rows set 200 or 300 ms against this 3000 default.
  int timeoutMs = 3000;
  // Optional further checks on the client's accessors; they run inside the client's scope, after
  // the action and the error comparison.
  std::function<void(const HVLoginClient&)> check = nullptr;
};

// Counts the code as one of the n tokens: ManyTokens("250", 3) gives "250 w1 w2", and n of 1 or
// less gives the code alone.
std::string ManyTokens(const std::string& code, int n) {
  std::string line = code;
  for (int i = 1; i < n; ++i) line += " w" + std::to_string(i);
  return line;
}

// Builds the table. optionalTls is an OPTIONAL greeting that the client takes up with STARTTLS and
// a handshake. requiredGreeting stops right after the client's STARTTLS, so each STARTTLS row
// supplies its own reply.
std::vector<ProtocolCase> Cases() {
  const Steps optionalTls = {Send("220 lhost HVLOGIN {PLAIN} {OPTIONAL}"), Expect("STARTTLS"),
                             Send("220 go"), Handshake()};
  const Steps requiredGreeting = {Send("220 lhost HVLOGIN {PLAIN} {REQUIRED}"), Expect("STARTTLS")};
  // Rows are grouped by stage. StallsBeforeGreeting has no server steps at all, so the peer sends
  // nothing and the client must time out waiting for the greeting.
  return {
      // ---- greeting ----
      {.name = "NoTlsFlagRefusesClientThatAsks",
       .server = {Send("220 lhost HVLOGIN {PLAIN}")},
       .error = hvcb::kTlsNotAvailable,
       .requestTls = true},
      {.name = "DisabledRefusesClientThatAsks",
       .server = {Send("220 lhost HVLOGIN {PLAIN} {DISABLED}")},
       .error = hvcb::kTlsNotAvailable,
       .requestTls = true},
      {.name = "RequiredFlagStartsTlsUnasked",
       .server = TlsGreeting("PLAIN"),
       .succeeds = true,
       .clientLines = {"STARTTLS"},
       .trace = "Peer certificate verification status: 1",
       .check =
           [](const HVLoginClient& c) {
             // Even with requestTls false, the REQUIRED greeting leaves the client with a TLS
             // object, the host named in the greeting and a connected state.
             EXPECT_NE(c.Tls(), nullptr);
             EXPECT_EQ(c.ServerHost(), "lhost");
             EXPECT_EQ(c.State(), HVLoginClient::kStateConnected);
           }},
      {.name = "OptionalFlagAndPlainStartTlsUnasked",
       .server = optionalTls,
       .succeeds = true,
       .clientLines = {"STARTTLS"},
       .trace = "no password is sent in clear text"},
      {.name = "OptionalFlagAndGssapiStartTlsUnasked",
       .server = {Send("220 lhost HVLOGIN {GSSAPI} {OPTIONAL}"), Expect("STARTTLS"), Send("220 go"),
                  Handshake()},
       .succeeds = true,
       .clientLines = {"STARTTLS"}},
      {.name = "OptionalFlagWithoutPasswordMechanismStaysPlain",
       .server = {Send("220 lhost HVLOGIN {DIGEST-MD5} {OPTIONAL}")},
       .succeeds = true,
       .check = [](const HVLoginClient& c) { EXPECT_EQ(c.Tls(), nullptr); }},
      {.name = "TwoWordFlag",
       .server = {Send("220 lhost HVLOGIN {PLAIN} {REQUIRED OPTIONAL}")},
       .error = hvcb::kReplyError,
       .trace = "Could not parse TLS flags in server greeting"},
      {.name = "UnknownFlag",
       .server = {Send("220 lhost HVLOGIN {PLAIN} {SOMETIMES}")},
       .error = hvcb::kReplyError,
       .trace = "Could not parse TLS flag in server greeting"},
      {.name = "EmptyMechanismList",
       .server = {Send("220 lhost HVLOGIN {}")},
       .error = hvcb::kNoMechanisms,
       .trace = "server did not advertise any mechanisms"},
      {.name = "NotAGreeting",
       .server = {Send("hello there")},
       .error = hvcb::kReplyError,
       .trace = "server sent something we could not parse"},
      {.name = "GreetingOf10KB",
       .server = {Send("220 lhost HVLOGIN {" + std::string(10240, 'P') + "}")},
       .error = hvcb::kReplyError,
       .trace = "longer than 1015 bytes"},
      {.name = "ClosesMidGreeting",
       .server = {Raw("220 lhost HVLO"), CloseConnection()},
       .error = hvcb::kIoError,
       .trace = "error receiving from server"},
      {.name = "StallsBeforeGreeting",
       .error = hvcb::kTimeoutError,
       .trace = "timed out receiving from server",
       .timeoutMs = 200},
      // ---- STARTTLS ----
      {.name = "StartTlsAnswered2200",
       .server = requiredGreeting + Steps{Send("2200 go")},
       .error = hvcb::kReplyError,
       .clientLines = {"STARTTLS"},
       .trace = "Bad reply to STARTTLS: 2200 go"},
      {.name = "StartTlsAnsweredEmpty",
       .server = requiredGreeting + Steps{Send("")},
       .error = hvcb::kReplyError,
       .clientLines = {"STARTTLS"},
       .trace = "error in reply from server"},
      {.name = "PlainBytesAfterStartTlsReply",
       .server = requiredGreeting + Steps{Raw("220 go\r\n250 injected before TLS\r\n")},
       .error = hvcb::kReplyError,
       .clientLines = {"STARTTLS"},
       .trace = "before the TLS/SSL handshake"},
      {.name = "HandshakeWithNonTlsServer",
       .server = requiredGreeting + Steps{Send("220 go"), AwaitBytes(), Raw(std::string(64, 'x'))},
       .error = hvcb::kTlsHandshakeFailed,
       .clientLines = {"STARTTLS"},
       .trace = "TLS/SSL handshake failed"},
      // ---- AUTH ----
      {.name = "PlainOnlyNamesPlain",
       .server = TlsGreeting("GSSAPI PLAIN") + Steps{Expect("AUTH PLAIN *"), Send("235 ok")},
       .action = Action::kAuthenticate,
       .succeeds = true,
       .clientLines = {"STARTTLS", "AUTH PLAIN *"},
       .trace = "mechanism chosen: PLAIN",
       .plainOnly = true,
       .check =
           [](const HVLoginClient& c) {
             // Choosing PLAIN out of "GSSAPI PLAIN" under plainOnly ends with an authenticated
             // state.
             EXPECT_EQ(c.State(), HVLoginClient::kStateAuthenticated);
           }},
      {.name = "GssapiFallsBackToPlainOnKerberosError",
       .server = TlsGreeting("GSSAPI") + Steps{Expect("AUTH PLAIN *"), Send("235 ok")},
       .action = Action::kAuthenticate,
       .succeeds = true,
       .clientLines = {"STARTTLS", "AUTH PLAIN *"}},
      {.name = "GssapiAccountErrorEndsLogin",
       .server = TlsGreeting("GSSAPI"),
       .action = Action::kAuthenticate,
       .error = hvcb::kPasswordIncorrect,
       .clientLines = {"STARTTLS"},
       .ticketResult = hvcb::kPasswordIncorrect},
      {.name = "EmptyChallengeIsStepped",
       .server = TlsGreeting("LOGIN") + Steps{Expect("AUTH LOGIN"), Send("334"), Expect("SASL *"),
                                              Send("334"), Expect("SASL *"), Send("235 ok")},
       .action = Action::kAuthenticate,
       .succeeds = true,
       .clientLines = {"STARTTLS", "AUTH LOGIN", "SASL " + B64("alice"), "SASL " + B64("secret")}},
      {.name = "ChallengeAfterPlainIsALocalFailure",
       .server = TlsGreeting("PLAIN") + Steps{Expect("AUTH PLAIN *"), Send("334")},
       .action = Action::kAuthenticate,
       .error = hvcb::kLocalAuthError,
       .clientLines = {"STARTTLS", "AUTH PLAIN *"},
       .trace = "authentication failed"},
      {.name = "Refused505",
       .server =
           TlsGreeting("PLAIN") + Steps{Expect("AUTH PLAIN *"), Send("505 Authentication failed")},
       .action = Action::kAuthenticate,
       .error = hvcb::kServerError,
       .clientLines = {"STARTTLS", "AUTH PLAIN *"},
       .trace = "authentication error: 505 Authentication failed",
       .check =
           [](const HVLoginClient& c) {
             // ServerText keeps the space that follows the code, so it is everything after the
             // three digits.
             EXPECT_EQ(c.ServerCode(), 505);
             EXPECT_EQ(c.ServerText(), " Authentication failed");
             // A refused login also leaves the client in the not-connected state.
             EXPECT_EQ(c.State(), HVLoginClient::kStateNotConnected);
           }},
      {.name = "AcceptedWhileMechanismContinues",
       .server = TlsGreeting("LOGIN") + Steps{Expect("AUTH LOGIN"), Send("235 ok")},
       .action = Action::kAuthenticate,
       .error = hvcb::kServerError,
       .clientLines = {"STARTTLS", "AUTH LOGIN"},
       .trace = "general error"},
      {.name = "Code2350IsNotAcceptance",
       .server = TlsGreeting("PLAIN") + Steps{Expect("AUTH PLAIN *"), Send("2350 ok")},
       .action = Action::kAuthenticate,
       .error = hvcb::kServerError,
       .clientLines = {"STARTTLS", "AUTH PLAIN *"},
       .trace = "general error"},
      {.name = "ReplyWithoutToken",
       .server = TlsGreeting("PLAIN") + Steps{Expect("AUTH PLAIN *"), Send("   ")},
       .action = Action::kAuthenticate,
       .error = hvcb::kReplyError,
       .clientLines = {"STARTTLS", "AUTH PLAIN *"},
       .trace = "error in reply from server"},
      {.name = "ChallengeNotBase64",
       .server = TlsGreeting("LOGIN") + Steps{Expect("AUTH LOGIN"), Send("334 @@@@")},
       .action = Action::kAuthenticate,
       .error = hvcb::kSaslDecodeError,
       .clientLines = {"STARTTLS", "AUTH LOGIN"},
       .trace = "error base64 decoding sasl data"},
      {.name = "ChallengePast8KB",
       .server = TlsGreeting("LOGIN") +
                 Steps{Expect("AUTH LOGIN"), Send("334 " + B64(std::string(9000, 'c')))},
       .action = Action::kAuthenticate,
       .error = hvcb::kReplyError,
       .clientLines = {"STARTTLS", "AUTH LOGIN"},
       .trace = "longer than 8190 bytes"},
      {.name = "PlainRefusedWithoutTls",
       .server = {Send("220 lhost HVLOGIN {PLAIN}")},
       .action = Action::kAuthenticate,
       .error = hvcb::kClearTextRefused,
       .trace = "would send the password in clear text"},
      {.name = "PlainRefusedWhenTlsDisabled",
       .server = {Send("220 lhost HVLOGIN {PLAIN} {DISABLED}")},
       .action = Action::kAuthenticate,
       .error = hvcb::kClearTextRefused},
      {.name = "GssapiFallbackRefusedWithoutTls",
       .server = {Send("220 lhost HVLOGIN {GSSAPI}")},
       .action = Action::kAuthenticate,
       .error = hvcb::kClearTextRefused},
      {.name = "PlainAllowedInClearBySetting",
       .server = {Send("220 lhost HVLOGIN {PLAIN}"), Expect("AUTH PLAIN *"), Send("235 ok")},
       .action = Action::kAuthenticate,
       .succeeds = true,
       .clientLines = {"AUTH PLAIN *"},
       .allowClearText = true},
      // ---- terminal description ----
      {.name = "FullExchange",
       .server = LoggedIn() + TermParmsAccepted() + Steps{Send("250 s17 node7:5901 rfbpw 1 1")},
       .action = Action::kTerminal,
       .succeeds = true,
       .clientLines = kLoggedInLines + kTermLines,
       .check =
           [](const HVLoginClient& c) {
             // The final reply 250 s17 node7:5901 rfbpw 1 1 yields the session id, the render node
             // and the render password. The fifth token sets Shared and the sixth sets RenderTls.
             EXPECT_EQ(c.SessionId(), "s17");
             EXPECT_EQ(c.RenderNode(), "node7:5901");
             EXPECT_EQ(c.RenderPassword(), "rfbpw");
             EXPECT_TRUE(c.Shared());
             EXPECT_TRUE(c.RenderTls());
           }},
      {.name = "TermParmsRepeatedInFiveArgumentForm",
       .server = LoggedIn() + Steps{Expect("TERMPARMS *"), Send("500 what"), Expect("TERMPARMS *"),
                                    Send("500 still no"), Expect("PARAM *"), Send("200 ok"),
                                    Expect("SCREEN *"), Send("200 ok"), Expect("END"),
                                    Send("250 s1 node:1 pw 0 0")},
       .action = Action::kTerminal,
       .succeeds = true,
       .clientLines = kLoggedInLines + std::vector<std::string>{"TERMPARMS term0 disp0 2 2 1 0",
                                                                "TERMPARMS term0 disp0 2 2 1",
                                                                "PARAM LANG en_US",
                                                                "SCREEN desk 32 1280 1000", "END"},
       .check =
           [](const HVLoginClient& c) {
             // In this row the first 500 to TERMPARMS makes the client resend it without its last
             // field. A second 500 still lets the exchange go on with PARAM, and the final tokens
             // 0 0 leave both flags false.
             EXPECT_FALSE(c.Shared());
             EXPECT_FALSE(c.RenderTls()) << "six tokens, the last 0";
           }},
      {.name = "ParamRefused",
       .server = LoggedIn() + Steps{Expect("TERMPARMS *"), Send("200 ok"), Expect("PARAM *"),
                                    Send("500 no such parameter")},
       .action = Action::kTerminal,
       .error = hvcb::kServerError,
       .clientLines = kLoggedInLines + std::vector<std::string>{"TERMPARMS *", "PARAM LANG en_US"},
       .check =
           [](const HVLoginClient& c) {
             // A refused PARAM stops the description before SCREEN and END, and the server's code
             // and text stay readable.
             EXPECT_EQ(c.ServerCode(), 500);
             EXPECT_EQ(c.ServerText(), " no such parameter");
           }},
      {.name = "FiveTokensLeaveRenderTls",
       .server = LoggedIn() + TermParmsAccepted() + Steps{Send("250 s1 node:2 pw 1")},
       .action = Action::kTerminal,
       .succeeds = true,
       .clientLines = kLoggedInLines + kTermLines,
       .trace = "tokens[3]=********",
       .check =
           [](const HVLoginClient& c) {
             // Only five tokens: Shared is read from the fifth, and RenderTls stays false because
             // there is no sixth. The trace masks the password as tokens[3].
             EXPECT_TRUE(c.Shared());
             EXPECT_FALSE(c.RenderTls());
           }},
      {.name = "Reply251",
       .server = LoggedIn() + TermParmsAccepted() + Steps{Send("251 a b c")},
       .action = Action::kTerminal,
       .succeeds = true,
       .clientLines = kLoggedInLines + kTermLines,
       .check =
           [](const HVLoginClient& c) {
             // A 251 reply keeps the words after its code in AltReply and sets no render node.
             EXPECT_EQ(c.AltReply(), (std::vector<std::string>{"a", "b", "c"}));
             EXPECT_EQ(c.RenderNode(), "");
           }},
      {.name = "FinalReplyOf25Tokens",
       .server = LoggedIn() + TermParmsAccepted() + Steps{Send(ManyTokens("250", 25))},
       .action = Action::kTerminal,
       .error = hvcb::kReplyError,
       .clientLines = kLoggedInLines + kTermLines,
       .trace = "too many fields in reply from server"},
      {.name = "ErrorReplyOf25WordsKeepsItsText",
       .server = LoggedIn() + TermParmsAccepted() + Steps{Send(ManyTokens("505", 25))},
       .action = Action::kTerminal,
       .error = hvcb::kServerError,
       .clientLines = kLoggedInLines + kTermLines,
       .check =
           [](const HVLoginClient& c) {
             // Unlike the 25-token 250 reply that FinalReplyOf25Tokens rejects, an error reply
             // with the same count keeps its whole text after the three-digit code.
             EXPECT_EQ(c.ServerText(), ManyTokens("505", 25).substr(3));
           }},
      {.name = "ReplyLineOver8KB",
       .server = LoggedIn() + Steps{Expect("TERMPARMS *"), Send("200 " + std::string(9000, 'x'))},
       .action = Action::kTerminal,
       .error = hvcb::kReplyError,
       .clientLines = kLoggedInLines + std::vector<std::string>{"TERMPARMS *"},
       .trace = "longer than 8190 bytes"},
      {.name = "ClosesMidReply",
       .server = LoggedIn() + TermParmsAccepted() + Steps{Raw("250 s1 nod"), CloseConnection()},
       .action = Action::kTerminal,
       .error = hvcb::kIoError,
       .clientLines = kLoggedInLines + kTermLines,
       .trace = "error receiving from server"},
      {.name = "StallsBeforeFinalReply",
       .server = LoggedIn() + TermParmsAccepted(),
       .action = Action::kTerminal,
       .error = hvcb::kTimeoutError,
       .clientLines = kLoggedInLines + kTermLines,
       .trace = "timed out receiving from server",
       .timeoutMs = 300},
  };
}

// Adds the parameter interface to the login fixture. SetUp trusts a fresh test CA and builds a
// server TLS context whose certificate names lhost, the host in every scripted greeting.
class LoginProtocolTest : public LoginTest, public ::testing::WithParamInterface<ProtocolCase> {
 protected:
  void SetUp() override {
    LoginTest::SetUp();
    // Trusts the CA before issuing from it, so the certificate below is signed by an authority the
    // client side has been told about.
    TrustOperatorCa(ca);
    CertificateSpec spec;
    spec.commonName = "lhost";
    certificate = ca.Issue(spec);
    ServerTlsOptions options;
    // options points at the certificate member, which lives as long as the fixture and therefore
    // as long as serverTls.
    options.certificate = &certificate;
    serverTls = MakeServerContext(options);
  }

  TestCa ca;
  Certificate certificate;
  SslContext serverTls;
};

TEST_P(LoginProtocolTest, Exchange) {
  const ProtocolCase& c = GetParam();
  // Turns on the login trace that Output() is later searched in for c.trace.
  SetTraceLevel(1);
  AllowClearTextPasswords(c.allowClearText);
  LoginPeer peer;
  // The script runs on the peer's side while the client below drives the other end; c is captured
  // by reference and stays valid for the whole test.
  peer.Serve([&](LoginPeer& p) { Play(p, c.server, serverTls); });
  ScriptedTickets tickets(c.ticketResult);
  bool result;
  {
    // The client lives in its own scope, so it is destroyed before peer.Finish collects the
    // outcome of the server script.
    HVLoginClient client("127.0.0.1", peer.Port(), c.plainOnly, c.requestTls, false);
    client.SetTimeout(std::chrono::milliseconds(c.timeoutMs));
    client.SetTicketSource(&tickets);
    // These setters, together with AddParameter and AddScreen, produce the lines in kTermLines.
    client.SetTerminalHost("term0");
    client.SetTerminalDisplay("disp0");
    client.SetProtocolValue(2);
    client.AddParameter("LANG", "en_US");
    client.AddScreen("desk", 32, 1280, 1000);
    result = client.Connect();
    // ASSERT_TRUE returns from the whole test, so a failed earlier stage in an authenticate or
    // terminal row ends the row here with the stage's error text.
    if (c.action != Action::kConnect) {
      ASSERT_TRUE(result) << client.ErrorText();
      result = client.Authenticate("alice", "alice", "secret");
      if (c.action == Action::kTerminal) {
        ASSERT_TRUE(result) << client.ErrorText();
        result = client.SendTerminalParameters();
      }
    }
    EXPECT_EQ(result, c.succeeds);
    EXPECT_EQ(client.Error(), c.error) << client.ErrorText();
    if (c.check) c.check(client);
  }
  // Every row requires Finish to return an empty string, including rows where the client fails
  // part-way.
  EXPECT_EQ(peer.Finish(), "");
  const std::vector<std::string> sent = peer.Received();
  // A count mismatch is reported with the whole received transcript, and the loop still compares
  // the lines the two lists have in common.
  EXPECT_EQ(sent.size(), c.clientLines.size()) << ::testing::PrintToString(sent);
  for (size_t i = 0; i < std::min(sent.size(), c.clientLines.size()); ++i)
    EXPECT_TRUE(LineMatches(c.clientLines[i], sent[i]))
        << "line " << i << ": expected '" << c.clientLines[i] << "', got '" << sent[i] << "'";
  if (!c.trace.empty()) {
    EXPECT_NE(Output().find(c.trace), std::string::npos) << Output();
  }
}

// Each row becomes a test named after its name field, so every name must be unique and usable as a
// test-name suffix.
INSTANTIATE_TEST_SUITE_P(Server, LoginProtocolTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace logintest
