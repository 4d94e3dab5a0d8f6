/*
 * Reads a whole file into a string in 16 KiB pieces and gives up as soon as the text grows past
 * the limit.
 */
#include "core/bounded_file.h"

#include <fstream>

BoundedRead ReadBoundedFile(const std::string& path, size_t limit, std::string* content) {
  content->clear();
  std::ifstream in(path, std::ios::binary);
  if (!in) return BoundedRead::CannotRead;
  std::string text;
  char piece[16384];
  // The last partial piece fails the read but still sets gcount, so its bytes are appended too.
  while (in.read(piece, sizeof piece) || in.gcount() > 0) {
    text.append(piece, static_cast<size_t>(in.gcount()));
    if (text.size() > limit) return BoundedRead::TooLarge;
  }
  // A folder opens but cannot be read.
  if (in.bad()) return BoundedRead::CannotRead;
  *content = std::move(text);
  return BoundedRead::Read;
}
