// Encoder-side codec selection: the context's scaled tables and enabled codecs, the image
// statistics, the chooser's candidates, costs and difference shortcut, the time estimates and
// the Oskel mappings.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "quarlin.h"
#include "quarlin_select.h"

namespace {

// Lets unique_ptr release encoder contexts with the library's own free function.
struct EncoderContextFree {
  void operator()(quarlin_ctx* c) const { quarlin_free_encoder_context(c); }
};
using EncoderContext = std::unique_ptr<quarlin_ctx, EncoderContextFree>;

constexpr uint32_t kAll = 0x70FFFFFF;  // what the viewer reports it decodes
constexpr uint32_t kLzo = QUARLIN_ENTROPY_LZO;
constexpr uint32_t kHuffman = QUARLIN_ENTROPY_HUFFMAN;

EncoderContext Make(uint32_t mask = kAll, int bpp = 32, int level = 3, double encode = 1,
                    double decode = 1, uint64_t cache = 0) {
  // The last three arguments, 7, 8 and 9, are kept as they are. quarlin_encoder_stored_value
  // returns them for indices 0 to 2.
  return EncoderContext(
      quarlin_new_encoder_context(encode, decode, mask, cache, bpp, level, 7, 8, 9));
}

// 32-bit grey pixels, rows packed.
struct Grey {
  int width, height;
  std::vector<uint8_t> bytes;
  // Every pixel starts as fill in its three low bytes. The top byte stays 0, and some tests set it
  // by hand.
  Grey(int w, int h, uint8_t fill = 0) : width(w), height(h), bytes(size_t(w) * h * 4, 0) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) Set(x, y, fill);
  }
  void Set(int x, int y, uint8_t v) {
    uint8_t* p = &bytes[(size_t(y) * width + x) * 4];
    p[0] = p[1] = p[2] = v;
  }
};

struct Statistics {
  int result;
  double changed, spread;
};

// The current and previous images share the current image's stride. The changed fraction and
// spread come back through the two pointers.
Statistics Measure(const Grey& current, const Grey& previous, int channel = 1) {
  Statistics s{};
  s.result =
      quarlin_image_statistics(current.bytes.data(), previous.bytes.data(), current.width * 4,
                               current.width, current.height, channel, &s.changed, &s.spread);
  return s;
}

TEST(SelectionContextTest, BelowCapabilityLevelThreeNothingIsEnabledAndRawIsChosen) {
  auto ctx = Make(kAll, 32, 2);
  ASSERT_TRUE(ctx);
  // At level 2 no codec is enabled, so the chooser answers 0 (Raw) for every bandwidth and flag
  // set tried, even at full HD.
  EXPECT_EQ(quarlin_enabled_codecs(ctx.get()), 0u);
  const unsigned everything = QUARLIN_CHOOSE_LOSSY | QUARLIN_CHOOSE_PREVIOUS |
                              QUARLIN_CHOOSE_FIRST_LIST | QUARLIN_CHOOSE_GREY_JPEG;
  for (const uint64_t bandwidth : {uint64_t(24), uint64_t(1000000), uint64_t(1000000000)})
    for (const unsigned flags : {0u, everything})
      EXPECT_EQ(quarlin_choose_codec(ctx.get(), bandwidth, 0.0, 0.0, flags, 1920, 1080, nullptr),
                0u)
          << bandwidth << " " << flags;
}

