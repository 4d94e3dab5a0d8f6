/*
 * Computes the flash's band rectangles, its text colour and the text of a received message.
 */
#include "app/flash_layout.h"

#include <algorithm>
#include <cstring>

FlashLayout ComputeFlashLayout(int width, int height) {
  FlashLayout l;
  // A 1080-high screen gives band 108; a 600-high one still gets 80.
  l.band = std::max(height / 10, 80);
  l.side = width / 10;
  l.top = {0, 0, width, l.band};
  l.bottom = {0, height - l.band, width, l.band};
  // Clamped at zero so the side bands never get a negative height.
  const int between = std::max(height - 2 * l.band, 0);
  l.left = {0, l.band, l.side, between};
  l.right = {width - l.side, l.band, l.side, between};
  return l;
}

// For 'A' (65): 68 AND 31 is 4, giving 4 * 255 / 31 = 32.
int FlashColourComponent(unsigned char c) { return ((c + 3) & 31) * 255 / 31; }

FlashColour FlashTextColour(const std::string& text) {
  const auto at = [&text](size_t i) {
    return i < text.size() ? static_cast<unsigned char>(text[i]) : 0;
  };
  return {FlashColourComponent(at(0)), FlashColourComponent(at(1)), FlashColourComponent(at(2))};
}

std::string FlashTextOf(const char* data, size_t length) {
  const void* nul = std::memchr(data, 0, length);
  return std::string(data, nul ? static_cast<const char*>(nul) - data : length);
}
