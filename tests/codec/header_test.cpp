// Header versions, identifier word, names and classification. (What a failed decode says is
// in stream_tool_test.cpp.)
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "codec_support/streams.h"

using quarlin_test::StreamWriter;

namespace {

struct HeaderCase {
  const char* name;
  std::vector<uint8_t> bytes;
  int length;  // expected result of quarlin_parse_header
  quarlin_header expected;
};

// Grows a buffer to at least 32 bytes with 0xEE filler, so a 14-byte version 1 header is as long
// as a version 2 one; both readers must still report 14, so the filler is never taken as header.
std::vector<uint8_t> padded(std::vector<uint8_t> v) {
  v.resize(std::max<size_t>(v.size(), 32), 0xEE);
  return v;
}

// Version 1 numbers codecs and entropy its own way, and the cases trace the mapping: v1 codec 1, 3
// and 19 become 0x1, 0x4 and 0x40000 (bit n-1), and codec 0 stays 0. Entropy 1, 2 and 4 add
// 0x10000000 (LZO), 0x40000000 (Huffman) and 0x20000000 (bzip2), while entropy 3 adds nothing.
// Fields a version 1 header lacks come out as 0, with payload_flag 1.
TEST(HeaderTest, ParsesBothVersionsWithTheirOwnEntropyNumbering) {
  const std::vector<HeaderCase> cases = {
      {"v2 all fields",
       StreamWriter()
           .header_v2(0x40020000, 640, 480, 32, 0xA1B2C3D4, 0x01020304, 65535, 7, 1)
           .data(),
       32,
       {0x40020000, 65535, 7, 640, 480, 0xA1B2C3D4, 0x01020304, 32, 1}},
      {"v2 cache reference",
       StreamWriter().header_v2(0x40000, 100, 90, 16, 5, 6, 1, 2, 0).data(),
       32,
       {0x40000, 1, 2, 100, 90, 5, 6, 16, 0}},
      {"v1 Raw with entropy 2 is Huffman",
       padded(StreamWriter().header_v1(0, 2, 32, 3, 4).data()),
       14,
       {0x40000000, 0, 0, 3, 4, 0, 0, 32, 1}},
      {"v1 entropy 4 is bzip2",
       padded(StreamWriter().header_v1(3, 4, 16, 10, 20).data()),
       14,
       {0x20000004, 0, 0, 10, 20, 0, 0, 16, 1}},
      {"v1 entropy 1 is LZO",
       padded(StreamWriter().header_v1(19, 1, 32, 1, 1).data()),
       14,
       {0x10040000, 0, 0, 1, 1, 0, 0, 32, 1}},
      {"v1 entropy 3 is none",
       padded(StreamWriter().header_v1(1, 3, 32, 8, 8).data()),
       14,
       {0x1, 0, 0, 8, 8, 0, 0, 32, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    quarlin_header h{};
    // The parser is given the buffer length and quarlin_read_header is given none; both must
    // report the same byte count and codec word.
    ASSERT_EQ(quarlin_parse_header(c.bytes.data(), c.bytes.size(), &h), c.length);
    EXPECT_EQ(h.codec, c.expected.codec);
    EXPECT_EQ(h.x, c.expected.x);
    EXPECT_EQ(h.y, c.expected.y);
    EXPECT_EQ(h.width, c.expected.width);
    EXPECT_EQ(h.height, c.expected.height);
    EXPECT_EQ(h.tag, c.expected.tag);
    EXPECT_EQ(h.checksum, c.expected.checksum);
    EXPECT_EQ(h.bpp, c.expected.bpp);
    EXPECT_EQ(h.payload_flag, c.expected.payload_flag);
    quarlin_header again{};
    EXPECT_EQ(quarlin_read_header(c.bytes.data(), &again), c.length);
    EXPECT_EQ(again.codec, c.expected.codec);
  }
}

TEST(HeaderTest, RefusesWrongMagicWrongVersionAndCutHeaders) {
  // Refusal is a return of 0. v3 differs from v2 only in the last header_v2 argument, 3, and
  // bad_magic only in the fourth magic byte. A version 2 header needs all 32 bytes and version 1
  // needs 14: 31 and 13 are refused, while 14 is accepted.
  const auto v2 = StreamWriter().header_v2(0, 4, 4, 32).data();
  const auto v1 = StreamWriter().header_v1(0, 0, 32, 4, 4).data();
  auto v3 = StreamWriter().header_v2(0, 4, 4, 32, 0, 0, 0, 0, 1, 3).data();
  auto bad_magic = v2;
  bad_magic[3] = '3';
  quarlin_header h{};
  EXPECT_EQ(quarlin_parse_header(v3.data(), v3.size(), &h), 0);
  EXPECT_EQ(quarlin_parse_header(bad_magic.data(), bad_magic.size(), &h), 0);
  EXPECT_EQ(quarlin_parse_header(v2.data(), 31, &h), 0);
  EXPECT_EQ(quarlin_parse_header(v1.data(), 13, &h), 0);
  EXPECT_EQ(quarlin_parse_header(v1.data(), 14, &h), 14);
  // Three bytes are refused as well, and so is a null buffer even with a claimed length of 32.
  EXPECT_EQ(quarlin_parse_header(v2.data(), 3, &h), 0);
  EXPECT_EQ(quarlin_parse_header(nullptr, 32, &h), 0);
}

TEST(HeaderTest, VersionThreeStreamIsIllegalData) {
  auto stream = StreamWriter()
                    .header_v2(0, 2, 2, 32, 0, 0, 0, 0, 1, 3)
                    .tile(2)
                    .chunk(std::vector<uint8_t>(16))
                    .end_marker()
                    .data();
  // Reports are captured from here on, so both the version complaint and the general header
  // failure behind QUARLIN_ILLEGAL_DATA can be checked.
  quarlin_test::CapturedReports reports;
  const auto decoded = quarlin_test::decode(stream, nullptr, {64, nullptr});
  EXPECT_EQ(decoded.result, QUARLIN_ILLEGAL_DATA);
  EXPECT_TRUE(reports.contains("error: quarlin version in header not 2"));
  EXPECT_TRUE(reports.contains("error: could not read header!"));
}

TEST(HeaderTest, WritesVersionTwoAndReadsItBack) {
  uint8_t buffer[40];
  // The 0xAA fill shows which bytes the writer touches; 40 bytes leave room for one 32-byte header
  // with 8 bytes over.
  std::memset(buffer, 0xAA, sizeof buffer);
  quarlin_destination* dst = quarlin_memory_destination_new(buffer, sizeof buffer);
  const quarlin_header h{0x20000004, 12, 34, 56, 78, 0xDEADBEEF, 0xCAFEF00D, 32, 1};
  ASSERT_EQ(quarlin_write_header(dst, &h), 32);
  EXPECT_EQ(dst->next_byte, buffer + 32);
  EXPECT_EQ(dst->free_bytes, 8);
  // Bytes 8 to 11 hold the codec word 0x20000004 in little-endian order (04 00 00 20).
  EXPECT_EQ(0, std::memcmp(buffer, "QRL2\x02\x00\x00\x00\x04\x00\x00\x20", 12));
  // The last two header bytes are written as zero, not left as the 0xAA fill.
  EXPECT_EQ(buffer[30], 0);
  EXPECT_EQ(buffer[31], 0);
  quarlin_header back{};
  ASSERT_EQ(quarlin_read_header(buffer, &back), 32);
  // Comparing whole structs requires every field, x, y, tag and checksum included, to survive the
  // round trip.
  EXPECT_EQ(0, std::memcmp(&back, &h, sizeof h));
  // No room for a second header: nothing written.
  EXPECT_EQ(quarlin_write_header(dst, &h), 0);
  // The refused write also leaves the cursor where the first header ended.
  EXPECT_EQ(dst->next_byte, buffer + 32);
  quarlin_memory_destination_free(dst);
}

TEST(HeaderTest, CodecRowsAndPrintableNames) {
  // The row follows the codec bits, not the entropy bits: bit n gives row n+1 (0x4 row 3, 0x40000
  // row 19), 0 gives row 0, and 0x3 gets row 1 as 0x1 does. A single entropy bit adds a ' +
  // huffman', ' + bzip2' or ' + lzo' suffix; 0x30000000 is no valid entropy field and gets none.
  // 0x40, 0x3 and 0x1000000 still get a row but print as unknown.
  const struct {
    uint32_t id;
    int row;
    const char* name;
  } cases[] = {
      {0x0, 0, "Raw"},
      {0x1, 1, "Colorcell"},
      {0x4 | QUARLIN_ENTROPY_HUFFMAN, 3, "Packbits + huffman"},
      {0x40, 7, "(Unknown codec)"},
      {0x20000 | QUARLIN_ENTROPY_BZIP2, 18, "Packbits2 + bzip2"},
      {0x40000, 19, "Cached quarlin image"},
      {0x800000 | QUARLIN_ENTROPY_LZO, 24, "JPEG-LS + lzo"},
      {0x10000, 17, "JPEG (greyscale) quality 30"},
      {0x3, 1, "(Unknown codec)"},
      {0x1000000, 25, "(Unknown codec)"},
      {0x0 | QUARLIN_ENTROPY_HUFFMAN, 0, "Raw + huffman"},
      {0x4 | 0x30000000u, 3, "Packbits"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(quarlin_codec_row(c.id), c.row);
    EXPECT_STREQ(quarlin_codec_name(c.id), c.name);
  }
}

TEST(HeaderTest, ClassificationSetsIgnoreEntropyBits) {
  // Every single-bit id from 0 up to 1<<27 is checked, so an id outside both lists must be
  // reported as neither; 0x800 is in both lists.
  const uint32_t lossy[] = {0x1,    0x2,    0x8,     0x40,    0x800,    0x2000,
                            0x4000, 0x8000, 0x10000, 0x80000, 0x100000, 0x200000};
  const uint32_t difference[] = {0x100, 0x200, 0x400, 0x800, 0x1000};
  for (int bit = -1; bit < 28; ++bit) {
    const uint32_t id = bit < 0 ? 0 : 1u << bit;
    const bool is_lossy = std::find(std::begin(lossy), std::end(lossy), id) != std::end(lossy);
    const bool is_diff =
        std::find(std::begin(difference), std::end(difference), id) != std::end(difference);
    SCOPED_TRACE(id);
    EXPECT_EQ(quarlin_is_lossy(id) != 0, is_lossy);
    EXPECT_EQ(quarlin_is_lossy(id | QUARLIN_ENTROPY_LZO) != 0, is_lossy);
    EXPECT_EQ(quarlin_is_difference(id) != 0, is_diff);
    EXPECT_EQ(quarlin_is_difference(id | QUARLIN_ENTROPY_HUFFMAN) != 0, is_diff);
  }
  // Bits 0 to 23 are the codec bits, and 0x70000000 covers the three entropy bits LZO, bzip2 and
  // Huffman; bits 24 to 27 are not supported.
  EXPECT_EQ(quarlin_supported_codecs(), 0x70FFFFFFu);
}

// What a viewer asks to know whether pixels arrived exactly: only codecs the table names and
// calls lossless, with a valid entropy field; anything unknown counts as not exact.
TEST(HeaderTest, ExactCodecsAreTheNamedLosslessOnes) {
  const uint32_t lossy[] = {0x1,    0x2,    0x8,     0x40,    0x800,    0x2000,
                            0x4000, 0x8000, 0x10000, 0x80000, 0x100000, 0x200000};
  for (int bit = -1; bit < 28; ++bit) {
    const uint32_t id = bit < 0 ? 0 : 1u << bit;
    SCOPED_TRACE(id);
    // 0 is Raw and counts as exact; bits 24 to 27 name no codec and never do.
    const bool exact =
        bit < 24 && std::find(std::begin(lossy), std::end(lossy), id) == std::end(lossy);
    EXPECT_EQ(quarlin_is_exact(id) != 0, exact);
    EXPECT_EQ(quarlin_is_exact(id | QUARLIN_ENTROPY_BZIP2) != 0, exact);
    EXPECT_FALSE(quarlin_is_exact(id | 0x30000000u)) << "no valid entropy field";
  }
  EXPECT_FALSE(quarlin_is_exact(0x4 | 0x10)) << "two codec bits name no codec";
  EXPECT_TRUE(quarlin_is_exact(0x40000)) << "a cache reference holds a lossless image";
  EXPECT_TRUE(quarlin_is_exact(0x400000)) << "Oskel JPEG-LS is lossless";
}

TEST(HeaderTest, ReferenceSpeedsOfTheBenchmarkCodec) {
  double encode = 0, decode = 0;
  // Rows 0 and 23 have benchmark figures; 25, the row the unknown 0x1000000 gets, has none and
  // returns false.
  ASSERT_TRUE(quarlin_reference_speed(0, &encode, &decode));
  EXPECT_EQ(encode, 186810248.0);
  EXPECT_EQ(decode, 93167085.0);
  ASSERT_TRUE(quarlin_reference_speed(23, &encode, &decode));
  EXPECT_EQ(decode, 9902581.0);
  EXPECT_FALSE(quarlin_reference_speed(25, &encode, &decode));
}

}  // namespace
