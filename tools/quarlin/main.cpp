// quarlin: encode images into Quarlin streams, decode streams into images, show a stream's
// header, and measure the codecs of this build.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codec_support/image_files.h"
#include "codec_support/speed.h"
#include "codec_support/streams.h"
#include "quarlin.h"

namespace {

using quarlin_test::Image;

// Exit status for a bad command line; other failures return 1.
constexpr int usage_status = 2;

const char* const usage_text =
    "usage: quarlin encode --codec ID [--bpp 16|32] [--tag T --checksum C] [--prev FILE] IN OUT\n"
    "       quarlin decode [--prev FILE] IN OUT\n"
    "       quarlin info IN\n"
    "       quarlin bench [--quick] [--images DIR]\n"
    "ID, T and C are decimal or 0x hexadecimal; ID may carry the entropy bits (0x10000000 lzo,\n"
    "0x20000000 bzip2, 0x40000000 huffman). Images are PNG, PPM or PGM.\n";

// Prints the problem, if any, then the usage text on standard error, and yields usage_status so
// callers can return it directly.
int usage(const char* problem = nullptr) {
  if (problem) std::fprintf(stderr, "quarlin: %s\n", problem);
  std::fputs(usage_text, stderr);
  return usage_status;
}

// Decimal, or hexadecimal after 0x; the whole text must be a number that fits 32 bits.
bool parse_u32(const std::string& text, uint32_t* out) {
  // A bare "0x" is not taken as hex because the size must exceed 2, so it is parsed as decimal and
  // fails at the x.
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const char* digits = text.c_str() + (hex ? 2 : 0);
  // strtoull would accept a sign or leading blanks and wrap "-1" to a huge value, so these are
  // refused before it runs.
  if (!*digits || *digits == '-' || *digits == '+' ||
      std::isspace(static_cast<unsigned char>(*digits)))
    return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(digits, &end, hex ? 16 : 10);
  // Trailing text, range errors and values above 32 bits all fail: "0x1FFFFFFFF" is rejected here.
  if (errno || *end || v > 0xFFFFFFFFull) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

bool read_file(const std::string& path, std::vector<uint8_t>* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  // Reading to the end sets failbit, which is why only badbit counts as failure.
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return bool(out);
}

int library_failure(const char* what, int result) {
  const char* text = quarlin_error_string(result);
  // The library's text is added in parentheses only when quarlin_error_string gives one.
  std::fprintf(stderr, "quarlin: %s failed: result %d%s%s%s\n", what, result, text ? " (" : "",
               text ? text : "", text ? ")" : "");
  return 1;
}

// Options of the form --name VALUE, then the positional arguments.
struct Arguments {
  std::vector<std::pair<std::string, std::string>> options;
  std::vector<std::string> positional;
  // Options declared as taking no value, such as --quick, in the order given.
  std::vector<std::string> flags;
  // With a repeated option the first value wins.
  const std::string* option(const std::string& name) const {
    for (const auto& o : options)
      if (o.first == name) return &o.second;
    return nullptr;
  }
  bool flag(const std::string& name) const {
    for (const auto& f : flags)
      if (f == name) return true;
    return false;
  }
};

bool split(int argc, char** argv, const std::vector<std::string>& with_value,
           const std::vector<std::string>& without_value, Arguments* out, std::string* problem) {
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    // Words not starting with -- are positional, and so is a lone "--", which does not end option
    // parsing: later options are still read.
    if (a.rfind("--", 0) != 0 || a == "--") {
      out->positional.push_back(a);
      continue;
    }
    if (std::find(without_value.begin(), without_value.end(), a) != without_value.end()) {
      out->flags.push_back(a);
    } else if (std::find(with_value.begin(), with_value.end(), a) != with_value.end()) {
      if (i + 1 >= argc) {
        *problem = a + " needs a value";
        return false;
      }
      // Takes the next argument as the value even when it begins with --.
      out->options.emplace_back(a, argv[++i]);
    } else {
      *problem = "unknown option " + a;
      return false;
    }
  }
  return true;
}

int encode_command(int argc, char** argv) {
  Arguments args;
  std::string problem;
  if (!split(argc, argv, {"--codec", "--bpp", "--tag", "--checksum", "--prev"}, {}, &args,
             &problem))
    return usage(problem.c_str());
  if (args.positional.size() != 2) return usage("encode needs IN and OUT");
  // bpp defaults to 32; tag and checksum stay 0 when not given.
  uint32_t codec = 0, tag = 0, checksum = 0, bpp = 32;
  if (!args.option("--codec") || !parse_u32(*args.option("--codec"), &codec))
    return usage("--codec needs an identifier, decimal or 0x hexadecimal");
  if (args.option("--bpp") && (!parse_u32(*args.option("--bpp"), &bpp) || (bpp != 16 && bpp != 32)))
    return usage("--bpp is 16 or 32");
  if (args.option("--tag") && !parse_u32(*args.option("--tag"), &tag)) return usage("bad --tag");
  if (args.option("--checksum") && !parse_u32(*args.option("--checksum"), &checksum))
    return usage("bad --checksum");

  const Image image = quarlin_test::load_image_file(args.positional[0], int(bpp));
  // load_image_file signals failure with a zero width.
  if (image.width == 0) {
    std::fprintf(stderr, "quarlin: cannot read image %s\n", args.positional[0].c_str());
    return 1;
  }
  Image previous;
  if (const std::string* prev = args.option("--prev")) {
    previous = quarlin_test::load_image_file(*prev, int(bpp));
    // Also catches an unreadable previous frame, whose width of 0 cannot match the already loaded
    // image.
    if (previous.width != image.width || previous.height != image.height) {
      std::fprintf(stderr, "quarlin: previous frame %s is missing or of another size\n",
                   prev->c_str());
      return 1;
    }
  }
  quarlin_test::EncodeOptions options;
  options.tag = tag;
  options.checksum = checksum;
  const auto encoded =
      quarlin_test::encode(codec, image, previous.width ? &previous : nullptr, options);
  if (encoded.result != QUARLIN_OK) return library_failure("encode", encoded.result);
  if (!write_file(args.positional[1], encoded.stream)) {
    std::fprintf(stderr, "quarlin: cannot write %s\n", args.positional[1].c_str());
    return 1;
  }
  std::printf("%s: %d x %d at %u bpp, %zu bytes\n", quarlin_codec_name(codec), image.width,
              image.height, bpp, encoded.stream.size());
  return 0;
}

int decode_command(int argc, char** argv) {
  Arguments args;
  std::string problem;
  if (!split(argc, argv, {"--prev"}, {}, &args, &problem)) return usage(problem.c_str());
  if (args.positional.size() != 2) return usage("decode needs IN and OUT");
  std::vector<uint8_t> stream;
  if (!read_file(args.positional[0], &stream)) {
    std::fprintf(stderr, "quarlin: cannot read %s\n", args.positional[0].c_str());
    return 1;
  }
  quarlin_header h{};
  Image previous;
  if (const std::string* prev = args.option("--prev")) {
    // The previous frame is read at the stream's depth; a stream without a header fails below.
    const int bpp = quarlin_parse_header(stream.data(), stream.size(), &h) && h.bpp == 16 ? 16 : 32;
    previous = quarlin_test::load_image_file(*prev, bpp);
    if (previous.width == 0) {
      std::fprintf(stderr, "quarlin: cannot read image %s\n", prev->c_str());
      return 1;
    }
  }
  const auto decoded = quarlin_test::decode(stream, previous.width ? &previous : nullptr);
  if (decoded.result != QUARLIN_OK) return library_failure("decode", decoded.result);
  if (!quarlin_test::save_image_file(decoded.image, args.positional[1])) {
    std::fprintf(stderr, "quarlin: cannot write %s\n", args.positional[1].c_str());
    return 1;
  }
  // The header is parsed again because h is filled only when --prev was given; without a valid
  // header the name for codec 0 is printed.
  std::printf(
      "%s: %d x %d at %d bpp\n",
      quarlin_codec_name(quarlin_parse_header(stream.data(), stream.size(), &h) ? h.codec : 0),
      decoded.width, decoded.height, decoded.bpp);
  return 0;
}

// Little-endian signed 32-bit read at pos; the caller must ensure four bytes remain.
int32_t le32(const std::vector<uint8_t>& v, size_t pos) {
  return int32_t(uint32_t(v[pos]) | uint32_t(v[pos + 1]) << 8 | uint32_t(v[pos + 2]) << 16 |
                 uint32_t(v[pos + 3]) << 24);
}

int info_command(int argc, char** argv) {
  if (argc != 1) return usage("info needs IN");
  std::vector<uint8_t> stream;
  if (!read_file(argv[0], &stream)) {
    std::fprintf(stderr, "quarlin: cannot read %s\n", argv[0]);
    return 1;
  }
  quarlin_header h{};
  const int length = quarlin_parse_header(stream.data(), stream.size(), &h);
  if (!length) return library_failure("reading the header", QUARLIN_ILLEGAL_DATA);
  // The header length gives the version: the V2 size means version 2, any other nonzero length
  // version 1.
  std::printf("version: %d\n", length == QUARLIN_HEADER_V2_SIZE ? 2 : 1);
  std::printf("codec: 0x%08X (%s)\n", h.codec, quarlin_codec_name(h.codec));
  std::printf("lossless: %s\n", quarlin_is_exact(h.codec) ? "yes" : "no");
  std::printf("position: %u, %u\n", h.x, h.y);
  std::printf("size: %u x %u\n", h.width, h.height);
  std::printf("bpp: %u\n", h.bpp);
  std::printf("tag: 0x%08X\nchecksum: 0x%08X\npayload flag: %u\n", h.tag, h.checksum,
              h.payload_flag);
  std::printf("stream: %zu bytes\n", stream.size());
  // A version 2 cached stream is only a reference and ends after its header.
  if (h.codec == QUARLIN_CODEC_CACHED && length == QUARLIN_HEADER_V2_SIZE) {
    std::printf("cache reference: no payload\n");
    return 0;
  }
  size_t pos = size_t(length);
  if (stream.size() < pos + 2) {
    std::printf("tile size: missing\n");
    return 1;
  }
  // Two little-endian bytes: 0x40 0x00 reads as 64.
  std::printf("tile size: %u\n", unsigned(stream[pos] | stream[pos + 1] << 8));
  pos += 2;
  size_t pieces = 0, bytes = 0;
  // The payload is a run of pieces, each a 32-bit length and that many bytes, closed by a length
  // of -1; 05 00 00 00, five bytes, FF FF FF FF gives 1 piece of 5 bytes with the end marker at
  // pos - 4.
  while (pos + 4 <= stream.size()) {
    const int32_t n = le32(stream, pos);
    pos += 4;
    if (n == -1) {
      std::printf("payload: %zu %s, %zu bytes; end marker at %zu\n", pieces,
                  (h.codec & QUARLIN_ENTROPY_MASK) ? "blocks" : "chunks", bytes, pos - 4);
      if (pos < stream.size()) std::printf("after the stream: %zu bytes\n", stream.size() - pos);
      return 0;
    }
    // A negative length other than -1, or one longer than the bytes left, ends the walk as damage;
    // the subtraction cannot wrap because the loop keeps pos within the stream.
    if (n < 0 || stream.size() - pos < size_t(n)) break;
    ++pieces;
    bytes += size_t(n);
    pos += size_t(n);
  }
  // Also reached when the stream runs out without an end marker.
  std::printf("payload: damaged after %zu pieces, %zu bytes\n", pieces, bytes);
  return 1;
}

int bench_command(int argc, char** argv) {
  Arguments args;
  std::string problem;
  if (!split(argc, argv, {"--images"}, {"--quick"}, &args, &problem) || !args.positional.empty())
    return usage(problem.empty() ? "bench takes options only" : problem.c_str());
  quarlin_test::SpeedOptions options;
  // --quick shortens each figure to 0.02 seconds with at least 2 runs.
  if (args.flag("--quick")) {
    options.seconds_per_figure = 0.02;
    options.min_runs = 2;
  }
  const auto images = quarlin_test::benchmark_images(
      args.option("--images") ? *args.option("--images") : quarlin_test::default_image_folder());
  quarlin_test::print_speeds(stdout, quarlin_test::measure_speeds(images, options));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string command = argv[1];
  // Each command gets only the arguments after its name, so its argv[0] is the first of those.
  if (command == "encode") return encode_command(argc - 2, argv + 2);
  if (command == "decode") return decode_command(argc - 2, argv + 2);
  if (command == "info") return info_command(argc - 2, argv + 2);
  if (command == "bench") return bench_command(argc - 2, argv + 2);
  // Help is the only path that prints usage on standard output with status 0.
  if (command == "--help" || command == "-h") {
    std::fputs(usage_text, stdout);
    return 0;
  }
  return usage(("unknown command " + command).c_str());
}