TEST(SelectionContextTest, EnabledMaskDropsDpcmDifferenceAndCodecsWithoutEncoderAtTheDepth) {
  auto at32 = Make(kAll, 32);
  const uint32_t mask32 = quarlin_enabled_codecs(at32.get());
  // Both 0x100 and 0x800 are refused even though kAll asks for them.
  EXPECT_EQ(mask32 & 0x100, 0u);
  EXPECT_EQ(mask32 & 0x800, 0u);
  // No encoder: the reserved 0x40, "Packbits difference", the cache reference, every Oskel codec
  // and "JPEG-LS".
  for (uint32_t bit :
       {0x40u, 0x200u, 0x40000u, 0x80000u, 0x100000u, 0x200000u, 0x400000u, 0x800000u})
    EXPECT_EQ(mask32 & bit, 0u) << std::hex << bit;
  for (uint32_t bit :
       {0x1u, 0x2u, 0x4u, 0x8u, 0x10u, 0x20u, 0x80u, 0x400u, 0x1000u, 0x2000u, 0x10000u, 0x20000u})
    EXPECT_EQ(mask32 & bit, bit) << std::hex << bit;
  // All three entropy bits that kAll requests stay enabled.
  EXPECT_EQ(mask32 & QUARLIN_ENTROPY_MASK, 0x70000000u);

  // At 16 bits only the Packbits and colour-cell families have encoders.
  auto at16 = Make(kAll, 16);
  // Only 0x1 to 0x8 remain in the codec part. A 16-bit context also reports 16 as its encoder
  // depth.
  EXPECT_EQ(quarlin_enabled_codecs(at16.get()) & QUARLIN_CODEC_MASK, 0x1u | 0x2u | 0x4u | 0x8u);
  EXPECT_EQ(quarlin_encoder_bpp(at16.get()), 16);

  // A request is only ever narrowed.
  auto narrow = Make(0x4 | 0x100 | kLzo);
  // 0x100 is removed from the request, and nothing outside the request is added.
  EXPECT_EQ(quarlin_enabled_codecs(narrow.get()), 0x4u | kLzo);
}

TEST(SelectionContextTest, SpeedsAreScaledTruncatedAndNeverZero) {
  auto ctx = Make(kAll, 32, 3, 2.0, 0.5);
  double encode = 0, decode = 0;
  ASSERT_TRUE(quarlin_encoder_speed(ctx.get(), 0, &encode, &decode));
  // Speeds are the row's table entry times the context factor, truncated. A result of 0 becomes 1.
  EXPECT_EQ(encode, 2.0 * 186810248);
  EXPECT_EQ(decode, std::trunc(93167085 * 0.5));  // 46583542.5 truncated
  ASSERT_TRUE(quarlin_encoder_entropy_speed(ctx.get(), kHuffman, &encode, &decode));
  EXPECT_EQ(encode, 2.0 * 22419118);
  EXPECT_EQ(decode, 9784722 / 2);
  // A row without coders reads as 1: times 2.0 it gives 2, and times 0.5 it gives 1.
  ASSERT_TRUE(quarlin_encoder_speed(ctx.get(), 9, &encode, &decode));  // a row without coders
  EXPECT_EQ(encode, 2.0);
  EXPECT_EQ(decode, 1.0);  // 0.5 truncates to 0, which becomes 1

  // With zero factors every speed truncates to 0 and is reported as 1. Row 25 is out of range and
  // returns false. 0x30000000 combines two entropy bits, so there is no single back-end whose
  // speed could be given.
  auto zero = Make(kAll, 32, 3, 0.0, 0.0);
  ASSERT_TRUE(quarlin_encoder_speed(zero.get(), 16, &encode, &decode));
  EXPECT_EQ(encode, 1.0);
  EXPECT_EQ(decode, 1.0);
  EXPECT_FALSE(quarlin_encoder_speed(zero.get(), 25, &encode, &decode));
  EXPECT_FALSE(quarlin_encoder_entropy_speed(zero.get(), 0x30000000, &encode, &decode));
}

TEST(SelectionContextTest, LossyListsFollowTheQualityFiguresHighestFirst) {
  auto ctx = Make();
  uint32_t list[QUARLIN_LOSSY_CODECS] = {};
  // Both lists are full length. List 3 does not exist and returns 0 entries.
  ASSERT_EQ(quarlin_lossy_list(ctx.get(), 1, list), QUARLIN_LOSSY_CODECS);
  const std::vector<uint32_t> first(list, list + QUARLIN_LOSSY_CODECS);
  EXPECT_EQ(first, (std::vector<uint32_t>{0x80000, 0x2000, 0x100000, 0x4000, 0x8000, 0x200000, 0x8,
                                          0x1, 0x2, 0x40}));
  ASSERT_EQ(quarlin_lossy_list(ctx.get(), 2, list), QUARLIN_LOSSY_CODECS);
  const std::vector<uint32_t> second(list, list + QUARLIN_LOSSY_CODECS);
  EXPECT_EQ(second, (std::vector<uint32_t>{0x80000, 0x2000, 0x4000, 0x100000, 0x1, 0x8, 0x8000,
                                           0x200000, 0x2, 0x40}));
  EXPECT_EQ(quarlin_lossy_list(ctx.get(), 3, list), 0);
}

