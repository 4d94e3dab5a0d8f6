#pragma once

#include "session/rectangle_decoder.h"

// The classic RFB rectangle decoders; each reads its rectangle's data in full and draws it
// clipped to the framebuffer.
void DecodeRaw(ClientConnection& session, const RectangleHeader& rect);
// The copied area takes the fidelity of its source.
RectangleFidelity DecodeCopyRect(ClientConnection& session, const RectangleHeader& rect);
void DecodeRre(ClientConnection& session, const RectangleHeader& rect);
void DecodeCoRre(ClientConnection& session, const RectangleHeader& rect);
void DecodeHextile(ClientConnection& session, const RectangleHeader& rect);
