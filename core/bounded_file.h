#pragma once

#include <cstddef>
#include <string>

// What reading a file of bounded size gave.
enum class BoundedRead { Read, CannotRead, TooLarge };

// Reads the file at path (named in the system's own encoding) into content when it holds at most
// limit bytes. The file is read in pieces: a file of a few hundred bytes takes no buffer of the
// limit's size, and a file whose size the system does not tell (a pipe, a device) is stopped
// one piece past the limit. content is left empty unless the file was read.
BoundedRead ReadBoundedFile(const std::string& path, size_t limit, std::string* content);