TEST(SelectionContextTest, KeepsTheCallersValuesAndMirrorsTheCacheSize) {
  auto ctx = Make(kAll, 32, 3, 1, 1, 1 << 20);
  EXPECT_EQ(quarlin_encoder_stored_value(ctx.get(), 0), 7);
  EXPECT_EQ(quarlin_encoder_stored_value(ctx.get(), 2), 9);
  EXPECT_EQ(quarlin_encoder_stored_value(ctx.get(), 3), -1);
  EXPECT_EQ(quarlin_cache_maximum_bytes(ctx.get()), uint64_t(1) << 20);
  // A cache size of 0 leaves the context without a cache.
  EXPECT_EQ(Make()->cache, nullptr);
  // A plain context has no encoder part: every question gets the neutral answer.
  quarlin_ctx* plain = quarlin_new_context(0);
  EXPECT_EQ(quarlin_choose_codec(plain, 24000000, 1, 1, QUARLIN_CHOOSE_LOSSY, 64, 64, nullptr), 0u);
  EXPECT_EQ(quarlin_estimate_encode_ms(plain, 0, 100), -1);
  quarlin_free_encoder_context(plain);
}

TEST(SelectionStatisticsTest, IdenticalImagesHaveNoChangeAndNoSpread) {
  Grey a(40, 30);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) a.Set(x, y, uint8_t(1 + (x * 7 + y * 3) % 200));
  // Comparing an image with itself gives zero change and zero spread. The fill avoids 0 and 255,
  // so the spread is computed rather than forced to its maximum.
  const Statistics s = Measure(a, a);
  ASSERT_EQ(s.result, QUARLIN_OK);
  EXPECT_EQ(s.changed, 0.0);
  EXPECT_EQ(s.spread, 0.0);
}

TEST(SelectionStatisticsTest, FewerThanTwoOldValuesInOneTo254GiveTheLargestSpread) {
  // Old values 0 and 255 never count; one value between them is not enough. Rows 0, 2 and 4
  // are among the sampled ones.
  Grey previous(20, 20, 0), current(20, 20, 9);
  for (int x = 0; x < 20; ++x) previous.Set(x, 2, 255);
  // DBL_MAX is the spread's value when there are too few usable old values.
  EXPECT_EQ(Measure(current, previous).spread, DBL_MAX);
  for (int x = 0; x < 20; ++x) previous.Set(x, 0, 77);
  EXPECT_EQ(Measure(current, previous).spread, DBL_MAX);
  for (int x = 0; x < 20; ++x) previous.Set(x, 4, 78);
  // Old values 77 and 78 are both followed by 9, so each interquartile range is 0.
  EXPECT_EQ(Measure(current, previous).spread, 0.0);
}

TEST(SelectionStatisticsTest, SamplesDenserRowsInTheMiddleThirdAndEveryFewColumns) {
  // 10 x 21: columns 0, 2, 4, 6, 8; rows 0, 3, 6, 9 (step 3 outside the middle third), then 13
  // and 17 (step 4 from rows strictly between 7 and 14), then 20.
  const std::vector<int> sampled = {0, 3, 6, 9, 13, 17, 20};
  const Grey base(10, 21, 50);
  for (int y = 0; y < 21; ++y) {
    Grey changed = base;
    for (int x = 0; x < 10; ++x) changed.Set(x, y, 60);
    const bool isSampled = std::find(sampled.begin(), sampled.end(), y) != sampled.end();
    // Each sampled row has 5 sampled pixels and there are 7 sampled rows. Changing one sampled row
    // therefore changes 5 of 35 pixels, which is 1/7.
    EXPECT_DOUBLE_EQ(Measure(changed, base).changed, isSampled ? 1.0 / 7 : 0.0) << "row " << y;
  }
  Grey oddColumns = base;
  for (int y = 0; y < 21; ++y)
    for (int x = 1; x < 10; x += 2) oddColumns.Set(x, y, 1);
  // Odd columns are never sampled, so changing every one of them changes nothing measured.
  EXPECT_EQ(Measure(oddColumns, base).changed, 0.0);
}

