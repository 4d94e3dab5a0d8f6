#include "display/png_rows.h"

#include <cstring>

namespace {

// One compressed chunk of image data; large enough to keep the chunk headers negligible.
constexpr size_t kChunkBytes = 256 * 1024;

void PutBigEndian(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

}  // namespace

PngRowWriter::PngRowWriter(const std::string& path, int width, int height, bool fast, Layout layout)
    : path_(path), rowsLeft_(height), out_(kChunkBytes) {
  if (width <= 0 || height <= 0) return;
  const bool rgb = layout == Layout::Rgb;
  rowBytes_ = rgb ? static_cast<size_t>(width) * 3 : (static_cast<size_t>(width) + 7) / 8;
  file_ = std::fopen(path.c_str(), "wb");
  if (!file_) return;
  if (deflateInit2(&zlib_, fast ? Z_BEST_SPEED : Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15, 8,
                   fast ? Z_RLE : Z_DEFAULT_STRATEGY) != Z_OK)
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

// Compresses the bytes, writing a chunk of image data each time the output buffer fills.
bool PngRowWriter::Deflate(const uint8_t* data, size_t size, int flush) {
  zlib_.next_in = const_cast<Bytef*>(data);
  zlib_.avail_in = static_cast<uInt>(size);
  for (;;) {
    const int result = deflate(&zlib_, flush);
    if (result == Z_STREAM_ERROR) return false;
    const bool full = zlib_.avail_out == 0;
    const bool done = flush == Z_FINISH ? result == Z_STREAM_END : zlib_.avail_in == 0;
    const size_t produced = out_.size() - zlib_.avail_out;
    if (produced > 0 && (full || (done && flush == Z_FINISH))) {
      if (!Chunk("IDAT", out_.data(), produced)) return false;
      zlib_.next_out = out_.data();
      zlib_.avail_out = static_cast<uInt>(out_.size());
    }
    if (done && !full) return true;
  }
}

bool PngRowWriter::WriteRow(const uint8_t* row) {
  if (!ok_ || rowsLeft_ <= 0) return ok_ = false;
  static const uint8_t kNoFilter = 0;
  ok_ = Deflate(&kNoFilter, 1, Z_NO_FLUSH) && Deflate(row, rowBytes_, Z_NO_FLUSH);
  --rowsLeft_;
  return ok_;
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
