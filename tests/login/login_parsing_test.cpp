// The pieces of the login protocol that read what the server sends: the line reader, the reply
// tokeniser, the greeting parser and base64 of SASL data.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <deque>

#include "login/greeting.h"
#include "login/line_reader.h"
#include "login/login_errors.h"
#include "login/reply.h"
#include "login/sasl_session.h"
#include "login_fixture.h"

namespace {

using namespace hvcb;

// Hands out scripted chunks; then the end of the connection, a time-out or an error.
class ScriptedSource : public ByteSource {
 public:
  // What Receive reports once the chunks run out: 0 for a closed connection, or -1 with errno set
  // to EAGAIN for a time-out and ECONNRESET for an error.
  enum class End { kClosed, kTimeOut, kError };
  ScriptedSource(std::deque<std::string> chunks, End end = End::kClosed)
      : chunks_(std::move(chunks)), end_(end) {}
  // Copies at most n bytes from the front chunk per call, so a chunk is never merged with the next
  // one and a chunk larger than the reader's request is spread over several calls. Once the chunks
  // are gone, every further call repeats the chosen end.
  int Receive(void* buffer, int n) override {
    // Counts every call, including those at the end, so that a test can bound how often a reader
    // asks for data.
    ++calls;
    if (chunks_.empty()) {
      if (end_ == End::kClosed) return 0;
      errno = end_ == End::kTimeOut ? EAGAIN : ECONNRESET;
      return -1;
    }
    std::string& chunk = chunks_.front();
    // Example: n = 4 with "220 a" at the front copies "220 " and leaves "a" as the front chunk for
    // the next call.
    const int take = std::min<int>(n, static_cast<int>(chunk.size()));
    std::memcpy(buffer, chunk.data(), static_cast<size_t>(take));
    chunk.erase(0, static_cast<size_t>(take));
    if (chunk.empty()) chunks_.pop_front();
    return take;
  }
  int calls = 0;