TEST(SelectionStatisticsTest, SpreadIsTheMeanInterquartileRangeOfNewValuesPerOldValue) {
  // One column; of 8 rows, 4 is skipped (step 2 from row 3, strictly inside the middle third).
  // Old value 100 is followed by 40, 10, 30 and 20, old value 200 always by 5.
  Grey previous(1, 8), current(1, 8);
  const uint8_t next100[] = {40, 10, 30, 20};
  for (int y = 0; y < 4; ++y) {
    previous.Set(0, y, 100);
    current.Set(0, y, next100[y]);
    previous.Set(0, 4 + y, 200);
    current.Set(0, 4 + y, 5);
  }
  const Statistics s = Measure(current, previous);
  ASSERT_EQ(s.result, QUARLIN_OK);
  EXPECT_EQ(s.changed, 1.0);
  // Old value 200 is followed only by 5, so its range is 0. The mean over the two old values is
  // (20 + 0) / 2 = 10.
  EXPECT_EQ(s.spread, (20.0 + 0.0) / 2);  // 100: quarter reached at 10, three quarters at 30
}

TEST(SelectionStatisticsTest, ReadsTheChosenChannelAndRefusesBadArguments) {
  Grey previous(8, 8, 10), current(8, 8, 10);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) current.bytes[(size_t(y) * 8 + x) * 4 + 3] = 0xFF;  // top byte only
  // Channel 0 sees no difference. Channel 3 is the byte that changed in every pixel, so the
  // changed fraction is 1.
  EXPECT_EQ(Measure(current, previous, 0).changed, 0.0);
  EXPECT_EQ(Measure(current, previous, 3).changed, 1.0);
  double changed = -1, spread = -1;
  // The bad arguments are a stride of 31 bytes for 8 pixels of 4 bytes, channel 4, no previous
  // image, and zero width. Each returns ILLEGAL_DATA.
  EXPECT_EQ(quarlin_image_statistics(current.bytes.data(), previous.bytes.data(), 8 * 4 - 1, 8, 8,
                                     0, &changed, &spread),
            QUARLIN_ILLEGAL_DATA);
  EXPECT_EQ(quarlin_image_statistics(current.bytes.data(), previous.bytes.data(), 32, 8, 8, 4,
                                     &changed, &spread),
            QUARLIN_ILLEGAL_DATA);
  EXPECT_EQ(quarlin_image_statistics(current.bytes.data(), nullptr, 32, 8, 8, 0, &changed, &spread),
            QUARLIN_ILLEGAL_DATA);
  EXPECT_EQ(quarlin_image_statistics(current.bytes.data(), previous.bytes.data(), 32, 0, 8, 0,
                                     &changed, &spread),
            QUARLIN_ILLEGAL_DATA);
  // No failing call wrote to the output values.
  EXPECT_EQ(changed, -1);
}

TEST(SelectionChooserTest, RawCostIsTheSlowestOfEncodeSendAndDecodeOverlapped) {
  // Nothing but "Raw" enabled: the reported throughput is the image over Raw's own cost.
  auto ctx = Make(0);
  double throughput = 0;
  // A 512 x 512 image is 262144 pixels. The expected throughput is the pixel count divided by the
  // largest of three terms built from Raw's table speeds and the bandwidth figure rb, in millions
  // of pixels.
  EXPECT_EQ(quarlin_choose_codec(ctx.get(), 24000000, 1, 1, 0, 512, 512, &throughput), 0u);
  const double rb = double(0.75f) * 1000000;
  const double cost =
      std::max({262144.0 / 186810248, 65536 / rb + 65536.0 / 186810248 + 262144.0 / 93167085,
                65536.0 / 186810248 + 262144 / rb});
  EXPECT_DOUBLE_EQ(throughput, 262144 / cost / 1e6);
}

TEST(SelectionChooserTest, EqualCostsKeepTheFirstCandidate) {
  // Without bandwidth every transfer takes for ever, so no candidate is strictly cheaper.
  auto ctx = Make();
  // All costs are equal here, and the chooser keeps Raw, the first candidate, whether or not lossy
  // candidates are allowed.
  for (const unsigned flags : {0u, QUARLIN_CHOOSE_LOSSY | QUARLIN_CHOOSE_GREY_JPEG})
    EXPECT_EQ(quarlin_choose_codec(ctx.get(), 23, 1, 1, flags, 512, 512, nullptr), 0u);
}

