#pragma once

#include <string>

// Cuts text to at most maxBytes bytes without splitting a UTF-8 sequence, so that a value
// cut to its field's limit stays valid text.
inline std::string CutToBytes(std::string text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  size_t end = maxBytes;
  // Step back over continuation bytes (10xxxxxx) to the start of the cut character.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}
