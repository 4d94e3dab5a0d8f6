/*
 * Measures codec speed, keeps the result in the registry keyed by program version and processor,
 * and sends it in the capability report. RunCodecBenchmark encodes a noise image kRuns times into
 * a memory destination, then decodes the produced bytes kRuns times from a memory source in the
 * same context, timing each phase. KeptCodecBenchmark returns stored factors or runs the measure
 * function and stores its result.
 */
#include "session/capability_report.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quarlin.h"

#include "core/log.h"
#include "platform/registry.h"
#include "platform/system_info.h"
#include "session/client_connection.h"
#include "session/client_messages.h"
#include "session/wire.h"

namespace {

constexpr int kSide = 512;
constexpr int kBitsPerPixel = 32;
constexpr int kBytesPerRow = kSide * 4;
constexpr int kPixels = kSide * kSide;
constexpr int kRuns = 20;
constexpr uint32_t kColorcell = 1;
constexpr size_t kOutputBytes = 4u * 524288;
constexpr uint8_t kReportValue = 3;

// Pixels per second over kRuns passes, truncated; 0 when no time was measured, because a
// platform without a usable counter reports the same reading before and after.
double Factor(double elapsedMs, double reference) {
  // The negated test also sends a NaN or negative elapsed time to 0.
  if (!(elapsedMs > 0)) return 0.0;
  // Example: 2000 ms for 20 runs is 100 ms per pass, so 262144 pixels give 2621440 pixels per
  // second before division by the reference.
  const double rate = std::trunc(double(kPixels) * 1000.0 / (elapsedMs / kRuns));
  return rate / reference;
}

constexpr const char* kKeptBenchmarkKey = "Software\\Halvora\\CodecBenchmark";

struct ContextDeleter {
  void operator()(quarlin_ctx* ctx) const { quarlin_free_context(ctx); }
};

}  // namespace

CodecBenchmarkResult RunCodecBenchmark() {
  std::vector<uint8_t> output(kOutputBytes, 0);
  std::vector<uint8_t> pixels(static_cast<size_t>(kPixels) * 4);
  std::unique_ptr<quarlin_ctx, ContextDeleter> ctx(quarlin_new_context(0));
  quarlin_destination* sink = quarlin_memory_destination_new(output.data(), output.size());
  CodecBenchmarkResult result;
  // On this failure both factors stay 0 and the context is freed by its deleter.
  if (!ctx || !sink) {
    quarlin_memory_destination_free(sink);
    return result;
  }

  // Grey noise: the same random level in red, green and blue of each little-endian pixel.
  for (size_t i = 0; i < pixels.size(); i += 4) {
    const auto v = static_cast<uint8_t>(std::rand() % 256);
    pixels[i] = pixels[i + 1] = pixels[i + 2] = v;
    pixels[i + 3] = 0;
  }

  ctx->destination = sink;
  double start = platform::NowMs();
  for (int run = 0; run < kRuns; ++run)
    quarlin_encode_simple(ctx.get(), kColorcell, pixels.data(), kSide, kSide, kBytesPerRow,
                          kBitsPerPixel);
  result.encodeFactor = Factor(platform::NowMs() - start, QUARLIN_BENCH_ENCODE_REFERENCE);
  // total_out is the count of encoded bytes; a negative count is treated as nothing to decode.
  const size_t encoded = static_cast<size_t>(std::max(sink->total_out, 0));
  // The destination is detached from the context before it is freed, so the context keeps no
  // pointer to it.
  ctx->destination = nullptr;
  quarlin_memory_destination_free(sink);

  quarlin_source* source = quarlin_memory_source_new(output.data(), encoded);
  if (!source) return result;
  ctx->source = source;
  start = platform::NowMs();
  for (int run = 0; run < kRuns; ++run) {
    int width = 0, height = 0, bpp = 0;
    // Decoding writes into pixels, overwriting the noise; the dimensions it reports are not used.
    quarlin_decode(ctx.get(), nullptr, 0, 0, 0, pixels.data(), pixels.size(), &width, &height,
                   &bpp);
  }
  result.decodeFactor = Factor(platform::NowMs() - start, QUARLIN_BENCH_DECODE_REFERENCE);
  ctx->source = nullptr;
  quarlin_memory_source_free(source);
  return result;
}