struct ChoiceCase {
  const char* name;
  uint64_t bandwidth;
  int width, height;
  unsigned flags;
  double decodeFactor;
  uint32_t expected;
};

TEST(SelectionChooserTest, TakesTheCheapestCandidateOrCombination) {
  const unsigned lossy2 = QUARLIN_CHOOSE_LOSSY;
  const unsigned lossy1Grey =
      QUARLIN_CHOOSE_LOSSY | QUARLIN_CHOOSE_FIRST_LIST | QUARLIN_CHOOSE_GREY_JPEG;
  const ChoiceCase cases[] = {
      {"lossless at 24 Mbit/s: LOCO's ratio pays", 24000000, 512, 512, 0, 1, 0x80},
      {"lossless at 1 Mbit/s: LOCO with Huffman", 1000000, 512, 512, 0, 1, 0x80 | kHuffman},
      {"lossless at 100 Mbit/s: Packbits2", 100000000, 512, 512, 0, 1, 0x20000},
      {"lossless at 100 Mbit/s, full HD: Packbits2 with Huffman", 100000000, 1920, 1080, 0, 1,
       0x20000 | kHuffman},
      {"lossless at 1 Gbit/s: Packbits2 whatever may be lossy", 1000000000, 512, 512, lossy2, 1,
       0x20000},
      {"second list at 24 Mbit/s: JPEG quality 30", 24000000, 512, 512, lossy2, 1, 0x8000},
      {"second list at 1 Mbit/s: JPEG quality 30 with LZO", 1000000, 512, 512, lossy2, 1,
       0x8000 | kLzo},
      {"second list at 100 Mbit/s: Greycell", 100000000, 512, 512, lossy2, 1, 0x8},
      {"grey JPEG admitted at 24 Mbit/s", 24000000, 512, 512, lossy1Grey, 1, 0x10000},
      {"grey JPEG with LZO at 1 Mbit/s", 1000000, 1920, 1080, lossy1Grey, 1, 0x10000 | kLzo},
      {"a slow decoder makes Packbits2 with LZO win", 24000000, 512, 512, 0, 0.1, 0x20000 | kLzo},
  };
  for (const ChoiceCase& c : cases) {
    // decodeFactor scales only the decode speeds. At 0.1 a slow decoder changes the winner from
    // LOCO to Packbits2 with LZO.
    auto ctx = Make(kAll, 32, 3, 1, c.decodeFactor);
    EXPECT_EQ(
        quarlin_choose_codec(ctx.get(), c.bandwidth, 1, 1, c.flags, c.width, c.height, nullptr),
        c.expected)
        << c.name;
  }
}

TEST(SelectionChooserTest, CandidatesComeOnlyFromTheEnabledMask) {
  // At 16 bits the colour-cell codecs are the lossy candidates.
  auto at16 = Make(kAll, 16);
  EXPECT_EQ(
      quarlin_choose_codec(at16.get(), 24000000, 1, 1, QUARLIN_CHOOSE_LOSSY, 512, 512, nullptr),
      0x2u);
  // Without entropy bits no combination is tried.
  auto plain = Make(0x00FFFFFF);
  // With no entropy bits in the mask, 1 Mbit/s gives plain 0x80 where the full mask gave 0x80 with
  // Huffman.
  EXPECT_EQ(quarlin_choose_codec(plain.get(), 1000000, 1, 1, 0, 512, 512, nullptr), 0x80u);
  // Grey JPEG needs both its flag and its bit.
  auto noGrey = Make(kAll & ~0x10000u);
  // With its bit removed, grey JPEG is never chosen, even though the flag admits it.
  EXPECT_NE(
      quarlin_choose_codec(noGrey.get(), 24000000, 1, 1,
                           QUARLIN_CHOOSE_LOSSY | QUARLIN_CHOOSE_GREY_JPEG, 512, 512, nullptr) &
          QUARLIN_CODEC_MASK,
      0x10000u);
  // Over the full mask and a narrow one, the answers are checked across bandwidths and flag sets.
  for (uint32_t mask : {kAll, 0x70000000u | 0x4 | 0x1 | 0x2000u}) {
    auto ctx = Make(mask);
    for (uint64_t bandwidth : {1000000ull, 24000000ull, 1000000000ull})
      for (unsigned flags : {0u, 1u, 9u, 25u}) {
        const uint32_t id =
            quarlin_choose_codec(ctx.get(), bandwidth, 1, 1, flags, 700, 500, nullptr);
        const uint32_t codec = id & QUARLIN_CODEC_MASK;
        EXPECT_TRUE(codec == 0 || (quarlin_enabled_codecs(ctx.get()) & codec)) << std::hex << id;
        // BZIP2 is never part of an answer, even though kAll enables it.
        EXPECT_NE(id & QUARLIN_ENTROPY_BZIP2, QUARLIN_ENTROPY_BZIP2) << std::hex << id;
        if (!(flags & QUARLIN_CHOOSE_LOSSY)) {
          // Without the lossy flag, no lossy codec may be chosen.
          EXPECT_FALSE(quarlin_is_lossy(id)) << std::hex << id;
        }
      }
  }
}

