// A small built-in bitmap font for the scene's annotations, so that the text is sharp and the
// same on every machine.
#pragma once

#include <string>

#include "frame.h"

namespace render_server {

constexpr int kGlyphWidth = 5;
constexpr int kGlyphHeight = 7;

// Draws text with its top-left corner at (x, y), each font pixel scale x scale screen pixels,
// one blank column between letters; clipped to the frame. Letters without a glyph are blank.
void DrawText(Frame& frame, int x, int y, const std::string& text, uint32_t colour, int scale = 1);
int TextWidth(const std::string& text, int scale = 1);

}  // namespace render_server
