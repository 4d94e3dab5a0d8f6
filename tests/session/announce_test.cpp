/*
 * Tests what a session builds and announces after ServerInit. BuildEncodingList turns options into
 * the encoding list, moving the preferred encoding to the front and adding pseudo-encodings at the
 * end. EncodeCapabilityReport lays out a 12-byte report, and KeptCodecBenchmark keeps the codec
 * speed in a settings store stamped with program version and processor. The pixel-format tests
 * choose and describe the client format. Pure functions are checked against case tables, while
 * SessionHarness runs a real handshake against a scripted peer to see what actually goes on the
 * wire.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/options.h"
#include "platform/registry.h"
#include "platform/system_info.h"
#include "session/capability_report.h"
#include "session/client_connection.h"
#include "session/client_messages.h"
#include "session/framebuffer_setup.h"
#include "support/scoped_environment.h"
#include "support/session_harness.h"

using namespace rfbtest;

namespace {

// ---- encoding list ----

struct EncodingListCase {
  const char* name;
  // Changes the default options for this case; an empty lambda keeps the defaults.
  std::function<void(QRDOptions&)> configure;
  std::vector<int32_t> expected;
  // What options.preferredEncoding holds after BuildEncodingList, which shows that the function
  // writes a lowered preference back into the options it is given.
  int preferredAfter;
};

TEST(EncodingList, IsBuiltInPreferenceOrderWithThePseudoEncodings) {
  // The defaults list 7 first, then the other enabled encodings in descending order, then -240,
  // -239, -224 and -223.
  const EncodingListCase cases[] = {
      {"defaults", [](QRDOptions&) {}, {7, 10, 9, 8, 6, 5, 4, 2, 1, 0, -240, -239, -224, -223}, 7},
      {"preferred disabled hands down to the next enabled one",
       [](QRDOptions& o) { o.useEncoding[7] = false; },
       {6, 10, 9, 8, 5, 4, 2, 1, 0, -240, -239, -224, -223},
       6},
      {"preference skips several disabled encodings",
       [](QRDOptions& o) {
         // With 9, 8 and 7 all off, the preference drops past each of them to 6, the next lower
         // enabled encoding, and 6 leads the list.
         o.preferredEncoding = 9;
         o.useEncoding[9] = o.useEncoding[8] = o.useEncoding[7] = false;
       },
       {6, 10, 5, 4, 2, 1, 0, -240, -239, -224, -223},
       6},
      {"only Raw with a compress level: no compress pseudo-encoding",
       [](QRDOptions& o) {
         for (bool& e : o.useEncoding) e = false;
         o.useEncoding[0] = true;
         o.preferredEncoding = 0;
         o.useCompressLevel = true;
         o.compressLevel = 5;
         // Turning cursorShape off drops -240 and -239, as a comparison with the defaults shows.
         o.cursorShape = false;
       },
       {0, -224, -223},
       0},
      {"Tight with a compress level and a quality level",
       [](QRDOptions& o) {
         for (bool& e : o.useEncoding) e = false;
         o.useEncoding[7] = o.useEncoding[0] = true;
         o.useCompressLevel = true;
         o.compressLevel = 5;
         o.useQuality = true;
         // As the RFB pseudo-encoding ranges give, compress level 5 appears as -251 (-256 + 5) and
         // quality 9 appears as -23 (-32 + 9).
         o.qualityLevel = 9;
       },
       {7, 0, -251, -240, -239, -23, -224, -223},
       7},
      {"levels outside 0 to 9 are left out",
       [](QRDOptions& o) {
         o.useCompressLevel = true;
         // 10 and -1 are both outside 0 to 9, so neither level adds an entry even though both
         // switches are on.
         o.compressLevel = 10;
         o.useQuality = true;
         o.qualityLevel = -1;
         o.cursorShape = false;
       },
       {7, 10, 9, 8, 6, 5, 4, 2, 1, 0, -224, -223},
       7},
      {"preferred out of range adds no extra entry",
       [](QRDOptions& o) { o.preferredEncoding = 12; },
       {10, 9, 8, 7, 6, 5, 4, 2, 1, 0, -240, -239, -224, -223},
       12},
  };
  for (const EncodingListCase& c : cases) {
    SCOPED_TRACE(c.name);
    QRDOptions options;
    c.configure(options);
    EXPECT_EQ(BuildEncodingList(options), c.expected);
    // The Announcements tests below start SessionHarness, which plays a server against the session
    // and records what it sends.
    EXPECT_EQ(options.preferredEncoding, c.preferredAfter);
  }
}

// ---- what goes on the wire after ServerInit ----

TEST(Announcements, SixteenBitClientPutsHextileFirstWhateverWasPreferred) {
  SessionHarness h;
  HandshakeScript script;
  // A 16-bit client format moves 5 to the front and sets it as the session's preferred encoding,
  // even though the options still prefer 7.
  script.format = pixel_formats::k16Bit;
  const HandshakeTranscript t = h.Start(script);
  EXPECT_EQ(t.clientFormat, pixel_formats::k16Bit);
  EXPECT_EQ(t.encodings,
            (std::vector<int32_t>{5, 10, 9, 8, 7, 6, 4, 2, 1, 0, -240, -239, -224, -223}));
  EXPECT_EQ(h.Session().Options().preferredEncoding, 5);
  EXPECT_EQ(h.Session().BytesPerPixel(), 2);
}

TEST(Announcements, DisabledPreferredEncodingIsLoweredInTheSessionOptionsOnly) {
  QRDOptions options;
  options.useEncoding[7] = false;
  SessionHarness h(options);
  const HandshakeTranscript t = h.Start();
  ASSERT_FALSE(t.encodings.empty());
  EXPECT_EQ(t.encodings.front(), 6);
  EXPECT_EQ(h.Session().Options().preferredEncoding, 6);
  // The test expects the caller's options to keep 7; only the session's own options are lowered to
  // 6.
  EXPECT_EQ(options.preferredEncoding, 7);
}

TEST(Announcements, PrivateLevelServerGetsTheCapabilityReportAfterTheEncodings) {
  SessionHarness h;
  const HandshakeTranscript t = h.Start();
  ASSERT_TRUE(t.capabilityReport.has_value());
  const ClientMessage& report = *t.capabilityReport;
  // Byte 1 is 3, bytes 2-3 hold the image-cache MiB, bytes 4-7 hold the mask and bytes 8-11 hold
  // the speed, each field big-endian.
  EXPECT_EQ(report.bytes.size(), 12u);
  EXPECT_EQ(report.bytes[1], 3);
  EXPECT_EQ(report.U16At(2), h.Session().ImageCacheMiB());
  EXPECT_EQ(report.U32At(4), 0x70FFFFFFu);
  // A measured speed, not a placeholder: any real machine decodes at some positive rate.
  EXPECT_GT(report.U32At(8), 0u);
}

TEST(CapabilityReport, CarriesCacheBudgetMaskAndTruncatedFactor) {
  // 1.2345 × 1000 = 1234.5, truncated to 1234 = 0x04D2 in bytes 10-11; 150 lands in bytes 2-3.
  const auto bytes = EncodeCapabilityReport(150, 0x70FFFFFF, 1.2345);
  const std::array<uint8_t, 12> expected{253, 3, 0, 150, 0x70, 0xFF, 0xFF, 0xFF, 0, 0, 0x04, 0xD2};
  EXPECT_EQ(bytes, expected);  // 150 MiB and 1234
}

TEST(CapabilityReport, FactorsOutsideTheFieldAreHeldAtItsEnds) {
  // Reassembles bytes 8-11 big-endian into the stored speed.
  auto speed = [](double factor) {
    const auto b = EncodeCapabilityReport(0, 0, factor);
    return (uint32_t(b[8]) << 24) | (uint32_t(b[9]) << 16) | (uint32_t(b[10]) << 8) | b[11];
  };
  EXPECT_EQ(speed(0.0), 0u);
  EXPECT_EQ(speed(-2.0), 0u);
  // 0.0009 × 1000 = 0.9, which truncates to 0; 1e12 × 1000 does not fit in 32 bits, so the field
  // is held at 0xFFFFFFFF.
  EXPECT_EQ(speed(0.0009), 0u);
  EXPECT_EQ(speed(1e12), 0xFFFFFFFFu);
}

// The codec speed is measured once per program version and processor model; what the store
// holds is used only when it was measured with both and reads as a positive number.
TEST(CapabilityReport, CodecSpeedIsKeptPerVersionAndProcessor) {
  // The process id in the directory name keeps parallel runs from sharing a store.
  const auto dir = std::filesystem::temp_directory_path() /
                   ("halvora-codec-speed-" + std::to_string(::getpid()));
  // Held in an optional so the environment can be put back before the directory is removed at the
  // end.
  std::optional<ScopedEnvironment> store(std::in_place, "HALVORA_CONFIG_DIR", dir.string());
  const std::string key = "Software\\Halvora\\CodecBenchmark";
  // The stamp format for MeasuredWith: the program version, then '|', then the processor model.
  const std::string here = std::string(HALVORA_VERSION) + "|" + platform::ProcessorModel();

  // The store is empty, so this call measures for real and writes the stamp.
  const CodecBenchmarkResult first = KeptCodecBenchmark(false);
  EXPECT_GT(first.encodeFactor, 0);
  EXPECT_GT(first.decodeFactor, 0);
  EXPECT_EQ(platform::Registry::ReadString(key, "MeasuredWith").value_or(""), here);

  // From here on a stand-in measurement counts the runs.
  static int measurements;
  const auto measure = []() -> CodecBenchmarkResult {
    ++measurements;
    // The first run after a reset returns encode 4.0 (3.0 + 1) and decode 0.5.
    return {3.0 + measurements, 0.5};
  };
  struct Case {
    const char* name;
    std::string measuredWith, encode, decode;
    bool measureAgain;
    bool kept;
  };
  const Case cases[] = {
      {"kept figures are used", here, "12.5", "0.25", false, true},
      {"the switch measures again", here, "12.5", "0.25", true, false},
      {"another version", "0.0|" + platform::ProcessorModel(), "12.5", "0.25", false, false},
      {"another processor", std::string(HALVORA_VERSION) + "|Other CPU", "12.5", "0.25", false,
       false},
      {"not a number", here, "fast", "0.25", false, false},
      {"trailing text", here, "12.5x", "0.25", false, false},
      {"zero", here, "12.5", "0", false, false},
      {"negative", here, "-3", "0.25", false, false},
      {"infinite", here, "12.5", "inf", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::Registry::WriteString(key, "MeasuredWith", c.measuredWith);
    platform::Registry::WriteString(key, "EncodeFactor", c.encode);
    platform::Registry::WriteString(key, "DecodeFactor", c.decode);
    measurements = 0;
    // Each case writes its own stamp and figures, then asks for the benchmark with the case's
    // measure-again switch.
    const CodecBenchmarkResult got = KeptCodecBenchmark(c.measureAgain, measure);
    if (c.kept) {
      EXPECT_EQ(measurements, 0);
      EXPECT_EQ(got.encodeFactor, 12.5);
      EXPECT_EQ(got.decodeFactor, 0.25);
      continue;
    }
    // Measured again, and the new figures replace what was kept.
    EXPECT_EQ(measurements, 1);
    EXPECT_EQ(got.encodeFactor, 4.0);
    // A second call without the switch must find the new figures kept, so the counter stays at 1.
    const CodecBenchmarkResult again = KeptCodecBenchmark(false, measure);
    EXPECT_EQ(measurements, 1);
    EXPECT_EQ(again.encodeFactor, 4.0);
    EXPECT_EQ(again.decodeFactor, 0.5);
    EXPECT_EQ(platform::Registry::ReadString(key, "MeasuredWith").value_or(""), here);
  }
  // A run that could not time itself is not kept.
  platform::Registry::WriteString(key, "MeasuredWith", "0.0|none");
  const auto untimed = []() -> CodecBenchmarkResult { return {}; };
  EXPECT_EQ(KeptCodecBenchmark(false, untimed).decodeFactor, 0);
  EXPECT_EQ(platform::Registry::ReadString(key, "MeasuredWith").value_or(""), "0.0|none");

  // Put the environment back before deleting the directory it pointed to.
  store.reset();
  std::filesystem::remove_all(dir);
}

// ---- client pixel format ----

PixelFormat BigEndian32() {
  PixelFormat f = pixel_formats::k32Bit;
  f.bigEndian = 1;
  f.depth = 24;
  return f;
}

PixelFormat ColourMap8() {
  PixelFormat f = pixel_formats::k8Bit;
  f.trueColour = 0;
  return f;
}

PixelFormat Odd24() {
  PixelFormat f = pixel_formats::k32Bit;
  f.bitsPerPixel = 24;
  return f;
}

PixelFormat ZeroMax32() {
  PixelFormat f = pixel_formats::k32Bit;
  f.greenMax = 0;
  return f;
}

struct FormatCase {
  const char* name;
  bool eightBit;
  PixelFormat server;
  // The screen's bits per pixel; palette says whether that screen uses a palette.
  int screen;
  bool palette;
  PixelFormat expected;
};

TEST(ClientPixelFormat, FollowsOptionServerAndScreen) {
  // The 8-bit option overrides everything. A 32-bit server drops to 16 bits on a 16-bit or palette
  // screen and to 8 bits on an 8-bit screen. A colour-map server gets 16 bits, and formats that
  // cannot be drawn are replaced by the standard format for the screen.
  const FormatCase cases[] = {
      {"8bit option wins", true, pixel_formats::k32Bit, 32, false, pixel_formats::k8Bit},
      {"32-bit server on 16-bit screen", false, pixel_formats::k32Bit, 16, false,
       pixel_formats::k16Bit},
      {"32-bit server on 8-bit screen", false, pixel_formats::k32Bit, 8, false,
       pixel_formats::k8Bit},
      {"32-bit server on 24-bit screen keeps its format", false, BigEndian32(), 24, false,
       BigEndian32()},
      {"32-bit server on palette screen", false, pixel_formats::k32Bit, 32, true,
       pixel_formats::k16Bit},
      {"16-bit server on 32-bit screen keeps its format", false, pixel_formats::k16Bit, 32, false,
       pixel_formats::k16Bit},
      {"colour-map server", false, ColourMap8(), 32, false, pixel_formats::k16Bit},
      {"24 bits per pixel cannot be drawn", false, Odd24(), 32, false, pixel_formats::k32Bit},
      {"a colour maximum of 0 cannot be drawn", false, ZeroMax32(), 16, false,
       pixel_formats::k16Bit},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.name);
    QRDOptions options;
    options.eightBit = c.eightBit;
    EXPECT_EQ(ChooseClientPixelFormat(options, c.server, c.screen, c.palette), c.expected);
  }
}

TEST(ClientPixelFormat, ScreenOfTheWindowDecidesDuringBringUp) {
  // 16 is the depth of the window's screen, so the handshake settles on the 16-bit format.
  SessionHarness h(QRDOptions(), 16);
  const HandshakeTranscript t = h.Start();
  EXPECT_EQ(t.clientFormat, pixel_formats::k16Bit);
  EXPECT_EQ(h.Session().GetFramebuffer().Format(), pixel_formats::k16Bit);
  EXPECT_EQ(h.Session().GetFramebuffer().Width(), 64);
  EXPECT_EQ(h.Session().GetFramebuffer().Height(), 48);
}

TEST(BitmapDescription, PlainLayoutsAndMasks) {
  const BitmapDescription rgb32 = DescribeBitmap(pixel_formats::k32Bit);
  // The default 32-bit layout needs no masks.
  EXPECT_TRUE(rgb32.plainRgb);
  const BitmapDescription rgb565 = DescribeBitmap(pixel_formats::k16Bit);
  // The 565 layout is not plain, so the masks carry 5, 6 and 5 bits; 555 (greenMax 31, redShift
  // 10) counts as plain.
  EXPECT_FALSE(rgb565.plainRgb);
  EXPECT_EQ(rgb565.redMask, 0xF800u);
  EXPECT_EQ(rgb565.greenMask, 0x07E0u);
  EXPECT_EQ(rgb565.blueMask, 0x001Fu);
  PixelFormat rgb555 = pixel_formats::k16Bit;
  rgb555.greenMax = 31;
  rgb555.redShift = 10;
  EXPECT_TRUE(DescribeBitmap(rgb555).plainRgb);
}

TEST(BitmapDescription, BigEndianFormatHasRedAndBlueExchanged) {
  PixelFormat f = pixel_formats::k32Bit;
  f.bigEndian = 1;
  f.redMax = 255;
  f.blueMax = 127;
  const BitmapDescription d = DescribeBitmap(f);
  EXPECT_FALSE(d.plainRgb);
  // The masks come out exchanged: redMask holds blueMax's 127 (0x7F), and blueMask holds 255 in
  // the third byte.
  EXPECT_EQ(d.redMask, 0x7Fu);
  EXPECT_EQ(d.greenMask, 0xFF00u);
  EXPECT_EQ(d.blueMask, 0xFF0000u);
}

}  // namespace