namespace {

// What the figures were measured with: a new version may decode faster, another processor
// certainly does. Neither changes while the program runs, so the processor is looked up once.
const std::string& BenchmarkIdentity() {
  static const std::string identity =
      std::string(HALVORA_VERSION) + "|" + platform::ProcessorModel();
  return identity;
}

std::optional<double> ReadFactor(const char* name) {
  const auto text = platform::Registry::ReadString(kKeptBenchmarkKey, name);
  if (!text) return std::nullopt;
  double value = 0;
  // The text must parse completely as a finite positive number; otherwise the stored figure counts
  // as absent and a new measurement follows.
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (error != std::errc() || end != text->data() + text->size() || !std::isfinite(value) ||
      value <= 0)
    return std::nullopt;
  return value;
}

void WriteFactor(const char* name, double value) {
  char text[32];
  // Without a precision, to_chars gives the shortest text that reads back to the same double, so
  // ReadFactor restores the value exactly.
  const auto [end, error] = std::to_chars(text, text + sizeof text, value);
  if (error == std::errc())
    platform::Registry::WriteString(kKeptBenchmarkKey, name, std::string(text, end));
}

}  // namespace

CodecBenchmarkResult KeptCodecBenchmark(bool measureAgain, CodecBenchmarkResult (*measure)()) {
  const std::string& identity = BenchmarkIdentity();
  // Stored figures are used only when MeasuredWith matches this version and processor and both
  // factors read back.
  if (!measureAgain &&
      platform::Registry::ReadString(kKeptBenchmarkKey, "MeasuredWith") == identity) {
    const auto encode = ReadFactor("EncodeFactor");
    const auto decode = ReadFactor("DecodeFactor");
    if (encode && decode) return {*encode, *decode};
  }
  const CodecBenchmarkResult measured = measure();
  // A run that could not time itself is not worth keeping: the next start measures again.
  if (measured.encodeFactor > 0 && measured.decodeFactor > 0) {
    WriteFactor("EncodeFactor", measured.encodeFactor);
    WriteFactor("DecodeFactor", measured.decodeFactor);
    // The identity is written after both factors, so it is recorded only once they have been
    // written.
    platform::Registry::WriteString(kKeptBenchmarkKey, "MeasuredWith", identity);
  }
  return measured;
}

std::array<uint8_t, 12> EncodeCapabilityReport(int cacheMiB, uint32_t codecMask,
                                               double decodeFactor) {
  std::array<uint8_t, 12> report{client_message::kCapabilityReport, kReportValue};
  // Example: a cache of 70000 MiB is sent as 65535, a negative one as 0.
  wire::PutU16(&report[2], static_cast<uint16_t>(std::clamp(cacheMiB, 0, 0xFFFF)));
  wire::PutU32(&report[4], codecMask);
  const double scaled = std::trunc(decodeFactor * 1000.0);
  // Example: a factor of 1.2345 becomes 1234; zero, negative or NaN factors give 0, and anything
  // at or above 2^32 - 1 saturates.
  const uint32_t speed = !(scaled > 0)            ? 0
                         : scaled >= 4294967295.0 ? 0xFFFFFFFFu
                                                  : static_cast<uint32_t>(scaled);
  wire::PutU32(&report[8], speed);
  return report;
}

void ClientConnection::SendCapabilityReport(double decodeFactor) {
  const auto report =
      EncodeCapabilityReport(imageCacheMiB_, quarlin_supported_codecs(), decodeFactor);
  WriteExact(report.data(), static_cast<int>(report.size()));
}

void ClientConnection::ReportCodecCapabilities() {
  // With measureCodecSpeed set the benchmark runs again even when figures are kept.
  const CodecBenchmarkResult factors = KeptCodecBenchmark(options_.measureCodecSpeed);
  viewerLog.WriteLine(0, "scale factors: %.02f %.02f\n", factors.encodeFactor,
                      factors.decodeFactor);
  SendCapabilityReport(factors.decodeFactor);
}
