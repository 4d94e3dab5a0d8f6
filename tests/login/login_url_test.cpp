// Cluster addresses and user names as the login procedure takes them apart.
#include <gtest/gtest.h>

#include "login/login_url.h"

namespace {

using hvcb::LoginHostFromUrl;
using hvcb::LoginPortFromUrl;
using hvcb::UpperCaseRealm;

TEST(LoginUrlTest, HostAndPortOfClusterAddresses) {
  struct Row {
    const char* url;
    const char* host;
    int port;
  };
  const Row rows[] = {
      {"hvlogin://cluster.example", "cluster.example", 6666},
      {"hvlogin://cluster.example:7001", "cluster.example", 7001},
      {"cluster.example:7001", "cluster.example", 7001},
      {"cluster.example", "cluster.example", 6666},
      {"cluster.example:", "cluster.example", 6666},
      {"cluster.example:abc", "cluster.example", 6666},
      {"  cluster.example  trailing:80", "cluster.example", 80},
      {"hvlogin://10.0.0.5:6667", "10.0.0.5", 6667},
      {"", "", 6666},
      // Too large to be a port: kept large, so that the client refuses it instead of wrapping.
      {"cluster.example:99999999999", "cluster.example", 10000000},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(LoginHostFromUrl(row.url), row.host) << row.url;
    EXPECT_EQ(LoginPortFromUrl(row.url), row.port) << row.url;
  }
}

TEST(LoginUrlTest, VeryLongAddressIsCut) {
  const std::string longHost(2000, 'h');
  EXPECT_EQ(LoginHostFromUrl(longHost).size(), 1027u);
}

TEST(LoginUrlTest, UpperCaseRealm) {
  EXPECT_EQ(UpperCaseRealm("alice"), "alice");
  EXPECT_EQ(UpperCaseRealm("alice@example.org"), "alice@EXAMPLE.ORG");
  EXPECT_EQ(UpperCaseRealm("Alice@ex@mple"), "Alice@EX@MPLE");
  EXPECT_EQ(UpperCaseRealm("@x"), "@X");
  EXPECT_EQ(UpperCaseRealm(""), "");
}

}  // namespace
