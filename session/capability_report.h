#pragma once

#include <array>
#include <cstdint>

// The codec benchmark and the capability report (client message 253) that tells a 3.42
// server how fast this client decodes, how large its image cache is and which codecs it has,
// so that the server can choose codecs per image.

struct CodecBenchmarkResult {
  // Measured speed over the reference speed of "Colorcell" at 512 x 512, 32 bits per pixel;
  // 1.0 is the reference machine. 0 when the time could not be measured.
  double encodeFactor = 0;
  double decodeFactor = 0;
};

// 20 encodes and 20 decodes of a 512 x 512 grey noise image with codec 1 ("Colorcell"), in a
// codec context of its own.
CodecBenchmarkResult RunCodecBenchmark();

// The figures of RunCodecBenchmark as measured once for this program version on this
// processor model and kept in the registry store; measured (and kept) again when either
// changed, when nothing usable is kept, or when measureAgain asks for it. Every connection to a
// private-level server reports them, and measuring each time would delay its first picture.
CodecBenchmarkResult KeptCodecBenchmark(bool measureAgain,
                                        CodecBenchmarkResult (*measure)() = RunCodecBenchmark);

// The 12 bytes of the report: type 253, the value 3, the cache budget in MiB, the codec mask
// and the decode factor times 1000, truncated (and held within 0 to 2^32 - 1).
std::array<uint8_t, 12> EncodeCapabilityReport(int cacheMiB, uint32_t codecMask,
                                               double decodeFactor);
