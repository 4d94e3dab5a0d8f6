// The `quarlin` command-line tool: encode, decode and info on files, and its exit statuses.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "codec_support/streams.h"

using quarlin_test::Image;

namespace {

namespace fs = std::filesystem;

// Built from HALVORA_BINARY_DIR at compile time, so the tests run the tool binary from the build
// tree.
const std::string tool = std::string(HALVORA_BINARY_DIR) + "/tools/quarlin/quarlin";

// status is the tool's exit code, or -1 when popen failed or the tool did not exit normally.
struct ToolRun {
  int status;
  std::string output;  // stdout and stderr together
};

// environment: assignments put before the command, such as "QUARLIN_DEBUG=1".
ToolRun run(const std::string& arguments, const std::string& environment = "") {
  ToolRun r{-1, {}};
  // The environment assignments go in front of the command so the shell applies them to the tool
  // alone; with none, the leading space does nothing. 2>&1 lets the tests search error messages in
  // output.
  FILE* pipe = ::popen((environment + " " + tool + " " + arguments + " 2>&1").c_str(), "r");
  if (!pipe) return r;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) r.output.append(buffer, n);
  const int status = ::pclose(pipe);
  // A tool killed by a signal reports -1, the same as a failed popen, so no test case can expect
  // that value.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::vector<uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, const std::vector<uint8_t>& bytes) {
  // The temporary stream is flushed and closed at the end of this statement, before any tool run
  // reads the file.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A binary PPM of the image's colours (32 bpp, 0x00RRGGBB).
void write_ppm(const fs::path& path, const Image& image) {
  std::ofstream out(path, std::ios::binary);
  // The header announces 8-bit samples (maxval 255), so each pixel below is written as three
  // bytes.
  out << "P6\n" << image.width << " " << image.height << "\n255\n";
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const uint32_t p = image.pixel(x, y);
      // Each char keeps only the low byte of its shift, so bits 16–23, 8–15 and 0–7 become R, G
      // and B and the top byte is dropped.
      const char rgb[3] = {char(p >> 16), char(p >> 8), char(p)};
      out.write(rgb, 3);
    }
}