 private:
  std::deque<std::string> chunks_;
  End end_;
};

// The first line is split across three chunks, the fourth chunk ends one line and holds the whole
// next one, and the last line is 300 bytes long. After it the source reports a close, which
// ReadLine returns as kClosed.
TEST(LineReaderTest, LinesSplitAnywhereAndSeveralPerChunk) {
  ScriptedSource source(
      {"220 a", "b\r", "\n2", "00 ok\r\n334\r\n", std::string(300, 'x') + "\r\n"});
  LineReader reader;
  std::string line;
  ASSERT_EQ(reader.ReadLine(source, LineReader::kMaxLine, &line), LineStatus::kOk);
  EXPECT_EQ(line, "220 ab");
  ASSERT_EQ(reader.ReadLine(source, LineReader::kMaxLine, &line), LineStatus::kOk);
  EXPECT_EQ(line, "200 ok");
  // "334\r\n" came in the same chunk as "200 ok", so it is already buffered in the reader before
  // the next ReadLine.
  EXPECT_GT(reader.Pending(), 0u) << "the next line already arrived";
  ASSERT_EQ(reader.ReadLine(source, LineReader::kMaxLine, &line), LineStatus::kOk);
  EXPECT_EQ(line, "334");
  ASSERT_EQ(reader.ReadLine(source, LineReader::kMaxLine, &line), LineStatus::kOk);
  EXPECT_EQ(line, std::string(300, 'x'));
  EXPECT_EQ(reader.ReadLine(source, LineReader::kMaxLine, &line), LineStatus::kClosed);
}

// Each row gives the chunks, how the source ends, the limit passed to ReadLine and the status
// expected. A partial line followed by a close gives kClosed, and a partial line followed by a
// time-out gives kTimedOut. A line of exactly kMaxLine bytes passes, while one byte more, or 1016
// bytes against a limit of 1015, gives kTooLong.
TEST(LineReaderTest, EndsAndFailuresOfTheConnection) {
  struct Row {
    std::deque<std::string> chunks;
    ScriptedSource::End end;
    size_t max;
    LineStatus status;
  };
  const std::string longest(LineReader::kMaxLine, 'a');
  const Row rows[] = {
      {{"220 half a li"}, ScriptedSource::End::kClosed, LineReader::kMaxLine, LineStatus::kClosed},
      {{"220 half\r"}, ScriptedSource::End::kTimeOut, LineReader::kMaxLine, LineStatus::kTimedOut},
      {{}, ScriptedSource::End::kError, LineReader::kMaxLine, LineStatus::kFailed},
      {{longest + "\r\n"}, ScriptedSource::End::kClosed, LineReader::kMaxLine, LineStatus::kOk},
      {{longest + "b\r\n"},
       ScriptedSource::End::kClosed,
       LineReader::kMaxLine,
       LineStatus::kTooLong},
      // Never CR LF: reading stops at the limit instead of waiting for the end.
      {{std::string(100000, 'z')},
       ScriptedSource::End::kTimeOut,
       LineReader::kMaxLine,
       LineStatus::kTooLong},
      {{std::string(1016, 'g') + "\r\n"}, ScriptedSource::End::kClosed, 1015, LineStatus::kTooLong},
  };
  for (const Row& row : rows) {
    ScriptedSource source(row.chunks, row.end);
    LineReader reader;
    std::string line;
    // The first 20 bytes of the row's first chunk name a failing row in the output.
    EXPECT_EQ(reader.ReadLine(source, row.max, &line), row.status)
        << (row.chunks.empty() ? std::string() : row.chunks.front().substr(0, 20));
    // Bounds the number of Receive calls to about max / kChunk plus a few. For the 100000-byte row
    // this proves the reader gives up at the limit instead of reading on until the time-out.
    EXPECT_LE(source.calls, static_cast<int>(row.max / LineReader::kChunk) + 3);
  }
}

// A stand-in security layer: each packet is a length byte and the text with every byte
// incremented; the text appears when the packet's last byte has been fed.
class ShiftLayer : public LayerDecoder {
 public:
  // State is kept across calls in want_ and packet_, so a packet may arrive split over several
  // Decode calls. A 0xFF length byte is refused with false. Every later byte is decremented into
  // packet_, and a finished packet is appended to text. Example: Packet("b") is "\x01c": the byte
  // \x01 sets want_ to 1, and "c" yields 'b', which completes the packet.
  bool Decode(const char* data, unsigned length, std::string* text) override {
    for (unsigned i = 0; i < length; ++i) {
      const auto byte = static_cast<unsigned char>(data[i]);
      if (want_ < 0) {
        if (byte == 0xFF) return false;
        want_ = byte;
        packet_.clear();
      } else {
        packet_ += static_cast<char>(byte - 1);
      }
      if (want_ >= 0 && packet_.size() == static_cast<size_t>(want_)) {
        *text += packet_;
        want_ = -1;
      }
    }
    return true;
  }
  // The length byte is text.size() cast to char. A text of 255 bytes gives the 0xFF byte that
  // Decode refuses, and longer texts wrap.
  static std::string Packet(const std::string& text) {
    std::string out(1, static_cast<char>(text.size()));
    for (const char c : text) out += static_cast<char>(c + 1);
    return out;
  }

