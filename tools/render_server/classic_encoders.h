// The classic RFB encodings the server writes: one table row per encoding, each writing whole
// rectangles (header included) for an area of the screen into the update being built.
#pragma once

#include <cstdint>
#include <string>

#include "client_image.h"
#include "deflate_stream.h"
#include "update_writer.h"

namespace render_server {

constexpr int32_t kEncodingRaw = 0;
constexpr int32_t kEncodingCopyRect = 1;
constexpr int32_t kEncodingRre = 2;
constexpr int32_t kEncodingCoRre = 4;
constexpr int32_t kEncodingHextile = 5;
constexpr int32_t kEncodingZlib = 6;
constexpr int32_t kEncodingTight = 7;
constexpr int32_t kEncodingZlibHex = 8;
constexpr int32_t kEncodingCodec = 9;
constexpr int32_t kEncodingLastRect = -224;
constexpr int32_t kEncodingNewFbSize = -223;

// What the classic encoders keep for the session: the client's zlib streams' counterparts and
// the levels the client asked for.
struct ClassicState {
  int compressLevel = 6;  // from the client's compress-level pseudo-encoding
  int jpegQuality = -1;   // Tight JPEG only when the client sent a quality level
  DeflateStream zlib;
  DeflateStream zlibHexRaw, zlibHexBody;
  DeflateStream tight[4];
  bool tightStarted[4] = {};
};

using EncodeFn = void (*)(ClassicState& state, const ClientImage& image, const Rect& area,
                          UpdateWriter& out);

struct EncodingRow {
  int32_t number;
  const char* name;
  EncodeFn encode;  // nullptr for encodings that are not area encoders (CopyRect, codec)
};

const EncodingRow* FindEncoding(int32_t number);
const EncodingRow* FindEncodingByName(const std::string& name);
const char* EncodingName(int32_t number);

// Raw is what every client takes; the others fall back to it for areas they would only grow.
void EncodeRaw(ClassicState& state, const ClientImage& image, const Rect& area, UpdateWriter& out);
void EncodeRre(ClassicState& state, const ClientImage& image, const Rect& area, UpdateWriter& out);
void EncodeCoRre(ClassicState& state, const ClientImage& image, const Rect& area,
                 UpdateWriter& out);
void EncodeHextile(ClassicState& state, const ClientImage& image, const Rect& area,
                   UpdateWriter& out);
void EncodeZlibHex(ClassicState& state, const ClientImage& image, const Rect& area,
                   UpdateWriter& out);
void EncodeZlib(ClassicState& state, const ClientImage& image, const Rect& area, UpdateWriter& out);
void EncodeTight(ClassicState& state, const ClientImage& image, const Rect& area,
                 UpdateWriter& out);

// Packed pixel bytes of an area, as Raw sends them.
uint64_t RawBytes(const ClientImage& image, const Rect& area);

}  // namespace render_server
