#pragma once

#include <cstddef>
#include <string>

// What a flash draws on a screen: four black bands framing it and, when a text came, one line
// of text in the top band whose colour is derived from its first three characters.

struct FlashRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const FlashRect&) const = default;
};

struct FlashLayout {
  int band = 0;  // height of the top and bottom bands
  int side = 0;  // width of the left and right bands
  FlashRect top, bottom, left, right;
};

// band = max(height / 10, 80), side = width / 10; the side bands run between the other two
// (none on a screen too low to have room between them).
FlashLayout ComputeFlashLayout(int width, int height);

struct FlashColour {
  int red = 0, green = 0, blue = 0;
  bool operator==(const FlashColour&) const = default;
};

// ((c + 3) AND 31) * 255 / 31 for one character code.
int FlashColourComponent(unsigned char c);
// Red, green and blue from the text's first, second and third character; a shorter text counts
// its missing characters as 0.
FlashColour FlashTextColour(const std::string& text);

// What a received message says: its bytes up to the first NUL.
std::string FlashTextOf(const char* data, size_t length);
