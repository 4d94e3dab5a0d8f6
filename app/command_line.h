#pragma once

#include <string>
#include <vector>

#include "core/options.h"

// What the command line asked of the program besides options: the quit request that the
// help, register and failed config switches post. The entry ends with the exit code before
// any session starts.
struct CommandLineResult {
  bool quit = false;
  int exitCode = 0;
};

// Splits a command line the way the viewer always has: blanks outside double quotes separate
// arguments; an opening quote restarts the argument after it and the closing quote ends it.
// Unquoted empty arguments (two blanks in a row, a trailing blank) are skipped; a quoted
// empty argument ("") is kept so that a switch can be given an empty value.
std::vector<std::string> SplitCommandLine(const std::string& text);

// Parses the switches into options. Errors are shown in "Argument error" boxes and parsing
// goes on with the next argument. Also keeps the recently used cluster list filled.
CommandLineResult ParseArguments(const std::vector<std::string>& arguments, QRDOptions& options);
CommandLineResult ParseCommandLine(const std::string& text, QRDOptions& options);

// The text of the help box.
std::string UsageText();

// The command line with the values of secret switches replaced, for logs.
std::string RedactCommandLine(const std::string& text);

// Brings a non-positive scale back to 1/1 with a warning, reduces it by the greatest common
// divisor and clears scaling when 1/1 results. Shared by the command line and the
// connection-options dialog.
void NormaliseScale(QRDOptions& options);
