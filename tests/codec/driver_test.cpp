// The encode and decode entry points over memory sources and sinks: stream layout, checks made
// before any payload, refusals that leave the payload unread, and the error path.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <new>
#include <stdexcept>

#include "wrapper.h"
#include "codec_support/streams.h"

using quarlin_test::CapturedReports;
using quarlin_test::Content;
using quarlin_test::decode;
using quarlin_test::DecodeOptions;
using quarlin_test::encode;
using quarlin_test::EncodeOptions;
using quarlin_test::Image;
using quarlin_test::make_image;
using quarlin_test::StreamWriter;

namespace {

// Codec identifiers as single bits of the codec field, used below in encode requests and in
// hand-built headers.
constexpr uint32_t packbits = 0x4;
constexpr uint32_t dpcm_difference = 0x100;
constexpr uint32_t packbits_difference = 0x200;

// A Raw stream of the image cut into tiles of the given edge, each tile in its own chunk.
std::vector<uint8_t> tiled_raw_stream(const Image& image, int edge) {
  // Writes a 32-byte version-2 header with codec 0 and then the 16-bit tile edge, so chunk data
  // starts at byte 34.
  StreamWriter w;
  w.header_v2(0, image.width, image.height, image.bpp).tile(uint16_t(edge));
  const int bpb = image.bytes_per_pixel();
  // Tiles are emitted row by row, left to right, which is the order the decoder must place them
  // in.
  for (int top = 0; top < image.height; top += edge)
    for (int left = 0; left < image.width; left += edge) {
      std::vector<uint8_t> body;
      // The min clips the last tile in each direction; e.g. width 7 and edge 3 give tiles at
      // columns 0, 3 and 6, the last only one pixel wide.
      for (int y = top; y < std::min(image.height, top + edge); ++y) {
        const uint8_t* p = image.row(y) + size_t(left) * bpb;
        // Each tile body is its rows packed tightly, tile width times bytes per pixel, with no row
        // padding.
        body.insert(body.end(), p, p + size_t(std::min(edge, image.width - left)) * bpb);
      }
      w.chunk(body);
    }
  // The end marker follows the last chunk, and data() returns the whole stream.
  return w.end_marker().data();
}

// Assembles four little-endian bytes and reinterprets them as signed, so an end marker reads back
// as -1 rather than 0xFFFFFFFF; needs pos + 3 inside the vector.
int32_t le32_at(const std::vector<uint8_t>& v, size_t pos) {
  return int32_t(uint32_t(v[pos]) | uint32_t(v[pos + 1]) << 8 | uint32_t(v[pos + 2]) << 16 |
                 uint32_t(v[pos + 3]) << 24);
}

// A 3x3 image is too small for the requested Packbits with Huffman, so it is written as codec 0
// with the payload flag set. The layout is a 32-byte header, a 2-byte tile size of 3, and then 48
// bytes: a 36-byte chunk with its length, a zero word, and -1.
TEST(DriverTest, ThreeByThreePackbitsHuffmanRequestIsWrittenAsRaw) {
  const Image image = make_image(Content::random, 3, 3, 32, 7);
  const auto encoded = encode(packbits | QUARLIN_ENTROPY_HUFFMAN, image);
  ASSERT_EQ(encoded.result, QUARLIN_OK);
  const auto& s = encoded.stream;
  ASSERT_EQ(s.size(), 32u + 2 + 48);
  quarlin_header h{};
  // The header reader returns the number of header bytes it consumed, 32 here.
  ASSERT_EQ(quarlin_read_header(s.data(), &h), 32);
  EXPECT_EQ(h.codec, 0u);
  EXPECT_EQ(h.width, 3u);
  EXPECT_EQ(h.height, 3u);
  EXPECT_EQ(h.bpp, 32u);
  EXPECT_EQ(h.payload_flag, 1u);
  // The tile size is the longer image edge, so the whole 3x3 image forms one tile.
  EXPECT_EQ(s[32] | s[33] << 8, 3);
  EXPECT_EQ(le32_at(s, 34), 36);
  // The chunk holds the pixels unchanged, 3 * 3 * 4 = 36 bytes.
  EXPECT_EQ(0, std::memcmp(s.data() + 38, image.bytes.data(), 36));
  EXPECT_EQ(le32_at(s, 74), 0);
  EXPECT_EQ(le32_at(s, 78), -1);

  const auto decoded = decode(s);
  EXPECT_EQ(decoded.result, QUARLIN_OK);
  EXPECT_EQ(decoded.image.bytes, image.bytes);
  // Nothing follows the end marker, so the decode consumes the stream to its last byte.
  EXPECT_EQ(decoded.unread, 0u);
}

// Fallback to Raw happens only when both sides are under 4; one side of 4 (4x1 or 1x4) is enough
// to keep the requested codec.
TEST(DriverTest, OnlyImagesUnderFourByFourFallBackToRaw) {
  const struct {
    int width, height;
    bool raw;
  } cases[] = {{3, 3, true},  {1, 1, true},  {3, 1, true},
               {4, 1, false}, {1, 4, false}, {4, 4, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    const Image image = make_image(Content::screen, c.width, c.height, 32);
    const auto encoded = encode(packbits, image);
    if (c.raw) {
      ASSERT_EQ(encoded.result, QUARLIN_OK);
      // Byte 8 of the header is the low byte of the codec field, so 0 means Raw.
      EXPECT_EQ(encoded.stream[8], 0);
    } else if (quarlin_can_encode(packbits, 32)) {
      ASSERT_EQ(encoded.result, QUARLIN_OK);
      EXPECT_EQ(encoded.stream[8], packbits);
    } else {
      // Without a Packbits coder the request is refused, not quietly turned into Raw.
      EXPECT_EQ(encoded.result, QUARLIN_UNKNOWN_CODEC);
      EXPECT_TRUE(encoded.stream.empty());
    }
  }
}

// A 3x200 image at 16 bpp: the tile edge is 200, the longer side, and the single chunk holds 3 *
// 200 * 2 = 1200 bytes.
TEST(DriverTest, TileSizeIsTheLongerEdgeAndTheImageOneTile) {
  const Image image = make_image(Content::gradient, 3, 200, 16, 1, 6);
  const auto encoded = encode(0, image);
  ASSERT_EQ(encoded.result, QUARLIN_OK);
  EXPECT_EQ(encoded.stream[32] | encoded.stream[33] << 8, 200);
  EXPECT_EQ(le32_at(encoded.stream, 34), 3 * 200 * 2);
  const auto decoded = decode(encoded.stream);
  ASSERT_EQ(decoded.result, QUARLIN_OK);
  // The images are compared with packed(), so any row padding in the source image is ignored.
  EXPECT_EQ(decoded.image.packed(), image.packed());
}

TEST(DriverTest, DecodesTilesOfAnyEdgeIntoPlace) {
  const Image image = make_image(Content::random, 7, 5, 32, 3);
  // The edges cover sizes that divide neither side, edges equal to a side, edges larger than the
  // whole image, and the largest 16-bit value.
  for (int edge : {1, 2, 3, 5, 6, 7, 100, 65535}) {
    SCOPED_TRACE(edge);
    const auto decoded = decode(tiled_raw_stream(image, edge));
    ASSERT_EQ(decoded.result, QUARLIN_OK);
    EXPECT_EQ(decoded.image.packed(), image.packed());
    EXPECT_EQ(decoded.unread, 0u);
  }
}

// A zero tile size with a non-empty payload is refused as illegal. The decoder still reads through
// to the end marker, leaving only the 4 trailing bytes unread.
TEST(DriverTest, TileSizeZeroIsIllegalAndThePayloadIsPassedOver) {
  auto stream = StreamWriter()
                    .header_v2(0, 2, 2, 32)
                    .tile(0)
                    .chunk(std::vector<uint8_t>(16))
                    .end_marker()
                    .u32(0xABCDEF01)
                    .data();
  const auto decoded = decode(stream);
  EXPECT_EQ(decoded.result, QUARLIN_ILLEGAL_DATA);
  EXPECT_EQ(decoded.unread, 4u);
}

// With width or height 0 there are no pixels, so a zero tile size is accepted and the payload is
// the end marker alone.
TEST(DriverTest, EmptyPayloadIsJustTheEndMarker) {
  for (auto [width, height] : {std::pair{0, 0}, {0, 4864}, {5, 0}}) {
    SCOPED_TRACE(testing::Message() << width << "x" << height);
    const auto stream = StreamWriter().header_v2(0, width, height, 32).tile(0).end_marker().data();
    const auto decoded = decode(stream);
    EXPECT_EQ(decoded.result, QUARLIN_OK);
    EXPECT_EQ(decoded.unread, 0u);
  }
}

// The header announces a 101x5 difference frame at 32 bpp. One previous frame is 100 wide; another
// is 101 wide but at 16 bpp, so its rows hold 202 bytes instead of the 404 needed.
TEST(DriverTest, DifferenceStreamWithWrongPreviousSizeLeavesPayloadUnread) {
  const Image previous(100, 5, 32);
  const Image short_rows = Image(101, 5, 16);
  const auto stream = StreamWriter()
                          .header_v2(dpcm_difference, 101, 5, 32)
                          .tile(101)
                          .chunk(std::vector<uint8_t>(100, 0x55))
                          .chunk({})
                          .end_marker()
                          .data();
  // Bytes after the stream show that skipping stops at the end marker instead of running into what
  // follows.
  const std::vector<uint8_t> following = {1, 2, 3, 4, 5};
  auto with_tail = stream;
  with_tail.insert(with_tail.end(), following.begin(), following.end());

  const struct {
    const char* name;
    const Image* previous;
    int result;
    const char* message;
  } cases[] = {
      {"width differs", &previous, QUARLIN_PREVIOUS_SIZE_MISMATCH,
       "error: server sent difference image, but caller supplied one with wrong dimension"},
      {"rows shorter than the image's", &short_rows, QUARLIN_PREVIOUS_SIZE_MISMATCH,
       "error: server sent difference image, but caller supplied one with wrong dimension"},
      {"no previous frame", nullptr, QUARLIN_NO_PREVIOUS_FRAME,
       "error: server sent difference image, but caller did not supply one"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case uses a fresh context whose memory source the test creates, assigns and later frees
    // itself.
    quarlin_ctx* ctx = quarlin_new_context(0);
    quarlin_source* src = quarlin_memory_source_new(with_tail.data(), with_tail.size());
    ctx->source = src;
    // 101 * 5 * 4 = 2020 bytes, exactly the decoded size, so only the previous-frame check can
    // refuse.
    std::vector<uint8_t> out(101 * 5 * 4);
    int w = 0, h = 0, bpp = 0;
    CapturedReports reports;
    const Image* p = c.previous;
    EXPECT_EQ(
        quarlin_decode(ctx, p ? p->bytes.data() : nullptr, p ? p->width : 0, p ? p->height : 0,
                       p ? p->bytes_per_line : 0, out.data(), out.size(), &w, &h, &bpp),
        c.result);
    EXPECT_TRUE(reports.contains(c.message));
    // The dimensions and depth are reported from the header even though the decode is refused.
    EXPECT_EQ(w, 101);
    EXPECT_EQ(h, 5);
    EXPECT_EQ(bpp, 32);
    // Tile size and payload are still there...
    EXPECT_EQ(src->next_byte, with_tail.data() + 32);
    // ...until the caller passes over them.
    EXPECT_EQ(quarlin_skip_payload(ctx), QUARLIN_OK);
    EXPECT_EQ(src->next_byte, with_tail.data() + stream.size());
    // A second skip finds nothing left of the payload and leaves the position unchanged.
    EXPECT_EQ(quarlin_skip_payload(ctx), QUARLIN_OK);
    EXPECT_EQ(src->next_byte, with_tail.data() + stream.size());
    quarlin_memory_source_free(src);
    quarlin_free_context(ctx);
  }
}

// Difference frames: the previous frame is read with its own row length, here a sub-rectangle
// of a wider frame, as the session's keyframe buffer is.
TEST(DriverTest, DifferenceFramesRoundTripAgainstTheirPreviousFrame) {
  // Tries codec bits 0x100 through 0x1000. Each codec needs both an encoder and a decoder at 32
  // bpp; the others are skipped.
  int tried = 0;
  for (int row = 9; row <= 13; ++row) {
    const uint32_t codec = 1u << (row - 1);
    if (!quarlin_can_encode(codec, 32) || !quarlin_can_decode(codec, 32)) continue;
    ++tried;
    SCOPED_TRACE(quarlin_codec_name(codec));
    const Image image = make_image(Content::screen, 90, 70, 32, 3);
    // The keyframe uses a different seed, so the frame really differs from its previous frame.
    Image keyframe = make_image(Content::screen, 90, 70, 32, 4, 200);
    const auto encoded = encode(codec, image, &keyframe);
    ASSERT_EQ(encoded.result, QUARLIN_OK);
    const auto decoded = decode(encoded.stream, &keyframe);
    ASSERT_EQ(decoded.result, QUARLIN_OK);
    // Lossy codecs may be off by up to 16 in any channel; lossless ones must match exactly.
    if (quarlin_is_lossy(codec))
      EXPECT_LE(quarlin_test::compare(image, decoded.image).max_channel_error, 16);
    else
      EXPECT_TRUE(quarlin_test::compare(image, decoded.image).identical);
  }
  if (tried == 0) GTEST_SKIP() << "no difference codec built";
}

TEST(DriverTest, OutputOneByteShortIsTooSmall) {
  const Image image = make_image(Content::screen, 20, 10, 32);
  const auto encoded = encode(0, image);
  ASSERT_EQ(encoded.result, QUARLIN_OK);
  // 20 * 10 * 4 = 800 bytes are needed, and 799 is refused. The width is still reported from the
  // header.
  const auto short_by_one = decode(encoded.stream, nullptr, DecodeOptions{20 * 10 * 4 - 1});
  EXPECT_EQ(short_by_one.result, QUARLIN_DESTINATION_TOO_SMALL);
  EXPECT_EQ(short_by_one.width, 20);
  const auto exact = decode(encoded.stream, nullptr, DecodeOptions{20 * 10 * 4});
  EXPECT_EQ(exact.result, QUARLIN_OK);
}

TEST(DriverTest, EveryDestinationShortOfTheStreamIsTooSmall) {
  const Image image = make_image(Content::random, 5, 4, 16, 9);
  const auto full = encode(0, image);
  ASSERT_EQ(full.result, QUARLIN_OK);
  // The fifth field of EncodeOptions is the destination capacity; every size from 1 byte to one
  // short of the full stream is refused.
  for (size_t capacity = 1; capacity < full.stream.size(); ++capacity) {
    SCOPED_TRACE(capacity);
    const auto encoded = encode(0, image, nullptr, EncodeOptions{0, 0, 0, 0, capacity});
    EXPECT_EQ(encoded.result, QUARLIN_DESTINATION_TOO_SMALL);
  }
  const auto exact = encode(0, image, nullptr, EncodeOptions{0, 0, 0, 0, full.stream.size()});
  EXPECT_EQ(exact.result, QUARLIN_OK);
  // With exactly enough room the bytes match the unlimited encode.
  EXPECT_EQ(exact.stream, full.stream);
}

TEST(DriverTest, PayloadCutShortEndsWithInputEnded) {
  const Image image = make_image(Content::random, 3, 3, 32);
  // The full stream is 82 bytes: 32 header, 2 tile size, 4 + 36 for the chunk, then the zero word
  // and the -1 marker.
  const auto full = encode(0, image).stream;
  // Cut inside the 36-byte chunk: the codec keeps asking for bytes that never come.
  const std::vector<uint8_t> cut(full.begin(), full.begin() + 32 + 2 + 4 + 20);
  EXPECT_EQ(decode(cut).result, QUARLIN_INPUT_ENDED);
  // Cut before the tile size.
  const std::vector<uint8_t> header_only(full.begin(), full.begin() + 33);
  EXPECT_EQ(decode(header_only).result, QUARLIN_INPUT_ENDED);
  // Only the end marker is missing: the codec has all it needs.
  const std::vector<uint8_t> no_marker(full.begin(), full.end() - 4);
  const auto decoded = decode(no_marker);
  EXPECT_EQ(decoded.result, QUARLIN_OK);
  EXPECT_EQ(decoded.image.packed(), image.packed());
}

// The framed source tolerates requests after the end of its payload a hundred times before it
// abandons the stream, whatever a codec does with the answer; a request for "as many as fit"
// counts like one for more than the window holds.
TEST(DriverTest, FramedSourceToleratesAHundredRequestsAfterTheEnd) {
  // Runs once with a fixed request of 4 bytes and once with 0, which asks for as many bytes as
  // fit.
  for (int32_t tofill : {4, 0}) {
    SCOPED_TRACE(tofill);
    const auto payload = StreamWriter().chunk({0xAA, 0xBB}).end_marker().data();
    quarlin_ctx* ctx = quarlin_new_context(0);
    // The underlying source is initialised by the caller before the wrapper that reads through it.
    quarlin_source* under = quarlin_memory_source_new(payload.data(), payload.size());
    under->init_source(under);
    quarlin_wrapper* w = quarlin::make_framed_source();
    ASSERT_NE(w, nullptr);
    // The wrapper needs its underlying source and context set before its own init_source runs.
    w->underlying_source = under;
    w->source.ctx = ctx;
    w->source.init_source(&w->source);
    EXPECT_TRUE(w->source.fill_input(&w->source, 4));  // reads both bytes and the end marker
    // Only the 2 payload bytes are available; the chunk length and the end marker are consumed by
    // the framing.
    EXPECT_EQ(quarlin::available(&w->source), 2);
    // The first hundred requests past the end all report success, whatever the request size.
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(w->source.fill_input(&w->source, tofill)) << i;
    try {
      // The 101st request throws Abort instead of returning.
      w->source.fill_input(&w->source, tofill);
      ADD_FAILURE() << "no abort after the tolerated requests";
    } catch (const quarlin::Abort& a) {
      EXPECT_EQ(a.code, QUARLIN_INPUT_ENDED);
    }
    // Requests the window can serve are still answered.
    EXPECT_TRUE(w->source.fill_input(&w->source, 2));
    quarlin::destroy_wrapper(w);
    quarlin_memory_source_free(under);
    quarlin_free_context(ctx);
  }
}

// A codec that asks for "as much as fits" while the caller's source has nothing more of the
// current chunk gets the end of the stream, never the same window again.
TEST(DriverTest, FramedSourceWithoutProgressEndsTheStream) {
  // The chunk claims 1000 bytes but only 5 follow, with no end marker after them.
  const auto payload = StreamWriter().i32(1000).bytes({1, 2, 3, 4, 5}).data();
  quarlin_ctx* ctx = quarlin_new_context(0);
  quarlin_source* under = quarlin_memory_source_new(payload.data(), payload.size());
  under->init_source(under);
  quarlin_wrapper* w = quarlin::make_framed_source();
  ASSERT_NE(w, nullptr);
  w->underlying_source = under;
  w->source.ctx = ctx;
  w->source.init_source(&w->source);
  // The first request for as many bytes as fit delivers the 5 bytes present.
  EXPECT_TRUE(w->source.fill_input(&w->source, 0));
  EXPECT_EQ(quarlin::available(&w->source), 5);
  try {
    // With the underlying source exhausted mid-chunk, a second request would add nothing, so it
    // aborts with input ended.
    w->source.fill_input(&w->source, 0);
    ADD_FAILURE() << "fill_input returned without adding a byte";
  } catch (const quarlin::Abort& a) {
    EXPECT_EQ(a.code, QUARLIN_INPUT_ENDED);
  }
  quarlin::destroy_wrapper(w);
  quarlin_memory_source_free(under);
  quarlin_free_context(ctx);
}

TEST(DriverTest, IllegalChunkLengthAbandonsTheStream) {
  // A negative chunk length other than the -1 end marker is illegal data.
  const auto stream = StreamWriter().header_v2(0, 2, 2, 32).tile(2).i32(-5).data();
  EXPECT_EQ(decode(stream).result, QUARLIN_ILLEGAL_DATA);
}

TEST(DriverTest, ChecksBeforeEncoding) {
  const Image image = make_image(Content::gradient, 8, 8, 32);
  quarlin_ctx* ctx = quarlin_new_context(0);
  std::vector<uint8_t> buffer(4096);
  {
    CapturedReports reports;
    // Without a destination the encode fails with a general error before any other check.
    EXPECT_EQ(quarlin_encode_simple(ctx, 0, image.bytes.data(), 8, 8, 32, 32),
              QUARLIN_GENERAL_ERROR);
    EXPECT_TRUE(reports.contains("error: no destination manager"));
  }
  // One destination is shared by all the cases below, so a total_out of 0 after each case means no
  // refused case wrote a byte.
  ctx->destination = quarlin_memory_destination_new(buffer.data(), buffer.size());
  const struct {
    const char* name;
    uint32_t codec;
    int width, height, bytes_per_line, bpp;
    int result;
  } cases[] = {
      {"rows shorter than the width", 0, 8, 8, 31, 32, QUARLIN_ILLEGAL_DATA},
      {"24 bpp has no coder", 0, 8, 8, 32, 24, QUARLIN_UNKNOWN_CODEC},
      {"8 bpp has no coder", 0, 8, 8, 32, 8, QUARLIN_UNKNOWN_CODEC},
      {"40 bpp", 0, 4, 4, 32, 40, QUARLIN_UNSUPPORTED_BPP},
      {"0 bpp", 0, 8, 8, 32, 0, QUARLIN_UNSUPPORTED_BPP},
      {"codec bit beyond the table", 0x1000000, 8, 8, 32, 32, QUARLIN_UNKNOWN_CODEC},
      {"invalid entropy field", 0x30000000, 8, 8, 32, 32, QUARLIN_UNKNOWN_CODEC},
      {"name without coder", packbits_difference, 8, 8, 32, 32, QUARLIN_NO_PREVIOUS_FRAME},
      {"cache reference has no encoder", QUARLIN_CODEC_CACHED, 8, 8, 32, 32, QUARLIN_UNKNOWN_CODEC},
      {"width beyond 16 bits", 0, 70000, 1, 280000, 32, QUARLIN_ILLEGAL_DATA},
      {"negative height", 0, 8, -1, 32, 32, QUARLIN_ILLEGAL_DATA},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The buffer is sized from the case's row length, clamped at 0, so no check reads outside it.
    std::vector<uint8_t> pixels(size_t(std::max(c.bytes_per_line, 0)) * 8 + 16);
    EXPECT_EQ(quarlin_encode_simple(ctx, c.codec, pixels.data(), c.width, c.height,
                                    c.bytes_per_line, c.bpp),
              c.result);
    EXPECT_EQ(ctx->destination->total_out, 0);
  }
  {
    CapturedReports reports;
    // The full entry point refuses a row length of 16 bytes for width 8 at 32 bpp, and the report
    // names all three values.
    EXPECT_EQ(quarlin_encode(ctx, 0, image.bytes.data(), image.bytes.data(), 0, 0, 8, 8, 32, 16, 32,
                             0, 0),
              QUARLIN_ILLEGAL_DATA);
    EXPECT_TRUE(reports.contains("error: bytes_per_line too small: 16 vs 8 at 32 bpp"));
  }
  // The context does not own the destination here; the test frees it.
  quarlin_memory_destination_free(ctx->destination);
  quarlin_free_context(ctx);
}

// Some refusals consume the payload during the decode; others stop after the 32-byte header and
// leave the rest for quarlin_skip_payload. Either way a skip ends exactly where the trailing bytes
// begin.
TEST(DriverTest, RefusedStreamsAreReadThroughOrLeftForSkipping) {
  const std::vector<uint8_t> tail = {9, 8, 7};
  const struct {
    const char* name;
    std::vector<uint8_t> stream;
    size_t capacity;
    int result;
    bool left_unread;  // payload still in the source until quarlin_skip_payload
  } cases[] = {
      {"reserved codec without coder",
       StreamWriter()
           .header_v2(0x40, 4, 4, 32)
           .tile(4)
           .chunk(std::vector<uint8_t>(7))
           .end_marker()
           .bytes(tail)
           .data(),
       64, QUARLIN_UNKNOWN_CODEC, false},
      {"16 bpp of a 32-bpp-only codec",
       StreamWriter()
           .header_v2(0x20000, 4, 4, 16)
           .tile(4)
           .chunk(std::vector<uint8_t>(7))
           .end_marker()
           .bytes(tail)
           .data(),
       64, QUARLIN_UNKNOWN_CODEC, false},
      {"codec beyond the table",
       StreamWriter()
           .header_v2(0x2000000, 4, 4, 32)
           .tile(4)
           .chunk(std::vector<uint8_t>(7))
           .end_marker()
           .bytes(tail)
           .data(),
       64, QUARLIN_UNKNOWN_CODEC, true},
      {"invalid entropy field",
       StreamWriter()
           .header_v2(0x80000000, 4, 4, 32)
           .tile(4)
           .chunk(std::vector<uint8_t>(7))
           .end_marker()
           .bytes(tail)
           .data(),
       64, QUARLIN_UNKNOWN_CODEC, true},
      {"unsupported depth",
       StreamWriter()
           .header_v2(0, 2, 2, 48)
           .tile(2)
           .chunk(std::vector<uint8_t>(7))
           .end_marker()
           .bytes(tail)
           .data(),
       64, QUARLIN_UNSUPPORTED_BPP, true},
      {"output too small",
       StreamWriter()
           .header_v2(0, 4, 4, 32)
           .tile(4)
           .chunk(std::vector<uint8_t>(64))
           .end_marker()
           .bytes(tail)
           .data(),
       63, QUARLIN_DESTINATION_TOO_SMALL, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    quarlin_ctx* ctx = quarlin_new_context(0);
    quarlin_source* src = quarlin_memory_source_new(c.stream.data(), c.stream.size());
    ctx->source = src;
    // A capacity of 64 is exactly 4 * 4 * 4; the last case gets 63.
    std::vector<uint8_t> out(c.capacity);
    int w, h, bpp;
    EXPECT_EQ(quarlin_decode(ctx, nullptr, 0, 0, 0, out.data(), out.size(), &w, &h, &bpp),
              c.result);
    // Points just past the end marker, before the 3 trailing bytes.
    const uint8_t* after_stream = c.stream.data() + c.stream.size() - tail.size();
    if (c.left_unread) {
      EXPECT_EQ(src->next_byte, c.stream.data() + 32);
    }
    // For streams already read through, this skip finds nothing left and must not move into the
    // tail.
    EXPECT_EQ(quarlin_skip_payload(ctx), QUARLIN_OK);
    EXPECT_EQ(src->next_byte, after_stream);
    quarlin_memory_source_free(src);
    quarlin_free_context(ctx);
  }
}

TEST(DriverTest, OneContextServesManyStreams) {
  quarlin_ctx* encoder = quarlin_new_context(0);
  quarlin_ctx* decoder = quarlin_new_context(0);
  // Six streams alternate between 16 and 32 bpp, grow from 10x5 to 75x40 and cycle through four
  // contents, all through the same two contexts.
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    const int bpp = i % 2 ? 16 : 32;
    const Image image =
        make_image(quarlin_test::all_contents()[i % 4], 10 + 13 * i, 5 + 7 * i, bpp, i + 1, 4 * i);
    const auto encoded = encode(0, image, nullptr, EncodeOptions{0, 0, 0, 0, 0, encoder});
    ASSERT_EQ(encoded.result, QUARLIN_OK);
    // After each Raw encode the context reports codec 0 as the last one used.
    EXPECT_EQ(quarlin_last_codec(encoder), 0u);
    // The first DecodeOptions field is the output capacity, so SIZE_MAX leaves it unlimited.
    const auto decoded = decode(encoded.stream, nullptr, DecodeOptions{SIZE_MAX, decoder});
    ASSERT_EQ(decoded.result, QUARLIN_OK);
    EXPECT_EQ(decoded.image.packed(), image.packed());
  }
  quarlin_free_context(encoder);
  quarlin_free_context(decoder);
}

TEST(DriverTest, LastCodecNamesTheStreamJustRead) {
  // A null context reports codec 0.
  EXPECT_EQ(quarlin_last_codec(nullptr), 0u);
  const auto stream = StreamWriter()
                          .header_v2(0x400000 | QUARLIN_ENTROPY_LZO, 4, 4, 32)
                          .tile(4)
                          .end_marker()
                          .data();
  quarlin_ctx* ctx = quarlin_new_context(0);
  // The stream has no chunks and the result is not checked; the codec is recorded from the header
  // alone.
  decode(stream, nullptr, DecodeOptions{SIZE_MAX, ctx});
  EXPECT_EQ(quarlin_last_codec(ctx), 0x400000u | QUARLIN_ENTROPY_LZO);
  EXPECT_STREQ(quarlin_codec_name(quarlin_last_codec(ctx)), "Oskel JPEG-LS + lzo");
  quarlin_free_context(ctx);
}

TEST(DriverTest, EntryPointsWithoutSourceOrSink) {
  // A null context fails every entry point with a general error.
  EXPECT_EQ(quarlin_encode_simple(nullptr, 0, nullptr, 0, 0, 0, 32), QUARLIN_GENERAL_ERROR);
  EXPECT_EQ(quarlin_decode(nullptr, nullptr, 0, 0, 0, nullptr, 0, nullptr, nullptr, nullptr),
            QUARLIN_GENERAL_ERROR);
  quarlin_ctx* ctx = quarlin_new_context(0);
  // A context with neither source nor destination also fails decode, send_cached and skip_payload
  // with a general error.
  EXPECT_EQ(quarlin_decode(ctx, nullptr, 0, 0, 0, nullptr, 0, nullptr, nullptr, nullptr),
            QUARLIN_GENERAL_ERROR);
  EXPECT_EQ(quarlin_send_cached(ctx, 1, 1, 0, 0, 100, 100, 32), QUARLIN_GENERAL_ERROR);
  EXPECT_EQ(quarlin_skip_payload(ctx), QUARLIN_GENERAL_ERROR);
  quarlin_free_context(ctx);
}

// A caller's own source or sink, written in C++, may throw from its operations. Nothing of it
// crosses the entry point, nor libjpeg's C frames when a JPEG codec is reading: the call ends
// with 6 for memory and 5 for anything else, and the caller's source or sink is back in the
// context.
enum class Throw { bad_alloc, runtime_error, number };

// Marked noreturn so the int-returning callbacks below can consist of a single call to it.
[[noreturn]] void throw_one(Throw what) {
  switch (what) {
    case Throw::bad_alloc:
      throw std::bad_alloc();
    case Throw::runtime_error:
      throw std::runtime_error("caller's source gave up");
    // Throw::number takes this branch and throws a plain int, which is not a std::exception.
    default:
      throw 42;
  }
}

// Serves its window once, then throws on every refill; a sink that throws on every flush.
struct ThrowingSource {
  quarlin_source pub;  // first: the library hands back &pub
  Throw what;
  // The window holds a copy of the stream's first bytes, served once by init_source.
  std::vector<uint8_t> window;
};

struct ThrowingSink {
  // Like ThrowingSource, pub comes first so a quarlin_destination pointer can be cast back to the
  // whole struct.
  quarlin_destination pub;
  Throw what;
  std::vector<uint8_t> buffer;
};

TEST(DriverTest, ExceptionsOfTheCallersSourceOrSinkEndTheCallWithACode) {
  const Image image = make_image(Content::screen, 16, 16, 32);
  const std::vector<uint8_t> raw = encode(0, image).stream;
  // The same image is encoded as Raw and with codec 0x2000, so the read path goes through both
  // kinds of codec.
  const std::vector<uint8_t> jpeg = encode(0x2000, image).stream;
  const struct {
    Throw what;
    int result;
  } cases[] = {{Throw::bad_alloc, QUARLIN_OUT_OF_MEMORY},
               {Throw::runtime_error, QUARLIN_GENERAL_ERROR},
               {Throw::number, QUARLIN_GENERAL_ERROR}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    quarlin_ctx* ctx = quarlin_new_context(0);
    CapturedReports reports;

    for (const std::vector<uint8_t>* stream : {&raw, &jpeg}) {
      // The header, the tile size and part of the first chunk, then the source throws.
      ThrowingSource source{{}, c.what, {stream->begin(), stream->begin() + 60}};
      // Captureless lambdas convert to the callback function pointers; each one recovers its
      // object by casting, which relies on pub being the first member.
      source.pub.init_source = [](quarlin_source* src) {
        auto* self = reinterpret_cast<ThrowingSource*>(src);
        src->next_byte = self->window.data();
        src->end = self->window.data() + self->window.size();
      };
      source.pub.fill_input = [](quarlin_source* src, int32_t) -> int {
        throw_one(reinterpret_cast<ThrowingSource*>(src)->what);
      };
      source.pub.term_source = [](quarlin_source*) {};
      source.pub.skip_input = [](quarlin_source* src, int32_t) {
        throw_one(reinterpret_cast<ThrowingSource*>(src)->what);
      };
      ctx->source = &source.pub;
      std::vector<uint8_t> output(image.packed_size());
      // Null width, height and depth pointers are accepted here.
      EXPECT_EQ(quarlin_decode(ctx, nullptr, 0, 0, 0, output.data(), output.size(), nullptr,
                               nullptr, nullptr),
                c.result)
          << (stream == &raw ? "Raw" : "JPEG");
      // After the failure the context again points at the caller's source.
      EXPECT_EQ(ctx->source, &source.pub);
    }
    EXPECT_TRUE(
        reports.contains("quarlin: error: return from setjmp: " + std::to_string(c.result)));

    // Room for the header and a little more; the first flush throws.
    ThrowingSink sink{{}, c.what, std::vector<uint8_t>(40)};
    sink.pub.init_destination = [](quarlin_destination* dst) {
      auto* self = reinterpret_cast<ThrowingSink*>(dst);
      dst->next_byte = self->buffer.data();
      dst->free_bytes = int32_t(self->buffer.size());
    };
    sink.pub.flush_output = [](quarlin_destination* dst) -> int {
      throw_one(reinterpret_cast<ThrowingSink*>(dst)->what);
    };
    // term_destination flushes too, so it throws as well.
    sink.pub.term_destination = [](quarlin_destination* dst) { dst->flush_output(dst); };
    ctx->destination = &sink.pub;
    EXPECT_EQ(quarlin_encode_simple(ctx, 0, image.bytes.data(), image.width, image.height,
                                    image.bytes_per_line, 32),
              c.result);
    EXPECT_EQ(ctx->destination, &sink.pub);
    // Writing a header needs a flush first here: it counts as no room.
    sink.pub.init_destination(&sink.pub);
    sink.pub.free_bytes = 8;
    const quarlin_header h{0, 0, 0, 4, 4, 0, 0, 32, 1};
    EXPECT_EQ(quarlin_write_header(&sink.pub, &h), 0);

    // The source and sink live on this stack frame, so the test clears the context's pointers to
    // them before freeing the context.
    ctx->source = nullptr;
    ctx->destination = nullptr;
    quarlin_free_context(ctx);
  }
}

}  // namespace
