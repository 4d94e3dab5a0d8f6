#include "display/png_rows.h"

#include <algorithm>
#include <cstring>

namespace {

// One compressed chunk of image data; large enough to keep the chunk headers negligible.
constexpr size_t kChunkBytes = 256 * 1024;

// PNG's row filters: none, and each byte less the byte one pixel to the left.
constexpr uint8_t kNoFilter = 0;
constexpr uint8_t kSubFilter = 1;

void PutBigEndian(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// Writes the row less the byte `distance` to the left of each byte; returns how many bytes of
// the result are zero, that is, repeat the pixel before. Eight bytes are taken at a time with
// each byte subtracted on its own (no borrow crosses into the next): this pass runs over every
// byte of a snapshot, so it must cost little beside the compression.
size_t SubFilter(const uint8_t* row, size_t size, size_t distance, uint8_t* out) {
  constexpr uint64_t kHigh = 0x8080808080808080ull, kLow = ~kHigh;
  const size_t lead = std::min(distance, size);
  std::memcpy(out, row, lead);
  size_t zeros = 0, i = lead;
  for (; i + 8 <= size; i += 8) {
    uint64_t a, b;
    std::memcpy(&a, row + i, 8);
    std::memcpy(&b, row + i - distance, 8);
    const uint64_t difference = ((a | kHigh) - (b & kLow)) ^ ((a ^ ~b) & kHigh);
    std::memcpy(out + i, &difference, 8);
    // A byte is zero when neither its top bit nor the carry of its low seven bits is set; the
    // multiplication adds up the eight flags in the top byte (a popcount instruction cannot be
    // assumed of every processor the program runs on).
    const uint64_t zeroFlags = (~(((difference & kLow) + kLow) | difference) & kHigh) >> 7;
    zeros += static_cast<size_t>((zeroFlags * 0x0101010101010101ull) >> 56);
  }
  for (; i < size; ++i) {
    out[i] = static_cast<uint8_t>(row[i] - row[i - distance]);
    zeros += out[i] == 0;
  }
  return zeros;
}

}  // namespace

PngRowWriter::PngRowWriter(const std::string& path, int width, int height, Compression compression,
                           Layout layout)
    : path_(path), compression_(compression), rowsLeft_(height), out_(kChunkBytes) {
  if (width <= 0 || height <= 0) return;
  const bool rgb = layout == Layout::Rgb;
  rowBytes_ = rgb ? static_cast<size_t>(width) * 3 : (static_cast<size_t>(width) + 7) / 8;
  pixelBytes_ = rgb ? 3 : 1;
  if (compression != Compression::Thorough) filtered_.resize(rowBytes_ + 1);
  file_ = std::fopen(path.c_str(), "wb");
  if (!file_) return;
  const bool thorough = compression == Compression::Thorough;
  if (deflateInit2(&zlib_, thorough ? Z_DEFAULT_COMPRESSION : Z_BEST_SPEED, Z_DEFLATED, 15, 8,
                   thorough ? Z_DEFAULT_STRATEGY : Z_RLE) != Z_OK)
    return;
  zlibOpen_ = true;
  static const uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  uint8_t header[13] = {};
  PutBigEndian(header, static_cast<uint32_t>(width));
  PutBigEndian(header + 4, static_cast<uint32_t>(height));
  header[8] = rgb ? 8 : 1;  // bits per channel
  header[9] = rgb ? 2 : 0;  // colour type: RGB or grey
  ok_ = std::fwrite(kSignature, sizeof kSignature, 1, file_) == 1 &&
        Chunk("IHDR", header, sizeof header);
  zlib_.next_out = out_.data();
  zlib_.avail_out = static_cast<uInt>(out_.size());
}

PngRowWriter::~PngRowWriter() {
  if (zlibOpen_) deflateEnd(&zlib_);
  Discard();
}

// Only a file this writer opened is removed; a path naming anything else is left alone.
void PngRowWriter::Discard() {
  if (!file_) return;
  std::fclose(file_);
  file_ = nullptr;
  std::remove(path_.c_str());
}

bool PngRowWriter::Chunk(const char* type, const uint8_t* data, size_t size) {
  uint8_t head[8];
  PutBigEndian(head, static_cast<uint32_t>(size));
  std::memcpy(head + 4, type, 4);
  uLong crc = crc32(0, head + 4, 4);
  if (size > 0) crc = crc32(crc, data, static_cast<uInt>(size));
  uint8_t tail[4];
  PutBigEndian(tail, static_cast<uint32_t>(crc));
  return std::fwrite(head, sizeof head, 1, file_) == 1 &&
         (size == 0 || std::fwrite(data, size, 1, file_) == 1) &&
         std::fwrite(tail, sizeof tail, 1, file_) == 1;
}

// Writes what zlib produced so far as a chunk of image data and gives it the whole buffer again.
bool PngRowWriter::WriteOutput() {
  const size_t produced = out_.size() - zlib_.avail_out;
  if (produced > 0 && !Chunk("IDAT", out_.data(), produced)) return false;
  zlib_.next_out = out_.data();
  zlib_.avail_out = static_cast<uInt>(out_.size());
  return true;
}

// Compresses the bytes, writing a chunk of image data each time the output buffer fills.
bool PngRowWriter::Deflate(const uint8_t* data, size_t size, int flush) {
  zlib_.next_in = const_cast<Bytef*>(data);
  zlib_.avail_in = static_cast<uInt>(size);
  for (;;) {
    const int result = deflate(&zlib_, flush);
    if (result == Z_STREAM_ERROR) return false;
    const bool full = zlib_.avail_out == 0;
    const bool done = flush == Z_FINISH ? result == Z_STREAM_END : zlib_.avail_in == 0;
    if ((full || (done && flush == Z_FINISH)) && !WriteOutput()) return false;
    if (done && !full) return true;
  }
}

bool PngRowWriter::UseRuns(bool runs) {
  if (runs == runs_) return true;
  // zlib ends the current block before the change and needs room for it; a lack of room is
  // reported as Z_BUF_ERROR and cured by writing out what is there.
  for (int attempt = 0; attempt < 4; ++attempt) {
    const int result = deflateParams(&zlib_, runs ? Z_BEST_SPEED : Z_NO_COMPRESSION,
                                     runs ? Z_RLE : Z_DEFAULT_STRATEGY);
    if (result == Z_OK) {
      runs_ = runs;
      return true;
    }
    if (result != Z_BUF_ERROR || !WriteOutput()) return false;
  }
  return false;
}

bool PngRowWriter::WriteRow(const uint8_t* row) {
  if (!ok_ || rowsLeft_ <= 0) return ok_ = false;
  --rowsLeft_;
  if (compression_ == Compression::Thorough)
    return ok_ = Deflate(&kNoFilter, 1, Z_NO_FLUSH) && Deflate(row, rowBytes_, Z_NO_FLUSH);
  filtered_[0] = kSubFilter;
  const size_t zeros = SubFilter(row, rowBytes_, pixelBytes_, filtered_.data() + 1);
  // Run-length compression is quick on runs and several times slower than storing on
  // anything else, where it gains little: it gets the rows that are at least 7/8 runs.
  const bool runs = compression_ == Compression::Runs || zeros >= rowBytes_ - rowBytes_ / 8;
  return ok_ = UseRuns(runs) && Deflate(filtered_.data(), filtered_.size(), Z_NO_FLUSH);
}

bool PngRowWriter::Finish() {
  ok_ = ok_ && rowsLeft_ == 0 && Deflate(nullptr, 0, Z_FINISH) && Chunk("IEND", nullptr, 0);
  if (!ok_) {
    Discard();
    return false;
  }
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  if (!closed) std::remove(path_.c_str());
  return ok_ = closed;
}