class ToolTest : public testing::Test {
 protected:
  void SetUp() override {
    // Stops the test at once if the tool was not built, rather than letting every run fail with
    // -1.
    ASSERT_TRUE(fs::exists(tool)) << tool;
    // The process id keeps concurrent test processes out of each other's files; TearDown removes
    // the whole directory.
    dir = fs::temp_directory_path() / ("quarlin-tool-" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string at(const char* name) const { return (dir / name).string(); }
  fs::path dir;
};

TEST_F(ToolTest, EncodesAndDecodesImageFiles) {
  const Image image = quarlin_test::make_image(quarlin_test::Content::screen, 61, 37, 32, 4);
  write_ppm(at("in.ppm"), image);
  const ToolRun encoded = run("encode --codec 0 " + at("in.ppm") + " " + at("out.qrl"));
  ASSERT_EQ(encoded.status, 0) << encoded.output;
  const auto stream = read_file(at("out.qrl"));
  const auto decoded = quarlin_test::decode(stream);
  ASSERT_EQ(decoded.result, QUARLIN_OK);
  // Codec 0 must be lossless here, since the decoded pixels must equal the source exactly.
  EXPECT_EQ(decoded.image.packed(), image.packed());

  const ToolRun back = run("decode " + at("out.qrl") + " " + at("back.ppm"));
  ASSERT_EQ(back.status, 0) << back.output;
  // Compares whole files, so the tool must write the same header text and pixel order as
  // write_ppm.
  EXPECT_EQ(read_file(at("back.ppm")), read_file(at("in.ppm")));

  // 16 bpp, with tag and checksum given in hexadecimal and decimal.
  const ToolRun deep = run("encode --codec 0x0 --bpp 16 --tag 0x12AB --checksum 77 " +
                           at("in.ppm") + " " + at("16.qrl"));
  ASSERT_EQ(deep.status, 0) << deep.output;
  quarlin_header h{};
  const auto stream16 = read_file(at("16.qrl"));
  // The header is parsed by the library itself, so the options are checked as stored in the stream
  // and not as the tool prints them.
  ASSERT_EQ(quarlin_parse_header(stream16.data(), stream16.size(), &h), 32);
  EXPECT_EQ(h.bpp, 16u);
  EXPECT_EQ(h.tag, 0x12ABu);
  EXPECT_EQ(h.checksum, 77u);
}

TEST_F(ToolTest, InfoShowsTheHeaderAndFraming) {
  write_ppm(at("tiny.ppm"), quarlin_test::make_image(quarlin_test::Content::random, 3, 3, 32));
  ASSERT_EQ(run("encode --codec 0x40000004 " + at("tiny.ppm") + " " + at("tiny.qrl")).status, 0);
  const ToolRun info = run("info " + at("tiny.qrl"));
  EXPECT_EQ(info.status, 0);
  EXPECT_NE(info.output.find("codec: 0x00000000 (Raw)"), std::string::npos) << info.output;
  EXPECT_NE(info.output.find("size: 3 x 3"), std::string::npos);
  EXPECT_NE(info.output.find("tile size: 3"), std::string::npos);
  // 36 bytes is 3 × 3 pixels × 4 bytes at 32 bpp.
  EXPECT_NE(info.output.find("payload: 2 chunks, 36 bytes; end marker at 78"), std::string::npos);
  EXPECT_NE(info.output.find("lossless: yes"), std::string::npos) << info.output;

  write_ppm(at("photo.ppm"), quarlin_test::make_image(quarlin_test::Content::gradient, 16, 16, 32));
  ASSERT_EQ(run("encode --codec 0x2000 " + at("photo.ppm") + " " + at("photo.qrl")).status, 0);
  const ToolRun jpeg = run("info " + at("photo.qrl"));
  EXPECT_NE(jpeg.output.find("codec: 0x00002000 (JPEG quality 60)"), std::string::npos)
      << jpeg.output;
  EXPECT_NE(jpeg.output.find("lossless: no"), std::string::npos) << jpeg.output;
}

TEST_F(ToolTest, FailuresAndTheirExitStatuses) {
  write_ppm(at("in.ppm"), quarlin_test::make_image(quarlin_test::Content::gradient, 16, 16, 32));
  const struct {
    const char* name;
    std::string arguments;
    int status;
    const char* says;
  } cases[] = {
      {"codec beyond the table", "encode --codec 0x1000000 " + at("in.ppm") + " " + at("x.qrl"), 1,
       "result 1 (unknown codec)"},
      {"invalid entropy field", "encode --codec 0x30000000 " + at("in.ppm") + " " + at("x.qrl"), 1,
       "unknown codec"},
      {"difference codec without previous frame",
       "encode --codec 0x100 " + at("in.ppm") + " " + at("x.qrl"), 1,
       "cannot use difference codec without previous frame"},
      {"missing input", "encode --codec 0 " + at("none.png") + " " + at("x.qrl"), 1,
       "cannot read image"},
      {"codec not a number", "encode --codec 4x " + at("in.ppm") + " " + at("x.qrl"), 2, "usage:"},
      {"depth other than 16 or 32", "encode --codec 0 --bpp 24 " + at("in.ppm") + " " + at("x.qrl"),
       2, "usage:"},
      {"unknown command", "transcode", 2, "unknown command"},
  };
  // Exit status 1 marks a failed operation; 2 marks arguments the tool rejects before doing
  // anything.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun r = run(c.arguments);
    EXPECT_EQ(r.status, c.status) << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    // Every case names the same output file, so a file left by any case would also fail each later
    // case.
    EXPECT_FALSE(fs::exists(at("x.qrl")));
    EXPECT_FALSE(fs::exists(at("x.png")));
  }
}

// Every failed decode names its result code and, where the code has one, its message; the
// library's diagnostics (QUARLIN_DEBUG) carry the message of what an entropy back-end refused.
TEST_F(ToolTest, FailedDecodesNameTheirResult) {
  using quarlin_test::StreamWriter;
  write_ppm(at("small.ppm"), quarlin_test::make_image(quarlin_test::Content::gradient, 4, 4, 32));
  // 8 × 8 pixels × 4 bytes = 256 bytes, one full 32 bpp image; the cut-short case keeps only the
  // first 100.
  const std::vector<uint8_t> raw_bytes(8 * 8 * 4, 0x11);
  const struct {
    const char* name;
    std::vector<uint8_t> stream;
    std::string options;
    const char* says;  // the tool's line, up to its end
  } cases[] = {
      {"codec beyond the table",
       StreamWriter().header_v2(0x1000000, 8, 8, 32).tile(8).end_marker().data(), "",
       "decode failed: result 1 (unknown codec)\n"},
      {"stream without header", StreamWriter().bytes(std::vector<uint8_t>(40, 'x')).data(), "",
       "decode failed: result 2 (illegal data)\n"},
      {"five bytes a pixel", StreamWriter().header_v2(0, 8, 8, 40).tile(8).end_marker().data(), "",
       "decode failed: result 3 (unsupported bpp for this codec)\n"},
      {"entropy block beyond the ceiling",
       StreamWriter().header_v2(QUARLIN_ENTROPY_LZO, 8, 8, 32).tile(8).i32(16 << 20).data(), "",
       "decode failed: result 6 (memory allocation failure)\n"},
      {"previous frame of another size",
       StreamWriter().header_v2(0x100, 8, 8, 32).tile(8).end_marker().data(),
       "--prev " + at("small.ppm"),
       "decode failed: result 7 (previous frame size does not match encoded image)\n"},
      {"difference stream without previous frame",
       StreamWriter().header_v2(0x100, 8, 8, 32).tile(8).end_marker().data(), "",
       "decode failed: result 8 (cannot use difference codec without previous frame)\n"},
      {"cache reference without cache",
       StreamWriter().header_v2(QUARLIN_CODEC_CACHED, 80, 80, 32, 7, 9, 0, 0, 0).data(), "",
       "decode failed: result 9 (attempted to send cache image which is not cached on client)\n"},
      {"payload cut short",
       StreamWriter()
           .header_v2(0, 8, 8, 32)
           .tile(8)
           .chunk(std::vector<uint8_t>(raw_bytes.begin(), raw_bytes.begin() + 100))
           .end_marker()
           .data(),
       "", "decode failed: result 13\n"},
      {"LZO block that is no LZO data",
       StreamWriter()
           .header_v2(QUARLIN_ENTROPY_LZO, 8, 8, 32)
           .tile(8)
           .chunk(std::vector<uint8_t>(24, 0xFF))
           .end_marker()
           .data(),
       "", "decode failed: result 14\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(at("in.qrl"), c.stream);
    const ToolRun r =
        run("decode " + c.options + " " + at("in.qrl") + " " + at("out.ppm"), "QUARLIN_DEBUG=1");
    // Every failed decode exits 1, whatever its result code.
    EXPECT_EQ(r.status, 1) << r.output;
    // Each expected text ends in a newline, so the match also proves nothing follows it on the
    // line; results 13 and 14 print no message.
    EXPECT_NE(r.output.find(std::string("quarlin: ") + c.says), std::string::npos) << r.output;
    // A failed decode must not leave a partial image behind.
    EXPECT_FALSE(fs::exists(at("out.ppm")));
  }
  // The back-end's own refusal reaches the diagnostics with its message.
  const ToolRun lzo = run("decode " + at("in.qrl") + " " + at("out.ppm"), "QUARLIN_DEBUG=1");
  EXPECT_NE(lzo.output.find("error while decompressing block: illegal data"), std::string::npos)
      << lzo.output;
}

}  // namespace
