#include <gtest/gtest.h>

#include "core/options.h"
#include "platform/system_info.h"

// What a fresh record asks a server for is the encoding list's "defaults" case
// (tests/session/announce_test.cpp); here, what it learns about the machine it runs on.
TEST(QRDOptionsTest, FreshRecordNamesThisMachineAndTheUsersLanguage) {
  const QRDOptions o;
  const std::string host = platform::HostName();
  ASSERT_FALSE(host.empty());
  EXPECT_EQ(o.localHostName, host.substr(0, kMaxHostNameLength));
  EXPECT_EQ(o.localHostNameShort, host.substr(0, 255));
  EXPECT_EQ(o.language, platform::UserLanguageId());
  EXPECT_NE(o.language, 0);
}

TEST(QRDOptionsTest, CopyKeepsTheTargetsClusterNameAndCopiesEverythingElse) {
  QRDOptions global;
  global.clusterName = "cluster-a";
  global.userName = "alice";
  global.scaleNum = 2;
  global.useEncoding[3] = true;
  QRDOptions session;
  session.clusterName = "cluster-b";
  session = global;
  EXPECT_EQ(session.clusterName, "cluster-b");
  EXPECT_EQ(session.userName, "alice");
  EXPECT_EQ(session.scaleNum, 2);
  EXPECT_TRUE(session.useEncoding[3]);
  const QRDOptions constructed(global);
  EXPECT_EQ(constructed.clusterName, "");
  EXPECT_EQ(constructed.userName, "alice");
}
