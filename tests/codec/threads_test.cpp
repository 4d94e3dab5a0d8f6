// Contexts share nothing, so several sessions (or several threads of one session) can code at
// once: four threads, each with a context of its own, decode and encode JPEG, "Oskel JPEG" and
// LZO streams at the same time, round after round, and every result must be the one the same
// stream gives on one thread. Under ThreadSanitizer these tests also show that no codec state
// is shared between contexts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "codec/jpeg_reference.h"
#include "codec_support/images.h"
#include "codec_support/streams.h"

namespace {

using namespace quarlin_test;

constexpr int kThreads = 4;
constexpr int kRounds = 8;

struct ContextDeleter {
  void operator()(quarlin_ctx* ctx) const { quarlin_free_context(ctx); }
};
using ContextPtr = std::unique_ptr<quarlin_ctx, ContextDeleter>;

// A whole "Oskel JPEG" stream of the image; the tile at place n in stream order carries
// flags[n % flags.size()].
std::vector<uint8_t> oskel_stream(uint32_t codec, const Image& image,
                                  const std::vector<uint8_t>& flags) {
  StreamWriter payload;
  size_t n = 0;
  for (int top = 0; top < image.height; top += 32)
    for (int left = 0; left < image.width; left += 32) {
      std::vector<uint8_t> jpeg;
      payload.bytes(
          jpeg_reference::oskel_record(image, left, top, flags[n++ % flags.size()], &jpeg));
    }
  StreamWriter stream;
  stream.header_v2(codec, image.width, image.height, 32)
      .tile(uint16_t(std::max(image.width, image.height)))
      .chunk(payload.data())
      .end_marker();
  return stream.data();
}

std::vector<uint8_t> encoded(uint32_t codec, const Image& image) {
  const Encoded e = encode(codec, image);
  EXPECT_EQ(e.result, QUARLIN_OK) << quarlin_codec_name(codec);
  return e.stream;
}

// The stream with its payload cut short: the decoder gives up inside libjpeg or LZO.
std::vector<uint8_t> cut(const std::vector<uint8_t>& stream) {
  const std::vector<uint8_t> payload = payload_of(stream);
  quarlin_header h{};
  quarlin_parse_header(stream.data(), stream.size(), &h);
  return StreamWriter()
      .header_v2(h.codec, int(h.width), int(h.height), int(h.bpp))
      .tile(uint16_t(std::max(h.width, h.height)))
      .chunk(std::vector<uint8_t>(payload.begin(), payload.begin() + long(payload.size() / 2)))
      .end_marker()
      .data();
}

struct Outcome {
  int result = -1;
  std::vector<uint8_t> bytes;  // decoded pixels, or an encoded stream
  bool operator==(const Outcome&) const = default;
};

struct Job {
  std::string name;
  // Runs once with the given context; must give the same outcome on every thread.
  std::function<Outcome(quarlin_ctx*)> run;
  // Whether that outcome is a success: a job that failed on one thread too would otherwise
  // match its one-thread outcome without having decoded anything.
  bool succeeds = true;
};

Job decode_job(std::string name, std::vector<uint8_t> stream, bool succeeds = true) {
  return {std::move(name),
          [stream = std::move(stream)](quarlin_ctx* ctx) {
            DecodeOptions options;
            options.ctx = ctx;
            const Decoded d = decode(stream, nullptr, options);
            return Outcome{d.result, d.image.packed()};
          },
          succeeds};
}

Job encode_job(uint32_t codec, const Image& image) {
  return {quarlin_codec_name(codec), [codec, &image](quarlin_ctx* ctx) {
            EncodeOptions options;
            options.ctx = ctx;
            const Encoded e = encode(codec, image, nullptr, options);
            return Outcome{e.result, e.stream};
          }};
}

// Runs every job kThreads x kRounds times at once, each thread with its own context and the jobs
// in an order of its own, and expects each outcome to equal the job's outcome on one thread.
void run_on_threads_at_once(const std::vector<Job>& jobs) {
  std::vector<Outcome> expected;
  for (const Job& job : jobs) {
    ContextPtr ctx(quarlin_new_context(0));
    expected.push_back(job.run(ctx.get()));
    EXPECT_EQ(expected.back().result == QUARLIN_OK, job.succeeds)
        << job.name << " on one thread: " << expected.back().result;
    if (job.succeeds) {
      EXPECT_FALSE(expected.back().bytes.empty()) << job.name;
    }
  }
  // mismatches[t][j]: how often job j went differently on thread t.
  std::vector<std::vector<int>> mismatches(kThreads, std::vector<int>(jobs.size(), 0));
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      ContextPtr ctx(quarlin_new_context(0));
      start.arrive_and_wait();
      for (int round = 0; round < kRounds; ++round)
        for (size_t k = 0; k < jobs.size(); ++k) {
          const size_t j = (k + size_t(t) + size_t(round)) % jobs.size();
          if (!ctx || !(jobs[j].run(ctx.get()) == expected[j])) ++mismatches[size_t(t)][j];
        }
    });
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t)
    for (size_t j = 0; j < jobs.size(); ++j)
      EXPECT_EQ(mismatches[size_t(t)][j], 0) << jobs[j].name << " on thread " << t;
}

TEST(CodecThreads, JpegOskelJpegAndLzoStreamsDecodeOnFourThreadsAtOnce) {
  const Image screen = make_image(Content::screen, 160, 96, 32, 11);
  const Image medical = make_image(Content::medical, 128, 80, 32, 12);
  const std::vector<uint8_t> jpeg = encoded(0x2000, screen);
  const std::vector<uint8_t> lzo = encoded(0x20000 | QUARLIN_ENTROPY_LZO, screen);
  const std::vector<uint8_t> raw_lzo = encoded(QUARLIN_ENTROPY_LZO, medical);
  // The lossless streams come back exactly; the lossy ones are held to their one-thread decode.
  ASSERT_EQ(decode(lzo).image.packed(), screen.packed());
  ASSERT_EQ(decode(raw_lzo).image.packed(), medical.packed());
  const std::vector<Job> jobs = {
      decode_job("JPEG quality 60", jpeg),
      decode_job("JPEG (greyscale) quality 30", encoded(0x10000, medical)),
      decode_job("JPEG quality 30 + lzo", encoded(0x8000 | QUARLIN_ENTROPY_LZO, medical)),
      decode_job("Oskel JPEG, every layout",
                 oskel_stream(0x100000, screen, {0x0A, 0x1A, 0x2A, 0x3A, 0x25})),
      decode_job("Oskel JPEG, other flags", oskel_stream(0x80000, medical, {0x3C, 0x11, 0x2F})),
      decode_job("Packbits2 + lzo", lzo),
      decode_job("Raw + lzo", raw_lzo),
      decode_job("JPEG cut short", cut(jpeg), false),
      decode_job("Packbits2 + lzo cut short", cut(lzo), false),
  };
  run_on_threads_at_once(jobs);
}

TEST(CodecThreads, JpegAndLzoStreamsEncodeOnFourThreadsAtOnce) {
  const Image screen = make_image(Content::screen, 160, 96, 32, 13);
  const Image medical = make_image(Content::medical, 128, 80, 32, 14);
  run_on_threads_at_once({
      encode_job(0x2000, screen),
      encode_job(0x10000, medical),
      encode_job(0x20000 | QUARLIN_ENTROPY_LZO, screen),
      encode_job(QUARLIN_ENTROPY_LZO, medical),
      encode_job(0x2 | QUARLIN_ENTROPY_LZO, screen),
  });
}

}  // namespace
