#pragma once

#include <cstdint>
#include <vector>

#include "display/hextile_tile.h"
#include "display/zlib_stream.h"
#include "session/client_connection.h"

// What the zlib-based decoders keep from one rectangle to the next in one session: the
// persistent inflate streams of Zlib, ZlibHex and Tight, and ZlibHex's colours, which carry
// over between rectangles. It lives on the session and ends with it.
struct StreamDecoderState : DecoderState {
  InflateStream zlib;
  InflateStream zlibHexRaw;
  InflateStream zlibHexBody;
  hextile::Colours zlibHexColours;
  InflateStream tight[4];
  // Reused working storage of the Tight decoder.
  std::vector<uint8_t> tightInput;
  std::vector<uint16_t> gradientRow;
};

StreamDecoderState& StreamStateOf(ClientConnection& session);
