/*
 * Checks how clipboard text is converted between the local Qt clipboard and the server's wire
 * form, and how ClipboardBridge moves it both ways. Local text loses every carriage return and
 * goes out as Latin-1; server text is cut at its first NUL. Each bridge test puts text on the
 * clipboard before the bridge exists, so it can show that only later copies reach the send
 * callback. When that callback throws, the failure callback runs. The last test checks the same
 * behaviour through a whole session's wire messages.
 */
#include <gtest/gtest.h>

#include <omnithread.h>

#include <QClipboard>
#include <QGuiApplication>
#include <vector>

#include "core/exceptions.h"
#include "display/clipboard.h"
#include "qt_session.h"

namespace {

using displaytest::PumpUntil;

TEST(ClipboardText, LocalTextLosesCarriageReturnsAndTravelsAsLatin1) {
  struct Case {
    QString local;
    std::string wire;
  };
  // "\r\r\n" becoming "\n" shows that every carriage return is dropped, not only those before a
  // line feed; U+20AC has no Latin-1 byte and becomes '?'.
  const Case cases[] = {
      {QStringLiteral("a\r\nb"), std::string("a\nb")},
      {QStringLiteral("\r\r\n"), std::string("\n")},
      {QString::fromLatin1("caf\xE9"), std::string("caf\xE9")},
      {QString(QChar(0x20AC)) + "5", std::string("?5")},
      {QString(), std::string()},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ClipboardTextToServer(c.local), c.wire) << c.local.toStdString();
  // A length of 3 shows that nothing, such as a terminating NUL, is added to the wire text.
  EXPECT_EQ(ClipboardTextToServer(QStringLiteral("a\r\nb")).size(), 3u);
}

TEST(ClipboardText, ServerTextIsCutAtTheFirstNulAndReadAsLatin1) {
  // The explicit length keeps the embedded NUL in the string, so the cut really happens at the
  // NUL.
  EXPECT_EQ(ServerTextToClipboard(std::string("ab\ncd\0ef", 8)), QStringLiteral("ab\ncd"));
  // A NUL at the start leaves nothing, giving an empty QString.
  EXPECT_EQ(ServerTextToClipboard(std::string("\0x", 2)), QString());
  EXPECT_EQ(ServerTextToClipboard("caf\xE9"), QString::fromLatin1("caf\xE9"));
  // Line feeds stay line feeds: Qt's clipboard text uses them on every desktop.
  EXPECT_EQ(ServerTextToClipboard("a\nb\nc"), QStringLiteral("a\nb\nc"));
}

class ClipboardBridgeTest : public testing::Test {
 protected:
  void SetUp() override {
    displaytest::EnsureApplication();
    clipboard = QGuiApplication::clipboard();
    // Set before any bridge exists, so tests can show this text is never sent.
    clipboard->setText(QStringLiteral("copied before the session"));
  }
  std::unique_ptr<ClipboardBridge> Make(bool disabled) {
    return std::make_unique<ClipboardBridge>(
        disabled, lock,
        [this](const std::string& text) {
          // Simulates a socket write failure; the bridge must catch it and call the failure
          // callback.
          if (failSending) throw WarningException("WriteExact: Socket error while writing.", true);
          sent.push_back(text);
        },
        [this] { ++failures; });
  }

  QClipboard* clipboard = nullptr;
  omni_mutex lock;
  std::vector<std::string> sent;
  bool failSending = false;
  int failures = 0;
};

TEST_F(ClipboardBridgeTest, WhatWasCopiedBeforeIsNeverSentButLaterCopiesAre) {
  auto bridge = Make(false);
  // A predicate that never holds lets PumpUntil run until its limit, giving the bridge time to
  // react to any clipboard change.
  PumpUntil([] { return false; }, 20);
  EXPECT_TRUE(sent.empty());
  clipboard->setText(QStringLiteral("line 1\r\nline 2"));
  PumpUntil([this] { return !sent.empty(); }, 2000);
  EXPECT_EQ(sent, std::vector<std::string>{"line 1\nline 2"});
  // An emptied clipboard sends nothing.
  clipboard->clear();
  PumpUntil([] { return false; }, 20);
  EXPECT_EQ(sent.size(), 1u);
}

TEST_F(ClipboardBridgeTest, ServerTextGoesOnTheClipboardAndIsNotEchoed) {
  auto bridge = Make(false);
  // 21 = 16 characters of "from the server\n" + the NUL + 4 of "tail"; only the part before the
  // NUL may reach the clipboard.
  bridge->ServerCutText(std::string("from the server\n\0tail", 21));
  ASSERT_TRUE(
      PumpUntil([this] { return clipboard->text() == QStringLiteral("from the server\n"); }, 2000));
  PumpUntil([] { return false; }, 20);
  EXPECT_TRUE(sent.empty());
}

TEST_F(ClipboardBridgeTest, DisabledTransferIgnoresBothDirections) {
  auto bridge = Make(true);
  clipboard->setText(QStringLiteral("local"));
  bridge->ServerCutText("remote");
  PumpUntil([] { return false; }, 50);
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(clipboard->text(), QStringLiteral("local"));
}

TEST_F(ClipboardBridgeTest, FailedSendEndsTheSession) {
  auto bridge = Make(false);
  failSending = true;
  clipboard->setText(QStringLiteral("x"));
  EXPECT_TRUE(PumpUntil([this] { return failures == 1; }, 2000));
}

TEST(ClipboardSession, CopiesTravelBothWaysThroughTheSession) {
  displaytest::QtSession s;
  QGuiApplication::clipboard()->setText(QStringLiteral("before"));
  s.Start();
  QGuiApplication::clipboard()->setText(QStringLiteral("a\r\nb"));
  const rfbtest::ClientMessage cut = s.NextMessage();
  // Type 6 is the RFB ClientCutText message: a type byte, three padding bytes, then a 32-bit
  // length at offset 4 and the text from offset 8.
  ASSERT_EQ(cut.type, 6);
  EXPECT_EQ(cut.U32At(4), 3u);
  EXPECT_EQ(std::string(cut.bytes.begin() + 8, cut.bytes.end()), "a\nb");

  s.Peer().Send(rfbtest::WireBuilder().ServerCutText("server says hi"));
  EXPECT_TRUE(PumpUntil([] { return QGuiApplication::clipboard()->text() == "server says hi"; }));
  // No message may follow, so the server's own text is not sent back.
  EXPECT_TRUE(s.SilentFor(100));
}

}  // namespace
