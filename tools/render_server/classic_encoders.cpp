/*
 * Maps RFB encoding numbers and names to encoder functions and implements the Raw and Zlib
 * encoders. Lookups scan the kRows table in order. Each encoder opens a rectangle with
 * UpdateWriter::Begin, fills the bytes it returns, and closes the rectangle with End.
 */
#include "classic_encoders.h"

#include <cctype>
#include <stdexcept>

namespace render_server {

namespace {

// CopyRect and Codec have a number and a name but no encoder here, so callers must check the
// function before calling it.
const EncodingRow kRows[] = {
    {kEncodingRaw, "Raw", EncodeRaw},
    {kEncodingCopyRect, "CopyRect", nullptr},
    {kEncodingRre, "RRE", EncodeRre},
    {kEncodingCoRre, "CoRRE", EncodeCoRre},
    {kEncodingHextile, "Hextile", EncodeHextile},
    {kEncodingZlib, "Zlib", EncodeZlib},
    {kEncodingTight, "Tight", EncodeTight},
    {kEncodingZlibHex, "ZlibHex", EncodeZlibHex},
    {kEncodingCodec, "Codec", nullptr},
};

// Case-insensitive and whole: "raw" matches "Raw", while "Ra" and "Raws" do not, since both
// strings must end together.
bool SameName(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return i == a.size() && !b[i];
}

}  // namespace

const EncodingRow* FindEncoding(int32_t number) {
  for (const EncodingRow& row : kRows)
    if (row.number == number) return &row;
  return nullptr;
}

const EncodingRow* FindEncodingByName(const std::string& name) {
  for (const EncodingRow& row : kRows)
    if (SameName(name, row.name)) return &row;
  return nullptr;
}

const char* EncodingName(int32_t number) {
  const EncodingRow* row = FindEncoding(number);
  return row ? row->name : "unknown";
}

uint64_t RawBytes(const ClientImage& image, const Rect& area) {
  // Widened to 64 bits before multiplying, so a large area times the bytes per pixel cannot
  // overflow.
  return uint64_t(area.Area()) * uint64_t(image.format.BytesPerPixel());
}

void EncodeRaw(ClassicState&, const ClientImage& image, const Rect& area, UpdateWriter& out) {
  Bytes& bytes = out.Begin(area, kEncodingRaw, "Raw");
  image.Pack(area, bytes);
  out.End();
}

void EncodeZlib(ClassicState& state, const ClientImage& image, const Rect& area,
                UpdateWriter& out) {
  Bytes raw;
  image.Pack(area, raw);
  Bytes& bytes = out.Begin(area, kEncodingZlib, "Zlib");
  const size_t lengthAt = bytes.size();
  // Length placeholder, patched once the compressed size is known: 100 compressed bytes make the
  // patch write 100, the size minus the offset minus the 4 placeholder bytes.
  PutU32(bytes, 0);
  // The client's stream follows ours; after a failure there is no way back into step.
  if (!state.zlib.Compress(raw.data(), raw.size(), state.compressLevel, bytes))
    throw std::runtime_error("zlib compression failed");
  SetU32At(bytes, lengthAt, static_cast<uint32_t>(bytes.size() - lengthAt - 4));
  out.End();
}

}  // namespace render_server
