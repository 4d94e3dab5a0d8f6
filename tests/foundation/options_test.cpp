#include <gtest/gtest.h>

#include "core/options.h"

TEST(QRDOptionsTest, FreshRecordHasTheDocumentedDefaults) {
  QRDOptions o;
  for (int i = 0; i < kEncodingSlots; ++i) EXPECT_EQ(o.useEncoding[i], i != 3) << "encoding " << i;
  EXPECT_EQ(o.preferredEncoding, 7);
  EXPECT_TRUE(o.cursorShape);
  EXPECT_FALSE(o.noRemoteCursor);
  EXPECT_FALSE(o.useCompressLevel);
  EXPECT_EQ(o.compressLevel, 6);
  EXPECT_FALSE(o.useQuality);
  EXPECT_EQ(o.qualityLevel, 6);
  EXPECT_EQ(o.scaleNum, 1);
  EXPECT_EQ(o.scaleDen, 1);
  EXPECT_FALSE(o.scaling);
  EXPECT_EQ(o.logLevel, 0);
  EXPECT_EQ(o.logFileName, "halvora.log");
  EXPECT_EQ(o.sessionMode, 1);
  EXPECT_EQ(o.terminalType, 3);
  EXPECT_EQ(o.emulate3Timeout, 100);
  EXPECT_EQ(o.emulate3Fuzz, 4);
  EXPECT_EQ(o.localCursor, 0);
  EXPECT_FALSE(o.localHostName.empty());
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
