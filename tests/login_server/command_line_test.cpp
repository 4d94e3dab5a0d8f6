// The server's command line: what it refuses, and that secrets are taken only from files and
// the environment.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "login_server/server_process.h"

namespace login_test {
namespace {

constexpr auto npos = std::string::npos;

// Each case runs the server as its own process. A refused command line must exit with status 2 and
// name the offending switch or value in its output.
TEST(CommandLine, BadSwitchesAreRefusedWithTheirName) {
  struct Case {
    std::vector<std::string> args;
    std::string mentioned;
  };
  // Several cases add only what is needed to reach one error; for example, `--cert` is given with
  // the bad `--tls-min`/`--tls-max` pair so that the version order is the error reported. Ports
  // such as 70000 lie above the 16-bit TCP port range.
  const std::vector<Case> cases = {
      {{"--bogus"}, "unknown switch --bogus"},
      {{"--port", "70000"}, "invalid value for --port"},
      {{"--port"}, "--port needs a value"},
      {{"--once=3"}, "--once takes no value"},
      {{"--tls", "sometimes"}, "invalid value for --tls"},
      {{"--tls", "required"}, "need --cert"},
      {{"--key", "k.pem"}, "--key needs --cert"},
      {{"--tls-max", "1.4"}, "invalid value for --tls-max"},
      {{"--tls-min", "1.3", "--tls-max", "1.2", "--cert", "c.pem"}, "--tls-min is above"},
      {{"--fail-at", "nowhere:500"}, "invalid value for --fail-at"},
      {{"--fail-at", "end:12"}, "invalid value for --fail-at"},
      {{"--fail-at", "end"}, "invalid value for --fail-at"},
      {{"--fail-at", "tls:500"}, "invalid value for --fail-at"},
      {{"--fail-at", "end:500", "--fail-at", "end:501"}, "invalid value for --fail-at"},
      {{"--stall-at", "later"}, "invalid value for --stall-at"},
      {{"--render-node", "two words"}, "invalid value for --render-node"},
      {{"--mechs", "{PLAIN}"}, "invalid value for --mechs"},
      {{"--user", "a:b"}, "invalid value for --user"},
      {{"--timeout", "0"}, "invalid value for --timeout"},
      {{"stray"}, "unexpected argument stray"},
  };
  for (const Case& c : cases) {
    const RunOutcome run = RunServer(c.args);
    // Status 2 separates command-line errors from status 1, which the next test expects for
    // unusable files and secrets.
    EXPECT_EQ(run.status, 2) << c.mentioned << "\n" << run.output;
    EXPECT_NE(run.output.find(c.mentioned), npos) << run.output;
  }
}

// Each case must exit with status 1 and a message naming the file or setting. No case may echo the
// users file's password or its malformed line, even when the error points at that line.
TEST(CommandLine, UnusableFilesAndSecretsStopTheServerWithAClearMessage) {
  TempDir dir;
  const std::string users = dir.Write("users", "alice:wonderland\nsecret-line-without-colon\n");
  const std::string twice = dir.Write("twice", "alice:a\nalice:b\n");
  const std::string blank = dir.Write("rfb", "two words\n");
  const std::string garbage = dir.Write("cert", "not a certificate\n");
  struct Case {
    std::vector<std::string> args;
    Environment env;
    std::string mentioned;
  };
  const std::vector<Case> cases = {
      {{"--users", dir.Path() + "/missing"}, {}, "cannot read " + dir.Path() + "/missing"},
      {{"--users", users}, {}, users + " line 2: not name:password"},
      {{"--users", twice}, {}, twice + " line 2: the user is named twice"},
      {{"--user", "carol"}, {}, "HALVORA_LOGIN_PASSWORD"},
      {{"--rfb-password-file", blank}, {}, "the RFB password must be one word"},
      {{}, {{"HALVORA_RENDER_PASSWORD", ""}}, "the RFB password must be one word"},
      {{"--cert", garbage}, {}, "cannot load the certificate " + garbage},
      {{"--keytab", dir.Path() + "/missing.keytab"}, {}, "cannot read the keytab"},
      {{"--sasldb", dir.Path() + "/missing.db"}, {}, "cannot read the sasldb"},
      {{"--greeting-file", dir.Path() + "/missing"}, {}, "cannot read"},
      {{"--listen", "not-an-address"}, {}, "cannot listen on not-an-address"},
  };
  for (const Case& c : cases) {
    const RunOutcome run = RunServer(c.args, c.env);
    EXPECT_EQ(run.status, 1) << c.mentioned << "\n" << run.output;
    EXPECT_NE(run.output.find(c.mentioned), npos) << run.output;
    EXPECT_EQ(run.output.find("secret-line-without-colon"), npos) << run.output;
    EXPECT_EQ(run.output.find("wonderland"), npos) << run.output;
  }
}

// Names that carry a trailing space, such as `--port `, `--tls ` and `--user `, would otherwise
// also match inside `--port-file`, `--tls-min` and `--users`.
TEST(CommandLine, HelpDescribesEverySwitch) {
  const RunOutcome run = RunServer({"--help"});
  EXPECT_EQ(run.status, 0);
  for (const char* name : {"--listen",
                           "--port ",
                           "--port-file",
                           "--once",
                           "--logins",
                           "--timeout",
                           "--server-name",
                           "--mechs",
                           "--tls ",
                           "--cert",
                           "--key",
                           "--tls-min",
                           "--tls-max",
                           "--greeting-file",
                           "--users",
                           "--user ",
                           "--sasldb",
                           "--keytab",
                           "--service",
                           "--max-ssf",
                           "--session-id",
                           "--render-node",
                           "--rfb-password-file",
                           "--shared",
                           "--render-tls",
                           "--omit-render-tls",
                           "--reply-251",
                           "--fail-at",
                           "--stall-at",
                           "--verbose",
                           "--help"})
    EXPECT_NE(run.output.find(name), npos) << name;
}

}  // namespace
}  // namespace login_test
