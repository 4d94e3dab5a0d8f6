#pragma once

#include <optional>
#include <string>

#include "core/options.h"

// Reads the "options" section of an options file (private-profile form: "[section]" lines,
// "key=value" lines, decimal values) into the options. Keys that are missing, or whose value
// is not a decimal number, keep the current values. A file that cannot be read, is larger
// than 1 MB, is no text (control characters other than tab and line ends) or holds a number
// outside its key's range is refused whole: the options are then unchanged and the answer
// says why, for "Invalid config file ...: <why>". The ranges: preferred_encoding 0 to 10,
// localcursor 0 to 2, compresslevel and quality 0 to 9, scale_num and scale_den 1 to
// 2147483647 (the factors the command line takes), emulate3timeout and emulate3fuzz 0 to
// 2147483647; flags take any number (non-zero is on).
std::optional<std::string> LoadOptionsFile(const std::string& path, QRDOptions& options);

// The same for the file's text already read.
std::optional<std::string> ReadOptionsText(const std::string& text, QRDOptions& options);
