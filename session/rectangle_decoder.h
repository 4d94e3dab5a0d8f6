#pragma once

#include <cstdint>

class ClientConnection;

// One rectangle of a FramebufferUpdate, in host order.
struct RectangleHeader {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  int32_t encoding = 0;
};

// A decoder reads the rest of its rectangle from the session's transport and draws into the
// session's framebuffer under the bitmap lock. It raises the exception family on failures
// that end the session.
using RectangleDecoder = void (*)(ClientConnection& session, const RectangleHeader& rect);

// The decoders live above the session (they draw for the display); they register here once at
// start-up so that the update loop can dispatch by encoding number.
void RegisterRectangleDecoder(int32_t encoding, RectangleDecoder decoder);
RectangleDecoder FindRectangleDecoder(int32_t encoding);
