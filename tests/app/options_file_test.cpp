/*
 * Tests LoadOptionsFile, which reads an options file into a QRDOptions and returns std::nullopt on
 * success or a reason string when it refuses the file. Each FileCase is written through the
 * fixture's Write and loaded into a default QRDOptions. The result is compared, by Dump, with
 * defaults that the case's expect function has edited. The limit tests cover unreadable paths, the
 * 1 MiB size boundary, and files that are refused whole while the options stay at their defaults.
 */
#include <filesystem>
#include <functional>
#include <optional>

#include "app/options_file.h"
#include "app_fixture.h"

namespace {

// name becomes the test's suffix. expect receives a default QRDOptions and applies only the
// changes the content should make, so an empty lambda means the file must leave every option at
// its default.
struct FileCase {
  const char* name;
  std::string content;
  std::function<void(QRDOptions&)> expect;
};

const FileCase kFiles[] = {
    {"EveryKey",
     "[options]\n"
     "use_encoding_0=0\nuse_encoding_1=0\nuse_encoding_2=0\nuse_encoding_3=5\nuse_encoding_4=0\n"
     "use_encoding_5=0\nuse_encoding_6=0\nuse_encoding_7=0\nuse_encoding_8=0\nuse_encoding_9=0\n"
     "use_encoding_10=0\npreferred_encoding=3\n"
     "restricted=1\nviewonly=1\nfullscreen=1\n8bit=1\nshared=1\nswapmouse=1\nbelldeiconify=1\n"
     "emulate3=1\ndisableclipboard=1\nshowlossy=0\ncursorshape=0\nnoremotecursor=2\n"
     "emulate3timeout=250\nemulate3fuzz=9\nlocalcursor=2\nscale_den=4\nscale_num=3\n"
     "compresslevel=2\nquality=0\n",
     [](QRDOptions& o) {
       // All encodings start off, so the outcome shows which ones the file turned on;
       // use_encoding_3=5 shows that a non-zero value other than 1 still counts as true.
       for (bool& e : o.useEncoding) e = false;
       o.useEncoding[3] = true;
       o.preferredEncoding = 3;
       o.restricted = o.viewOnly = o.fullScreen = o.eightBit = o.shared = o.swapMouse = true;
       o.bellDeiconify = o.emulate3 = o.disableClipboard = true;
       o.showLossy = false;
       o.cursorShape = false;
       // noremotecursor=2 becomes true: the value is read as a flag, unlike localcursor below,
       // which keeps the number 2.
       o.noRemoteCursor = true;
       o.emulate3Timeout = 250;
       o.emulate3Fuzz = 9;
       o.localCursor = 2;
       o.scaleDen = 4;
       o.scaleNum = 3;
       // One key sets two fields: compresslevel=2 turns useCompressLevel on and stores the level.
       o.useCompressLevel = true;
       o.compressLevel = 2;
       // quality=0 still turns useQuality on, so 0 is a level here and not "off".
       o.useQuality = true;
       o.qualityLevel = 0;
     }},
    {"MissingKeysKeepValues", "[options]\nviewonly=1\n", [](QRDOptions& o) { o.viewOnly = true; }},
    {"OddFormsAreRead",
     "; comment\r\n[Other]\r\nfullscreen=1\r\n[ OPTIONS ]\r\n  ViewOnly = 1 \r\n"
     "shared=1\r\nshared=0\r\nbogus=1\r\nnoequals\r\nemulate3fuzz=3px\r\nquality=+7",
     [](QRDOptions& o) {
       // Only the [ OPTIONS ] section is read, so fullscreen under [Other] is ignored. Section and
       // key names match despite case, spaces and CRLF endings. bogus and noequals are skipped,
       // 3px reads as 3, and +7 reads as 7.
       o.viewOnly = true;
       o.shared = true;  // the first of repeated keys counts
       o.emulate3Fuzz = 3;
       o.useQuality = true;
       o.qualityLevel = 7;
     }},
    {"NonNumbersAreIgnored",
     "[options]\nviewonly=yes\ncompresslevel=high\nemulate3timeout=\nscale_num=x2\n",
     [](QRDOptions&) {}},
    {"NoOptionsSection", "viewonly=1\n[display]\nviewonly=1\n", [](QRDOptions&) {}},
    {"Empty", "", [](QRDOptions&) {}},
};

// AppTest supplies Write and dir; the parameter interface hands each test one FileCase.
class OptionsFileTest : public AppTest, public ::testing::WithParamInterface<FileCase> {};

TEST_P(OptionsFileTest, LoadsTheOptionsSection) {
  const FileCase& c = GetParam();
  QRDOptions loaded;
  // std::nullopt means the load succeeded; every case here is expected to be accepted.
  EXPECT_EQ(LoadOptionsFile(Write("o.qrd", c.content), loaded), std::nullopt);
  QRDOptions expected;
  c.expect(expected);
  // Comparing dumps rather than single fields catches a stray change to any option.
  EXPECT_EQ(Dump(loaded), Dump(expected));
}

// The case name becomes the test name, so names must be unique and valid identifiers.
INSTANTIATE_TEST_SUITE_P(Files, OptionsFileTest, ::testing::ValuesIn(kFiles),
                         [](const auto& info) { return std::string(info.param.name); });

using OptionsFileLimitsTest = AppTest;

TEST_F(OptionsFileLimitsTest, UnreadableFileChangesNothing) {
  QRDOptions o;
  // Both a missing file and a directory yield a reason, and neither touches o.
  EXPECT_NE(LoadOptionsFile((dir / "missing.qrd").string(), o), std::nullopt);
  EXPECT_NE(LoadOptionsFile(dir.string(), o), std::nullopt);
  EXPECT_EQ(Dump(o), Dump(QRDOptions()));
}

TEST_F(OptionsFileLimitsTest, FilesOfUpToOneMebibyteAreReadLargerOnesRefused) {
  std::string content = "[options]\nviewonly=1\n";
  // 14 is the length of the final "\nfullscreen=1\n", so the file ends exactly at 1 << 20 bytes
  // and its last line must still be read.
  content += std::string((1 << 20) - content.size() - 14, ';');
  content += "\nfullscreen=1\n";
  ASSERT_EQ(content.size(), 1u << 20);
  QRDOptions o;
  EXPECT_EQ(LoadOptionsFile(Write("big.qrd", content), o), std::nullopt);
  EXPECT_TRUE(o.viewOnly);
  EXPECT_TRUE(o.fullScreen);

  // One more byte crosses the limit; the resize then makes the file 100 MiB.
  const std::string huge = Write("huge.qrd", content + ";");
  std::filesystem::resize_file(huge, 100u << 20);  // sparse: cheap to make
  QRDOptions untouched;
  EXPECT_EQ(LoadOptionsFile(huge, untouched).value_or(""), "it is larger than 1 MB");
  EXPECT_EQ(Dump(untouched), Dump(QRDOptions()));
}

// A file that is no options file, or asks for what the viewer cannot do, is refused whole with
// the reason; the options stay as they were, also those the file set before the bad line.
TEST_F(OptionsFileLimitsTest, BinaryFilesAndValuesOutOfRangeAreRefusedWhole) {
  // Each case holds a file body and the exact reason LoadOptionsFile must return for it.
  const struct {
    std::string content;
    std::string reason;
  } cases[] = {
      {std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "it is not a text file"},
      {std::string("[options]\nviewonly=1\n\0", 22), "it is not a text file"},
      {std::string("\xff\xfe[\0o\0", 6), "it is not a text file"},
      {"[options]\nviewonly=1\npreferred_encoding=11\n", "preferred_encoding is 11, not 0 to 10"},
      {"[options]\nlocalcursor=3\n", "localcursor is 3, not 0 to 2"},
      {"[options]\ncompresslevel=10\n", "compresslevel is 10, not 0 to 9"},
      {"[options]\nquality=-1\n", "quality is -1, not 0 to 9"},
      {"[options]\nscale_num=0\n", "scale_num is 0, not 1 to 2147483647"},
      {"[options]\nscale_den=-2\n", "scale_den is -2, not 1 to 2147483647"},
      {"[options]\nscale_den=2147483648\n", "scale_den is 2147483648, not 1 to 2147483647"},
      {"[options]\nscale_num=99999999999999999999999999999\n",
       "scale_num is 999999999999999999999999..., not 1 to 2147483647"},
      {"[options]\nemulate3timeout=-1\n", "emulate3timeout is -1, not 0 to 2147483647"},
      {"[options]\nemulate3fuzz=-3px\n", "emulate3fuzz is -3px, not 0 to 2147483647"},
  };
  // A fresh QRDOptions per case shows that a refused file leaves no partial changes, even when
  // viewonly=1 comes before the bad line.
  for (const auto& c : cases) {
    // SCOPED_TRACE labels each failure with the case's reason, since all cases share one loop.
    SCOPED_TRACE(c.reason);
    QRDOptions o;
    EXPECT_EQ(LoadOptionsFile(Write("bad.qrd", c.content), o).value_or(""), c.reason);
    EXPECT_EQ(Dump(o), Dump(QRDOptions()));
  }
}

}  // namespace
