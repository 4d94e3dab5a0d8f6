// Whole logins against the server process: PLAIN against its users file, its own sasldb and a
// SASL security layer, the configured answer to END, and one server serving many logins.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "login_server/server_process.h"
#include "login_server/test_client.h"

namespace login_test {
namespace {

// Shorthand for the "not found" result of `std::string::find`, used by the checks on the server's
// log.
constexpr auto npos = std::string::npos;

// A user whose password holds colons: only the first colon of a line separates.
constexpr const char* kUsers = "# test users\nalice:wonderland\nbob:pass:with:colons\n\n";

// A server named testhost with the test users and the RFB password rfb-Secret7, both from files.
std::vector<std::string> WithUsers(const TempDir& dir, std::vector<std::string> more = {}) {
  // The server gets its users and its RFB password from files written into dir. In each test the
  // TempDir is declared before the ServerProcess, so it is destroyed after the server has stopped.
  std::vector<std::string> args = {"--server-name",
                                   "testhost",
                                   "--users",
                                   dir.Write("users", kUsers),
                                   "--rfb-password-file",
                                   dir.Write("rfb", "rfb-Secret7\n")};
  // Extra arguments follow the six fixed ones. For example, `WithUsers(dir, {"--once"})` gives
  // seven arguments with `--once` last.
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// The END reply carries the session id, the render node from `--render-node`, the RFB password
// read from the file, and two flags. `TheAnswerToEndIsWhatTheCommandLineSays` ties the first flag
// to `--shared` and the second to `--render-tls`.
TEST(LoginFlow, PlainLoginWithTheRightPasswordIsAnsweredWithTheRenderNode) {
  TempDir dir;
  ServerProcess server(WithUsers(dir, {"--render-node", "render7.example:3", "--once"}));
  ASSERT_GT(server.Port(), 0) << server.Log();

  const Transcript t = RunLogin(server.Port());

  EXPECT_EQ(ReplyTo(t, "greeting"), "220 testhost HVLOGIN {PLAIN}");
  EXPECT_EQ(ReplyTo(t, "auth"), "235 Authentication successful");
  EXPECT_EQ(ReplyTo(t, "termparms6"), "200 OK");
  // The client sends the five-argument TERMPARMS only after the six-argument form is refused.
  // Since that form got 200 here, the step never ran.
  EXPECT_EQ(ReplyTo(t, "termparms5"), "<missing>");
  EXPECT_EQ(ReplyTo(t, "param"), "200 OK");
  EXPECT_EQ(ReplyTo(t, "screen"), "200 OK");
  EXPECT_EQ(ReplyTo(t, "end"), "250 session1 render7.example:3 rfb-Secret7 0 0");
  // With `--once` the server leaves after this single login, so `WaitForExit` sees it end by
  // itself with status 0.
  EXPECT_EQ(server.WaitForExit(), 0) << server.Log();
}

// Every case runs against one server. The last case shows that the earlier failures neither end
// the server nor block a later success.
TEST(LoginFlow, WrongCredentialsAreRefusedAndTheServerGoesOn) {
  struct Case {
    const char* what;
    std::string user, password, authzid, expected;
  };
  // "ALICE" shows that names are compared with their letter case. The two bob cases show that only
  // the first colon of a users line splits the name from the password.
  const std::vector<Case> cases = {
      {"wrong password", "alice", "Wonderland", "", "505 Authentication failed"},
      {"unknown user", "mallory", "wonderland", "", "505 Authentication failed"},
      {"name in another letter case", "ALICE", "wonderland", "", "505 Authentication failed"},
      {"password cut at a colon", "bob", "pass", "", "505 Authentication failed"},
      {"acting for another user", "alice", "wonderland", "bob", "505 Authentication failed"},
      {"password with colons", "bob", "pass:with:colons", "", "235 Authentication successful"},
      {"right password after the failures", "alice", "wonderland", "",
       "235 Authentication successful"},
  };
  TempDir dir;
  // `--logins` is set to `cases.size()`, seven here, so the server exits only after every case has
  // logged in or failed.
  ServerProcess server(WithUsers(dir, {"--logins", std::to_string(cases.size())}));
  ASSERT_GT(server.Port(), 0) << server.Log();
  for (const Case& c : cases) {
    LoginScript script;
    script.user = c.user;
    script.password = c.password;
    script.authzid = c.authzid;
    EXPECT_EQ(ReplyTo(RunLogin(server.Port(), script), "auth"), c.expected) << c.what;
  }
  EXPECT_EQ(server.WaitForExit(), 0) << server.Log();
}

// Three logins: the PLAIN response sent inside AUTH, the same response held back for a SASL line
// after 334, and a wrong password.
TEST(LoginFlow, TheLogShowsEachExchangeButNoSecret) {
  TempDir dir;
  ServerProcess server(WithUsers(dir, {"--logins", "3"}));
  ASSERT_GT(server.Port(), 0) << server.Log();
  // `inSaslLine` sends the response in a SASL line, as the LoginScript header describes for
  // `initialResponse` false.
  LoginScript inAuth, inSaslLine, wrong;
  inSaslLine.initialResponse = false;
  wrong.password = "Tr0ub4dor";
  EXPECT_EQ(ReplyTo(RunLogin(server.Port(), inAuth), "end").substr(0, 4), "250 ");
  EXPECT_EQ(ReplyTo(RunLogin(server.Port(), inSaslLine), "end").substr(0, 4), "250 ");
  EXPECT_EQ(ReplyTo(RunLogin(server.Port(), wrong), "auth"), "505 Authentication failed");
  // The log is read only after the server has ended, so it includes the third login.
  ASSERT_EQ(server.WaitForExit(), 0);

  // What the SASL client sent in AUTH and in the SASL line, exactly.
  SaslClient sasl("alice", "wonderland", "testhost");
  std::string mechanism;
  std::optional<std::string> response;
  ASSERT_TRUE(sasl.Start("PLAIN", &mechanism, &response) && response);
  const std::string log = server.Log();
  for (const char* shown :
       {"login 1: -> 220 testhost HVLOGIN {PLAIN}", "login 1: <- AUTH PLAIN [",
        "authenticated alice with PLAIN", "login 1: <- TERMPARMS testclient :0 2 2 1 0",
        "login 1: <- PARAM LANG 1033", "login 1: <- SCREEN testclient 24 1280 1024",
        "login 1: -> 250 session1 127.0.0.1:5900 [RFB password] 0 0",
        "login 1: ended: login complete", "login 2: -> 334", "login 2: <- SASL [",
        "login 3: -> 505 Authentication failed"})
    EXPECT_NE(log.find(shown), npos) << shown << "\n" << log;
  // Besides the passwords, the Base64 of the PLAIN response is checked too, because it carries the
  // password. The expected lines show "[" where request data is logged in its place.
  for (const std::string& secret : {std::string("wonderland"), std::string("Tr0ub4dor"),
                                    std::string("rfb-Secret7"), Base64(*response)})
    EXPECT_EQ(log.find(secret), npos) << secret << "\n" << log;
}

// There is no users file here: `--user` names a single user, and both passwords come only from the
// environment.
TEST(LoginFlow, UserAndRfbPasswordCanComeFromTheEnvironment) {
  ServerProcess server(
      {"--server-name", "testhost", "--user", "carol", "--once"},
      {{"HALVORA_LOGIN_PASSWORD", "env-pass"}, {"HALVORA_RENDER_PASSWORD", "env-rfb"}});
  ASSERT_GT(server.Port(), 0) << server.Log();
  LoginScript script;
  script.user = "carol";
  script.password = "env-pass";
  EXPECT_EQ(ReplyTo(RunLogin(server.Port(), script), "end"),
            "250 session1 127.0.0.1:5900 env-rfb 0 0");
  EXPECT_EQ(server.WaitForExit(), 0);
  // Passwords taken from the environment must not reach the log either.
  EXPECT_EQ(server.Log().find("env-pass"), npos);
  EXPECT_EQ(server.Log().find("env-rfb"), npos);
}

// Each case changes only the command line, and `WithUsers` still supplies the same RFB password
// file.
TEST(LoginFlow, TheAnswerToEndIsWhatTheCommandLineSays) {
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  };
  // `--omit-render-tls` drops the last flag from the reply. `--reply-251` replaces the whole 250
  // reply with its own 251 line.
  const std::vector<Case> cases = {
      {{}, "250 session1 127.0.0.1:5900 rfb-Secret7 0 0"},
      {{"--shared"}, "250 session1 127.0.0.1:5900 rfb-Secret7 1 0"},
      {{"--render-tls"}, "250 session1 127.0.0.1:5900 rfb-Secret7 0 1"},
      {{"--shared", "--render-tls", "--omit-render-tls"},
       "250 session1 127.0.0.1:5900 rfb-Secret7 1"},
      {{"--session-id", "S-42", "--render-node", "node9.cluster:327681"},
       "250 S-42 node9.cluster:327681 rfb-Secret7 0 0"},
      {{"--reply-251", "alt1 alt2 alt3"}, "251 alt1 alt2 alt3"},
  };
  // The flags are fixed when the server starts, so each case gets its own scratch directory and
  // its own server with `--once` added.
  for (const Case& c : cases) {
    TempDir dir;
    std::vector<std::string> args = c.args;
    args.push_back("--once");
    ServerProcess server(WithUsers(dir, args));
    ASSERT_GT(server.Port(), 0) << server.Log();
    EXPECT_EQ(ReplyTo(RunLogin(server.Port()), "end"), c.expected);
    EXPECT_EQ(server.WaitForExit(), 0);
  }
}

// Session ids count up with each login on one server: session1, session2, session3.
TEST(LoginFlow, ServesTheGivenNumberOfLoginsOneAfterTheOtherThenEnds) {
  TempDir dir;
  ServerProcess server(WithUsers(dir, {"--logins", "3"}));
  ASSERT_GT(server.Port(), 0) << server.Log();
  for (int i = 1; i <= 3; ++i)
    EXPECT_EQ(ReplyTo(RunLogin(server.Port()), "end"),
              "250 session" + std::to_string(i) + " 127.0.0.1:5900 rfb-Secret7 0 0");
  EXPECT_EQ(server.WaitForExit(), 0) << server.Log();
  // After the third login the server has exited, so a new connection is refused and `Connected()`
  // is false.
  EXPECT_FALSE(TestClient(server.Port()).Connected());
}

// A sasldb of the server's own, made by the SASL library's tool; DIGEST-MD5 against it
// negotiates a security layer, so the terminal description and the answer travel through
// sasl_encode and sasl_decode. The layer is held to integrity (strength 1): DIGEST-MD5's
// encrypting layer fetches ciphers from OpenSSL that its plug-in never frees.
TEST(LoginFlow, SasldbOfItsOwnServesPlainAndASecurityLayer) {
  TempDir dir;
  const std::string db = dir.Path() + "/sasldb";
  // `saslpasswd2` reads the password from the pipe (-p), creates alice (-c) in the file given by
  // -f, under the domain testhost (-u), for the application named with -a. Its output goes to a
  // file in the scratch directory.
  const std::string command = "printf 'wonderland' | saslpasswd2 -p -c -f " + db +
                              " -u testhost -a halvora-login-server alice >" + dir.Path() +
                              "/saslpasswd2.out 2>&1";
  // Without a usable `saslpasswd2` the test is skipped rather than failed.
  if (std::system(command.c_str()) != 0) GTEST_SKIP() << "saslpasswd2 could not make a sasldb";
  // `--max-ssf 1` applies the integrity-only limit from the comment above. Three logins: PLAIN, a
  // wrong PLAIN password, then DIGEST-MD5.
  ServerProcess server({"--server-name", "testhost", "--sasldb", db, "--mechs", "PLAIN DIGEST-MD5",
                        "--max-ssf", "1", "--logins", "3"},
                       {{"HALVORA_RENDER_PASSWORD", "layer-rfb"}});
  ASSERT_GT(server.Port(), 0) << server.Log();

  LoginScript plain, wrong, digest;
  wrong.password = "wrong";
  digest.mechanism = "DIGEST-MD5";
  EXPECT_EQ(ReplyTo(RunLogin(server.Port(), plain), "auth"), "235 Authentication successful");
  EXPECT_EQ(ReplyTo(RunLogin(server.Port(), wrong), "auth"), "505 Authentication failed");
  // DIGEST-MD5 sends no initial response, so the success reply arrives under "sasl", not "auth".
  const Transcript t = RunLogin(server.Port(), digest);
  EXPECT_EQ(ReplyTo(t, "sasl"), "235 Authentication successful");
  EXPECT_EQ(ReplyTo(t, "termparms6"), "200 OK");
  EXPECT_EQ(ReplyTo(t, "screen"), "200 OK");
  // session3, because this is the server's third login.
  EXPECT_EQ(ReplyTo(t, "end"), "250 session3 127.0.0.1:5900 layer-rfb 0 0");
  EXPECT_EQ(server.WaitForExit(), 0);
  EXPECT_NE(server.Log().find("login 3: authenticated alice"), npos) << server.Log();
  EXPECT_NE(server.Log().find("with DIGEST-MD5, security layer of strength 1"), npos)
      << server.Log();
}

}  // namespace
}  // namespace login_test
