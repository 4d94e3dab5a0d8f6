/*
 * Checks the exact bytes of each message the session sends after a finished handshake (key,
 * pointer, cut text, application message and cache-reset notice) by reading them back from
 * SessionHarness's scripted peer. Another test has two threads send at once and checks that their
 * messages arrive whole. The message-file tests show that a valid file's application message goes
 * out after the capability report and before the first update request, and that an invalid file
 * sends nothing.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "quarlin.h"
#include "session/client_connection.h"
#include "session/display_hooks.h"
#include "support/session_harness.h"

using namespace rfbtest;

namespace {

// Narrows each int to a byte, so expectations can mix 0xFF, small numbers and characters in one
// list.
std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> out;
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

class ClientMessagesTest : public ::testing::Test {
 protected:
  // Every test in this fixture begins after a completed default handshake.
  void SetUp() override { h.Start(); }
  SessionHarness h;
};

TEST_F(ClientMessagesTest, KeyEventCarriesDirectionAndKeysym) {
  h.Session().SendKeyEvent(0xFF0D, true);
  h.Session().SendKeyEvent(0x61, false);
  // Type 4, then the down flag, two padding bytes and the keysym as a big-endian 32-bit value.
  EXPECT_EQ(h.Peer().ReadClientMessage().bytes, Bytes({4, 1, 0, 0, 0, 0, 0xFF, 0x0D}));
  EXPECT_EQ(h.Peer().ReadClientMessage().bytes, Bytes({4, 0, 0, 0, 0, 0, 0, 0x61}));
}

class MoveRecorder : public SoftCursorHooks {
 public:
  void ReserveCursorArea(int, int, int, int) override {}
  void ReleaseCursorArea() override {}
  // Records each position; the area hooks do nothing here.
  void MoveSoftCursor(int x, int y) override { moves.emplace_back(x, y); }
  std::vector<std::pair<int, int>> moves;
};

TEST_F(ClientMessagesTest, PointerEventMovesTheSoftCursorAndClampsNegativeCoordinates) {
  MoveRecorder cursor;
  h.Session().SetSoftCursorHooks(&cursor);
  // -3 is sent as 0, and the mask 0x05 is passed through unchanged.
  h.Session().SendPointerEvent(-3, 20, 0x05);
  h.Session().SendPointerEvent(300, -1, 0);
  // The hooks are removed before cursor goes out of scope.
  h.Session().SetSoftCursorHooks(nullptr);
  EXPECT_EQ(h.Peer().ReadClientMessage().bytes, Bytes({5, 0x05, 0, 0, 0, 20}));
  // 300 is sent as 0x01 0x2C, and -1 is clamped to 0.
  EXPECT_EQ(h.Peer().ReadClientMessage().bytes, Bytes({5, 0, 0x01, 0x2C, 0, 0}));
  EXPECT_EQ(cursor.moves, (std::vector<std::pair<int, int>>{{0, 20}, {300, 0}}));
}

TEST_F(ClientMessagesTest, ClientCutTextIsHeaderAndTextWithoutTerminator) {
  h.Session().SendClientCutText("", 0);
  h.Session().SendClientCutText("abc", 3);
  // Type 6, three padding bytes, then a 32-bit length; the text follows with no terminator.
  EXPECT_EQ(h.Peer().ReadClientMessage().bytes, Bytes({6, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(h.Peer().ReadClientMessage().bytes, Bytes({6, 0, 0, 0, 0, 0, 0, 3, 'a', 'b', 'c'}));
}

TEST_F(ClientMessagesTest, ApplicationMessageIsHeaderNamesAndBody) {
  const std::string body(100, 'b');
  h.Session().SendApplicationMessage("vav", 3, "HV_MESSAGE", 10, body.data(), 100);
  const ClientMessage m = h.Peer().ReadClientMessage();
  // 8-byte header + 3 + 10 name bytes + 100 body bytes = 121.
  ASSERT_EQ(m.bytes.size(), 121u);
  EXPECT_EQ(std::vector<uint8_t>(m.bytes.begin(), m.bytes.begin() + 8),
            Bytes({254, 3, 10, 0, 0, 0, 0, 100}));
  EXPECT_EQ(std::string(m.bytes.begin() + 8, m.bytes.begin() + 21), "vavHV_MESSAGE");
  EXPECT_EQ(std::string(m.bytes.begin() + 21, m.bytes.end()), body);
}

TEST_F(ClientMessagesTest, ApplicationMessageNamesAreCutToWhatTheirLengthBytesHold) {
  const std::string longName(300, 'a');
  // The 300-byte name is cut to 255, the most its length byte holds.
  h.Session().SendApplicationMessage(longName.data(), 300, "id", 2, "x", 1);
  const ClientMessage m = h.Peer().ReadClientMessage();
  EXPECT_EQ(m.bytes[1], 255);
  EXPECT_EQ(m.bytes.size(), 8u + 255 + 2 + 1);
  EXPECT_EQ(std::string(m.bytes.end() - 3, m.bytes.end()), "idx");
}

TEST_F(ClientMessagesTest, CacheResetEmptiesTheCacheAndTellsAPrivateLevelServer) {
  quarlin_ctx* ctx = h.Session().CodecContext();
  ASSERT_NE(ctx, nullptr);
  // With no cache budget, the store below could not add an entry.
  if (quarlin_cache_maximum_bytes(ctx) == 0)
    GTEST_SKIP() << "this machine gives the session no image cache";
  const std::vector<uint8_t> pixels(128 * 128 * 4, 7);
  const quarlin_cache_key key{1, 2, 0, 0, 128, 128};
  quarlin_cache_store(ctx, &key, pixels.data(), pixels.size());
  ASSERT_EQ(quarlin_cache_entry_count(ctx), 1u);
  h.Session().SendCacheResetNotice();
  // Cache-reset notice sent to a private-level server: 252, two zero bytes, then 3.
  EXPECT_EQ(h.Peer().ReadClientMessage().bytes, Bytes({252, 0, 0, 3}));
  EXPECT_EQ(quarlin_cache_entry_count(ctx), 0u);
}

TEST(ClientMessages, CacheResetNoticeIsNotSentBelowThePrivateLevel) {
  SessionHarness h;
  HandshakeScript script;
  // Version 4.1 is below the private level, so no notice may follow.
  script.version = "RFB 004.001\n";
  h.Start(script);
  h.Session().SendCacheResetNotice();
  EXPECT_TRUE(h.Peer().Silent(150));
}

TEST_F(ClientMessagesTest, MessagesFromTwoThreadsNeverInterleave) {
  constexpr int kCutTexts = 200;
  constexpr int kPointerEvents = 2000;
  // 3000-byte texts span many writes; a text cut by a pointer event would fail the whole-message
  // check.
  const std::string text(3000, 't');
  std::thread clipboard([&] {
    for (int i = 0; i < kCutTexts; ++i)
      h.Session().SendClientCutText(text.data(), static_cast<int>(text.size()));
  });
  std::thread pointer([&] {
    for (int i = 0; i < kPointerEvents; ++i) h.Session().SendPointerEvent(i % 64, i % 48, 1);
  });
  int cutTexts = 0, pointerEvents = 0;
  while (cutTexts + pointerEvents < kCutTexts + kPointerEvents) {
    const ClientMessage m = h.Peer().ReadClientMessage();
    if (m.type == 6) {
      ++cutTexts;
      ASSERT_EQ(std::string(m.bytes.begin() + 8, m.bytes.end()), text);
    } else {
      // Anything that is not a cut text must be a whole pointer event carrying mask 1.
      ASSERT_EQ(m.type, 5);
      EXPECT_EQ(m.bytes[1], 1);
      ++pointerEvents;
    }
  }
  clipboard.join();
  pointer.join();
  EXPECT_EQ(cutTexts, kCutTexts);
  EXPECT_EQ(pointerEvents, kPointerEvents);
}

// ---- the message file's application message during the bring-up ----

class MessageFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps concurrent runs apart.
    path = ::testing::TempDir() + "session_message_" + std::to_string(::getpid()) + ".xml";
  }
  void TearDown() override { std::remove(path.c_str()); }
  void Write(const std::string& xml) { std::ofstream(path) << xml; }
  std::string path;
};

TEST_F(MessageFileTest, ValidFileIsSentAfterTheAnnouncementsAndBeforeTheFirstRequest) {
  Write(
      "<halvora-msg version=\"1.0\"><header><server hostname=\"node\"/>"
      "<destination app=\"viewer3d\" msg-id=\"OPEN\"/></header>"
      "<body type=\"text\">study 42</body></halvora-msg>");
  QRDOptions options;
  options.messageFile = path;
  SessionHarness h(options);
  HandshakeTranscript transcript;
  ClientMessage message;
  // The test plays the peer itself, so it can read the one message between the handshake and the
  // first request.
  const auto raised = h.Run([&](RfbPeer& peer) {
    transcript = peer.ServeHandshake(HandshakeScript());
    message = peer.ReadClientMessage();
  });
  ASSERT_FALSE(raised);
  EXPECT_TRUE(transcript.capabilityReport.has_value());
  ASSERT_EQ(message.type, 254);
  // The length bytes are 8 for "viewer3d" and 4 for "OPEN", and the body length is 8 for "study
  // 42".
  EXPECT_EQ(message.bytes[1], 8);
  EXPECT_EQ(message.bytes[2], 4);
  EXPECT_EQ(message.U32At(4), 8u);
  EXPECT_EQ(std::string(message.bytes.begin() + 8, message.bytes.end()), "viewer3dOPENstudy 42");
  // Type 3 is the first update request, which comes only after the application message.
  EXPECT_EQ(h.Peer().ReadClientMessage().type, 3);
}

TEST_F(MessageFileTest, InvalidFileSendsNothing) {
  // The version 1.1 attribute does not match the 1.0 of the valid file.
  Write("<halvora-msg version=\"1.1\"/>");
  QRDOptions options;
  options.messageFile = path;
  SessionHarness h(options);
  h.Start();  // checks that the next message is the first update request
}

}  // namespace