 private:
  // -1 while a length byte is awaited, otherwise the length of the packet being collected.
  int want_ = -1;
  std::string packet_;
};

TEST(LineReaderTest, ProtectedLinesEndWhereAPacketEnds) {
  // The packet's own bytes hold CR LF ("\x0c\x09" + 1), which must not end the line.
  const std::string first = ShiftLayer::Packet("250 a\x0c\x09") + ShiftLayer::Packet("b") + "\r\n";
  const std::string second = ShiftLayer::Packet("200") + "\r\n";
  // The 3-byte cut falls inside the first packet, after its length byte and two bytes of text. The
  // second chunk carries the rest of line one and all of line two.
  ScriptedSource source({first.substr(0, 3), first.substr(3) + second});
  LineReader reader;
  ShiftLayer layer;
  std::string line;
  ASSERT_EQ(reader.ReadProtectedLine(source, layer, LineReader::kMaxLine, &line), LineStatus::kOk);
  // The decoded CR LF survives as "\f\t" after the layer's shift back, because only CR LF between
  // packets ends a line.
  EXPECT_EQ(line, "250 a\f\tb");
  ASSERT_EQ(reader.ReadProtectedLine(source, layer, LineReader::kMaxLine, &line), LineStatus::kOk);
  EXPECT_EQ(line, "200");

  // The reader is reused after two good lines. A 0xFF length byte makes Decode fail, which the
  // reader reports as kDecodeFailed.
  ScriptedSource bad({"\xFF"});
  EXPECT_EQ(reader.ReadProtectedLine(bad, layer, LineReader::kMaxLine, &line),
            LineStatus::kDecodeFailed);
  // Each \x01 pair is a one-byte packet decoding to a NUL, so CR LF never appears. A fresh reader
  // and layer keep the failure above from leaving state behind, and a limit of 100 must give
  // kTooLong long before the 40000 bytes are consumed.
  ScriptedSource endless({std::string(40000, '\x01')}, ScriptedSource::End::kTimeOut);
  LineReader fresh;
  ShiftLayer other;
  EXPECT_EQ(fresh.ReadProtectedLine(endless, other, 100, &line), LineStatus::kTooLong);
}

TEST(ReplyTest, TokensCodesAndText) {
  // Tokens are split on runs of spaces, with empty ones dropped. Is compares the whole first
  // token, so "50" and a "2200" reply do not match. Text keeps everything after the first token,
  // spaces included. A non-numeric first token gives code 0.
  const Reply reply = ParseReply("505  Authentication   failed ");
  EXPECT_EQ(reply.tokens, (std::vector<std::string>{"505", "Authentication", "failed"}));
  EXPECT_TRUE(reply.Is("505"));
  EXPECT_FALSE(reply.Is("50"));
  EXPECT_EQ(reply.Code(), 505);
  EXPECT_EQ(reply.Text(), "  Authentication   failed ");
  EXPECT_TRUE(reply.IsErrorCode());
  EXPECT_FALSE(ParseReply("2200 ok").Is("220"));
  EXPECT_EQ(ParseReply("abc").Code(), 0);
  EXPECT_TRUE(ParseReply("").tokens.empty());
  EXPECT_EQ(ParseReply("250").Text(), "");

  std::string many = "250";
  // With "250" and 24 more tokens the line has 25 tokens, more than kMaxTokens. The parser keeps
  // kMaxTokens of them and sets tooManyTokens. A six-token line leaves the flag clear.
  for (int i = 0; i < 24; ++i) many += " t" + std::to_string(i);
  const Reply full = ParseReply(many);
  EXPECT_EQ(full.tokens.size(), Reply::kMaxTokens);
  EXPECT_TRUE(full.tooManyTokens);
  EXPECT_FALSE(ParseReply("250 a b c d e").tooManyTokens);
}

TEST(GreetingTest, Greetings) {
  // Each row gives the greeting, the expected error (none on success), the mechanisms and the TLS
  // flag. The first brace group is trimmed into the mechanism list, and an optional second group
  // names the flag. A one-character flag counts as absent, while two words or an unknown word give
  // kReplyError. Empty or missing braces give kNoMechanisms. A wrong code, a wrong keyword or a
  // short line gives kReplyError.
  struct Row {
    const char* line;
    std::optional<int> error;
    const char* mechanisms;
    TlsFlag flag;
  };
  const Row rows[] = {
      {"220 lhost HVLOGIN {PLAIN GSSAPI} {OPTIONAL}", {}, "PLAIN GSSAPI", TlsFlag::kOptional},
      {"220 lhost HVLOGIN {PLAIN}", {}, "PLAIN", TlsFlag::kAbsent},
      {"220 lhost HVLOGIN {PLAIN} {REQUIRED}", {}, "PLAIN", TlsFlag::kRequired},
      {"220 lhost HVLOGIN {PLAIN} {DISABLED}", {}, "PLAIN", TlsFlag::kDisabled},
      {"220 lhost HVLOGIN { PLAIN } { OPTIONAL }", {}, "PLAIN", TlsFlag::kOptional},
      // A one-character flag is no flag.
      {"220 lhost HVLOGIN {PLAIN} {X}", {}, "PLAIN", TlsFlag::kAbsent},
      {"220 lhost HVLOGIN {PLAIN} {REQUIRED OPTIONAL}", kReplyError, "", TlsFlag::kAbsent},
      {"220 lhost HVLOGIN {PLAIN} {MAYBE}", kReplyError, "", TlsFlag::kAbsent},
      {"220 lhost HVLOGIN {}", kNoMechanisms, "", TlsFlag::kAbsent},
      {"220 lhost HVLOGIN {} {OPTIONAL}", kNoMechanisms, "", TlsFlag::kAbsent},
      {"220 lhost HVLOGIN {   }", kNoMechanisms, "", TlsFlag::kAbsent},
      {"220 lhost HVLOGIN PLAIN", kNoMechanisms, "", TlsFlag::kAbsent},
      {"220 lhost HVLOGIN", kNoMechanisms, "", TlsFlag::kAbsent},
      {"220 lhost OTHER {PLAIN}", kReplyError, "", TlsFlag::kAbsent},
      {"2200 lhost HVLOGIN {PLAIN}", kReplyError, "", TlsFlag::kAbsent},
      {"220 lhost", kReplyError, "", TlsFlag::kAbsent},
      {"", kReplyError, "", TlsFlag::kAbsent},
  };
  for (const Row& row : rows) {
    Greeting greeting;
    // A fault carries an error code and a trace text. The greeting's fields are checked only when
    // no fault came back.
    const std::optional<GreetingFault> fault = ParseGreeting(row.line, &greeting);
    ASSERT_EQ(fault.has_value(), row.error.has_value()) << row.line;
    if (fault) {
      EXPECT_EQ(fault->error, *row.error) << row.line;
      continue;
    }
    EXPECT_EQ(greeting.host, "lhost");
    EXPECT_EQ(greeting.mechanisms, row.mechanisms) << row.line;
    EXPECT_EQ(greeting.tls, row.flag) << row.line;
  }
  // The trace texts tell the two flag faults apart: more than one word, and a single unknown word.
  Greeting greeting;
  EXPECT_STREQ(ParseGreeting("220 h HVLOGIN {A} {B C}", &greeting)->trace,
               "Could not parse TLS flags in server greeting");
  EXPECT_STREQ(ParseGreeting("220 h HVLOGIN {A} {BC}", &greeting)->trace,
               "Could not parse TLS flag in server greeting");
}

TEST(GreetingTest, MechanismNamesAreWholeWords) {
  // A match must be a whole space-separated word, so "XPLAIN" and "PLAINX" do not name PLAIN.
  EXPECT_TRUE(NamesMechanism("GSSAPI PLAIN", "PLAIN"));
  EXPECT_TRUE(NamesMechanism("PLAIN", "PLAIN"));
  EXPECT_FALSE(NamesMechanism("XPLAIN PLAINX", "PLAIN"));
  EXPECT_FALSE(NamesMechanism("", "PLAIN"));
}

using Base64Test = logintest::LoginTest;  // its failures are traced

// The fixture captures the trace that decoding failures write. The 13-byte input shows that
// embedded NULs survive. The decode limit of 8192 counts decoded bytes and is inclusive: 9000
// bytes are refused, and exactly 8192 pass.
TEST_F(Base64Test, RoundTripAndLimits) {
  std::string text;
  ASSERT_TRUE(Base64Encode(std::string("\0alice\0secret", 13), &text));
  EXPECT_EQ(text, "AGFsaWNlAHNlY3JldA==");
  std::string data;
  ASSERT_TRUE(Base64Decode(text, 8192, &data));
  EXPECT_EQ(data, std::string("\0alice\0secret", 13));
  EXPECT_FALSE(Base64Decode("!!not base64!!", 8192, &data));
  std::string big;
  ASSERT_TRUE(Base64Encode(std::string(9000, 'q'), &big));
  EXPECT_FALSE(Base64Decode(big, 8192, &data)) << "decodes past 8 KB";
  ASSERT_TRUE(Base64Encode(std::string(8192, 'q'), &big));
  EXPECT_TRUE(Base64Decode(big, 8192, &data));
  EXPECT_EQ(data.size(), 8192u);
}

TEST(LoginErrorTest, TextsOfCodes) {
  EXPECT_STREQ(LoginErrorText(0), "No error");
  EXPECT_STREQ(LoginErrorText(11), "TLS/SSL not available on server");
  EXPECT_STREQ(LoginErrorText(20), "Account has been revoked");
  // Codes without a text, above or below the known ones, give "Unknown error".
  EXPECT_STREQ(LoginErrorText(99), "Unknown error");
  EXPECT_STREQ(LoginErrorText(-1), "Unknown error");
}

}  // namespace
