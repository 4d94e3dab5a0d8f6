// Faults on purpose (an error reply or silence at any step, a raw greeting) and hostile
// clients: the server answers each as configured or with a clear error, and goes on serving.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "login_server/server_process.h"
#include "login_server/test_client.h"

namespace login_test {
namespace {

constexpr auto npos = std::string::npos;
const Environment kAlice = {{"HALVORA_LOGIN_PASSWORD", "wonderland"}};
constexpr const char* kAnswer = "250 session1 127.0.0.1:5900 - 0 0";

std::vector<std::string> Base(std::vector<std::string> more) {
  std::vector<std::string> args = {"--server-name", "testhost",
                                   "--user",        "alice",
                                   "--cert",        TestCertificate().certFile,
                                   "--key",         TestCertificate().keyFile};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

TEST(Faults, AnErrorReplyReplacesTheAnswerOfTheChosenStep) {
  struct Case {
    std::string failAt;
    LoginScript script;
    std::map<std::string, std::string> expected;
  };
  LoginScript plain, tls, saslLine, hangUp;
  tls.startTls = true;
  hangUp.checkClose = true;
  saslLine.initialResponse = false;
  const std::vector<Case> cases = {
      {"greeting:421:Too busy", hangUp, {{"greeting", "421 Too busy"}, {"after", "closed"}}},
      {"starttls:454", tls, {{"starttls", "454 Request refused"}, {"tls", "<missing>"}}},
      {"auth:505:Account locked", plain, {{"auth", "505 Account locked"}}},
      {"sasl:535:", saslLine, {{"auth", "334"}, {"sasl", "535"}}},
      // Both forms of TERMPARMS fail; the login goes on as the client does.
      {"termparms:500",
       plain,
       {{"termparms6", "500 Request refused"},
        {"termparms5", "500 Request refused"},
        {"end", kAnswer}}},
      {"termparms6:500:Old server",
       plain,
       {{"termparms6", "500 Old server"}, {"termparms5", "200 OK"}, {"end", kAnswer}}},
      {"param:501", plain, {{"param", "501 Request refused"}, {"screen", "<missing>"}}},
      {"screen:502", plain, {{"screen", "502 Request refused"}, {"end", "<missing>"}}},
      {"end:599:Cluster full", hangUp, {{"end", "599 Cluster full"}, {"after", "closed"}}},
      // A success code in the wrong place authenticates nobody.
      {"auth:235",
       plain,
       {{"auth", "235 Request refused"}, {"termparms6", "503 Not authenticated"}}},
  };
  for (const Case& c : cases) {
    ServerProcess server(Base({"--fail-at", c.failAt, "--once"}), kAlice);
    ASSERT_GT(server.Port(), 0) << server.Log();
    const Transcript t = RunLogin(server.Port(), c.script);
    for (const auto& [step, reply] : c.expected)
      EXPECT_EQ(ReplyTo(t, step), reply) << c.failAt << " at " << step;
    EXPECT_EQ(server.WaitForExit(), 0) << c.failAt;
  }
}

// The server falls silent at the step, on every connection; the client gives up after a second
// (the server's time-out is far longer), the server notices and serves the next connection.
TEST(Faults, AStallLeavesTheClientWithoutAnswerUntilItCloses) {
  struct Case {
    std::string step;
    LoginScript script;
    std::string silentStep;
  };
  LoginScript plain, tls;
  plain.timeoutSeconds = tls.timeoutSeconds = 1;
  tls.startTls = true;
  const std::vector<Case> cases = {{"greeting", plain, "greeting"},
                                   {"tls", tls, "tls"},
                                   {"auth", plain, "auth"},
                                   {"end", plain, "end"}};
  for (const Case& c : cases) {
    ServerProcess server(Base({"--stall-at", c.step, "--logins", "2", "--timeout", "120"}), kAlice);
    ASSERT_GT(server.Port(), 0) << server.Log();
    for (int login = 1; login <= 2; ++login) {
      const Transcript t = RunLogin(server.Port(), c.script);
      EXPECT_EQ(ReplyTo(t, c.silentStep), c.silentStep == "tls" ? "failed" : "<closed>") << c.step;
    }
    EXPECT_EQ(server.WaitForExit(), 0) << c.step;
    for (const char* login : {"login 1", "login 2"})
      EXPECT_NE(server.Log().find(std::string(login) +
                                  ": ended: the client closed the connection during the stall"),
                npos)
          << server.Log();
  }
}

TEST(Faults, AStallEndsWhenTheServersTimeOutPasses) {
  ServerProcess server(Base({"--stall-at", "auth", "--once", "--timeout", "1"}), kAlice);
  ASSERT_GT(server.Port(), 0) << server.Log();
  const Transcript t = RunLogin(server.Port());
  EXPECT_EQ(ReplyTo(t, "auth"), "<closed>");
  EXPECT_EQ(server.WaitForExit(), 0);
  EXPECT_NE(server.Log().find("login 1: ended: the stall ended: timed out"), npos) << server.Log();
}

TEST(Faults, AnIdleClientIsDroppedAfterTheTimeOut) {
  ServerProcess server(Base({"--once", "--timeout", "1"}), kAlice);
  ASSERT_GT(server.Port(), 0) << server.Log();
  TestClient client(server.Port());
  ASSERT_TRUE(client.ReadLine());
  EXPECT_TRUE(client.WaitForClose());
  EXPECT_EQ(server.WaitForExit(), 0);
  EXPECT_NE(server.Log().find("login 1: ended: timed out waiting for a request"), npos)
      << server.Log();
}

// A greeting file is sent byte for byte, however long or broken; the login goes on after it.
TEST(Faults, AGreetingFileIsSentAsItIs) {
  const std::vector<std::string> greetings = {
      "220 " + std::string(10240, 'h') + " HVLOGIN {PLAIN} {OPTIONAL}\r\n",
      "220 testhost HVLOGIN {PLAIN} {TWO WORDS}\r\n",
      "220 testhost HVLOGIN {\r\n",
      std::string("\0\xff\x01 not a greeting\n\r\n", 20),
  };
  for (const std::string& greeting : greetings) {
    TempDir dir;
    ServerProcess server(Base({"--greeting-file", dir.Write("greeting", greeting), "--once"}),
                         kAlice);
    ASSERT_GT(server.Port(), 0) << server.Log();
    TestClient client(server.Port());
    EXPECT_EQ(client.ReadBytes(greeting.size()), greeting);
    client.Send("AUTH PLAIN " + Base64(std::string("\0alice\0wonderland", 17)));
    EXPECT_EQ(client.ReadLine(), "235 Authentication successful");
  }
}

// Each hostile exchange on a connection of its own, then a proper login: the server answers
// each with a clear error (or hangs up), never crashes, and ends normally.
TEST(Faults, HostileClientsGetClearErrorsAndTheServerGoesOn) {
  struct Exchange {
    std::string send;    // bytes as they are, line ends included
    std::string expect;  // the reply line, or "<closed>" for a connection the server ends
  };
  const std::string plain = "AUTH PLAIN " + Base64(std::string("\0alice\0wonderland", 17)) + "\r\n";
  const std::vector<std::vector<Exchange>> cases = {
      {{std::string(20000, 'A'), "500 Line too long"}, {"", "<closed>"}},
      {{std::string(17000, 'A') + "\r\n", "500 Line too long"}, {"", "<closed>"}},
      {{"AUTH \x01\x02\r\n", "500 Control characters in request"}},
      {{std::string("EN\0D\r\n", 6), "500 Control characters in request"}},
      {{"HELO there\r\n", "500 Unknown command"}},
      {{"HELO\n", "500 Unknown command"}},
      {{"\r\n", "500 Empty request"}},
      {{"TERMPARMS a b 1 2 3\r\n", "503 Not authenticated"}},
      {{"END\r\n", "503 Not authenticated"}},
      {{"SASL abc\r\n", "503 No authentication in progress"}},
      {{"AUTH\r\n", "501 Syntax: AUTH mechanism [initial-response]"}},
      {{"AUTH PLAIN !!!\r\n", "501 Invalid base64 data"}},
      {{"AUTH CRAM-MD5\r\n", "505 Mechanism not offered"}},
      {{"AUTH PLAIN\r\n", "334"}, {"SASL !!!\r\n", "501 Invalid base64 data"}},
      {{"AUTH PLAIN\r\n", "334"}, {"END\r\n", "503 Authentication aborted"}},
      {{plain, "235 Authentication successful"},
       {"AUTH PLAIN\r\n", "503 Already authenticated"},
       {"STARTTLS\r\n", "503 STARTTLS only before authentication"},
       {"TERMPARMS h d x 1 1\r\n",
        "501 Syntax: TERMPARMS host display type protocol session "
        "[render-tls]"},
       {"SCREEN s 0 1 1\r\n", "501 Syntax: SCREEN name depth width height"},
       {"PARAM LANG\r\n", "501 Syntax: PARAM key value"}},
  };
  ServerProcess server(Base({"--logins", std::to_string(cases.size() + 3)}), kAlice);
  ASSERT_GT(server.Port(), 0) << server.Log();
  for (size_t i = 0; i < cases.size(); ++i) {
    TestClient client(server.Port());
    ASSERT_TRUE(client.ReadLine());
    for (const Exchange& e : cases[i]) {
      if (!e.send.empty()) client.SendRaw(e.send);
      if (e.expect == "<closed>") {
        EXPECT_TRUE(client.WaitForClose()) << "case " << i;
      } else {
        EXPECT_EQ(client.ReadLine(), e.expect) << "case " << i;
      }
    }
  }
  {
    // Far more requests than a login needs.
    TestClient client(server.Port());
    ASSERT_TRUE(client.ReadLine());
    std::string flood;
    for (int i = 0; i < 300; ++i) flood += "HELO\r\n";
    client.SendRaw(flood);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(client.ReadLine(), "500 Unknown command") << i;
    EXPECT_EQ(client.ReadLine(), "421 Too many requests");
    EXPECT_TRUE(client.WaitForClose());
  }
  {
    TestClient gone(server.Port());  // connects and leaves at once
  }
  EXPECT_EQ(ReplyTo(RunLogin(server.Port()), "end"),
            "250 session" + std::to_string(cases.size() + 3) + " 127.0.0.1:5900 - 0 0");
  EXPECT_EQ(server.WaitForExit(), 0) << server.Log();
}

}  // namespace
}  // namespace login_test