TEST(SelectionChooserTest, DifferenceShortcutNeedsAPreviousFrameAndLzo) {
  // Asked for both DPCM difference codecs, the chooser can only ever answer with Packbits2
  // difference: the DPCM pair is never offered and Packbits difference has no encoder.
  auto ctx = Make(kAll | 0x100 | 0x800);
  const unsigned previous = QUARLIN_CHOOSE_PREVIOUS;
  const unsigned all = previous | QUARLIN_CHOOSE_LOSSY | QUARLIN_CHOOSE_FIRST_LIST;
  // At a changed fraction of 0.05 the shortcut answers 0x10001000 with or without the lossy flags.
  EXPECT_EQ(quarlin_choose_codec(ctx.get(), 24000000, 0.05, 1, previous, 512, 512, nullptr),
            0x10001000u);
  EXPECT_EQ(quarlin_choose_codec(ctx.get(), 24000000, 0.05, 1, all, 512, 512, nullptr),
            0x10001000u);
  // From a changed fraction of 0.1 upward, no spread produces a difference codec.
  for (double changed : {0.1, 0.5, 1.0})
    for (double spread : {0.0, 5.0, 50.0, DBL_MAX})
      for (unsigned flags : {previous, all}) {
        const uint32_t id =
            quarlin_choose_codec(ctx.get(), 24000000, changed, spread, flags, 512, 512, nullptr);
        EXPECT_FALSE(quarlin_is_difference(id)) << changed << " " << spread << " " << flags;
      }
  // No previous frame, or no LZO: no shortcut.
  EXPECT_FALSE(quarlin_is_difference(
      quarlin_choose_codec(ctx.get(), 24000000, 0.0, 0, 0, 512, 512, nullptr)));
  auto noLzo = Make(kAll & ~kLzo);
  EXPECT_FALSE(quarlin_is_difference(
      quarlin_choose_codec(noLzo.get(), 24000000, 0.0, 0, previous, 512, 512, nullptr)));
  // Without Packbits2 difference a small change goes through the ordinary candidates.
  auto noPackbits2Difference = Make(kAll & ~0x1000u);
  // Without Packbits2 difference in the mask, the same small change falls through to LOCO (0x80).
  EXPECT_EQ(quarlin_choose_codec(noPackbits2Difference.get(), 24000000, 0.0, 0, previous, 512, 512,
                                 nullptr),
            0x80u);
}

TEST(SelectionChooserTest, ForcingOskelChangesNothingWithoutAnOskelEncoder) {
  auto ctx = Make();
  const uint32_t plain =
      quarlin_choose_codec(ctx.get(), 24000000, 1, 1, QUARLIN_CHOOSE_LOSSY, 512, 512, nullptr);
  // The forced choice can only match the plain one while no Oskel encoder exists at 32 bits.
  ASSERT_FALSE(quarlin_can_encode(0x80000, 32));
  // The variable is removed straight after the call, so no later test sees it set.
  setenv("QUARLIN_OSKEL_FORCEOSKEL", "", 1);
  const uint32_t forced =
      quarlin_choose_codec(ctx.get(), 24000000, 1, 1, QUARLIN_CHOOSE_LOSSY, 512, 512, nullptr);
  unsetenv("QUARLIN_OSKEL_FORCEOSKEL");
  EXPECT_EQ(forced, plain);
}

