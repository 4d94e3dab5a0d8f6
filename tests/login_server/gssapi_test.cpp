// GSSAPI on the server's side with a keytab of its own. A whole Kerberos login needs a KDC
// and is tested with the Kerberos support; here a keytab made without one shows that the
// server takes it, reaches the acceptor and refuses a forged token cleanly.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "login_server/server_process.h"
#include "login_server/test_client.h"

namespace login_test {
namespace {

constexpr auto npos = std::string::npos;

TEST(Gssapi, AForgedTokenIsRefusedAndPlainStillWorks) {
  TempDir dir;
  const std::string config = dir.Write("krb5.conf",
                                       "[libdefaults]\n"
                                       "  default_realm = HALVORA.TEST\n"
                                       "  dns_lookup_realm = false\n"
                                       "  dns_lookup_kdc = false\n"
                                       "  dns_canonicalize_hostname = false\n"
                                       "  rdns = false\n");
  const std::string keytab = dir.Path() + "/host.keytab";
  const std::string command =
      "printf 'addent -password -p HOST/testhost@HALVORA.TEST -k 1 -e "
      "aes256-cts-hmac-sha1-96\\nkeytab-pass\\nwkt " +
      keytab + "\\nquit\\n' | KRB5_CONFIG=" + config + " ktutil >" + dir.Path() +
      "/ktutil.out 2>&1";
  if (std::system(command.c_str()) != 0) GTEST_SKIP() << "ktutil could not make a keytab";
  ServerProcess server({"--server-name", "testhost", "--mechs", "GSSAPI PLAIN", "--keytab", keytab,
                        "--user", "alice", "--logins", "2"},
                       {{"KRB5_CONFIG", config}, {"HALVORA_LOGIN_PASSWORD", "wonderland"}});
  ASSERT_GT(server.Port(), 0) << server.Log();
  {
    TestClient client(server.Port());
    EXPECT_EQ(client.ReadLine(), "220 testhost HVLOGIN {GSSAPI PLAIN}");
    client.Send("AUTH GSSAPI " + Base64("not a Kerberos token"));
    EXPECT_EQ(client.ReadLine(), "505 Authentication failed");
  }
  EXPECT_EQ(ReplyTo(RunLogin(server.Port()), "end"), "250 session2 127.0.0.1:5900 - 0 0");
  EXPECT_EQ(server.WaitForExit(), 0) << server.Log();
  EXPECT_NE(server.Log().find("login 1: authentication with GSSAPI failed"), npos) << server.Log();
}

}  // namespace
}  // namespace login_test