TEST(SelectionEstimateTest, EncodeAndTransferTimes) {
  auto ctx = Make(kAll, 32, 3, 2.0, 1.0);
  const uint64_t t = 1000000;
  // Encode time is 1000 * t over the scaled encode speed. Adding LZO adds a second pass over t
  // divided by 0x80's ratio figure, at LZO's scaled speed.
  EXPECT_DOUBLE_EQ(quarlin_estimate_encode_ms(ctx.get(), 0x80, t), 1000.0 * t / (2.0 * 9579258));
  EXPECT_DOUBLE_EQ(quarlin_estimate_encode_ms(ctx.get(), 0x80 | kLzo, t),
                   1000.0 * t / (2.0 * 9579258) + 1000.0 * t / (double(6.97f) * 2.0 * 40294244));
  EXPECT_DOUBLE_EQ(quarlin_estimate_transfer_ms(ctx.get(), 0x80, t, 24000000),
                   1000.0 * 32 * t / double(6.97f) / 24000000);
  EXPECT_DOUBLE_EQ(quarlin_estimate_transfer_ms(ctx.get(), 0x80 | kHuffman, t, 24000000),
                   1000.0 * 32 * t / double(7.04f) / 24000000);
  // A bandwidth of 0 gives an infinite transfer time.
  EXPECT_TRUE(std::isinf(quarlin_estimate_transfer_ms(ctx.get(), 0x80, t, 0)));
  // Difference codecs, with or without an entropy bit, and cached references are estimated at 0.
  for (uint32_t id : {0x100u, 0x400u, 0x1000u | kLzo, QUARLIN_CODEC_CACHED}) {
    EXPECT_EQ(quarlin_estimate_encode_ms(ctx.get(), id, t), 0.0) << std::hex << id;
    EXPECT_EQ(quarlin_estimate_transfer_ms(ctx.get(), id, t, 24000000), 0.0) << std::hex << id;
  }
  // Two entropy bits at once, or an unknown bit, gives -1.
  EXPECT_EQ(quarlin_estimate_encode_ms(ctx.get(), 0x30000080, t), -1);
  EXPECT_EQ(quarlin_estimate_transfer_ms(ctx.get(), 0x2000000, t, 24000000), -1);
  // The transfer estimate counts the context's depth.
  auto at16 = Make(kAll, 16);
  EXPECT_DOUBLE_EQ(quarlin_estimate_transfer_ms(at16.get(), 0x4, t, 16000000),
                   1000.0 * 16 * t / double(1.81f) / 16000000);
}

TEST(SelectionOskelTest, MappingsBothWaysKeepTheEntropyBits) {
  const struct {
    uint32_t id, plain;
  } toPlain[] = {{0x80000, 0x2000},       {0x100000, 0x4000},
                 {0x200000, 0x8000},      {0x400000 | kLzo, 0x80 | kLzo},
                 {0x2000, 0x2000},        {0x40000, 0x40000},
                 {0 | kHuffman, kHuffman}};
  // Oskel ids map to their plain counterparts. Ids that are not Oskel pass through unchanged, and
  // entropy bits are kept.
  for (const auto& c : toPlain)
    EXPECT_EQ(quarlin_oskel_to_plain(c.id), c.plain) << std::hex << c.id;
  const struct {
    uint32_t id, oskel;
  } toOskel[] = {{0, 0x400000},
                 {0x1, 0x100000},
                 {0x2 | kLzo, 0x100000 | kLzo},
                 {0x8, 0x100000},
                 {0x40, 0x100000},
                 {0x4000, 0x100000},
                 {0x2000, 0x80000},
                 {0x8000, 0x200000},
                 {0x10000 | kHuffman, 0x200000 | kHuffman},
                 {0x80000, 0x80000},
                 {0x100000, 0x100000},
                 {0x200000, 0x200000},
                 {0x4, 0x400000},
                 {0x80 | kLzo, 0x400000 | kLzo},
                 {0x1000, 0x400000}};
  for (const auto& c : toOskel)
    EXPECT_EQ(quarlin_plain_to_oskel(c.id), c.oskel) << std::hex << c.id;
}

}  // namespace
