#pragma once

#include <string>
#include <vector>

#include "core/options.h"
#include "platform/message_box.h"

// Something wrong with the command line, shown in an "Argument error" box of this kind.
struct ArgumentProblem {
  platform::MessageKind kind;
  std::string text;
};

// What the command line asked of the program besides options: the quit request that the
// help, version and register switches (code 0), an unreadable config file (code 1) and an
// unknown switch (code 2) post, and the problems found. The entry ends with the exit code
// before any session starts.
struct CommandLineResult {
  bool quit = false;
  int exitCode = 0;
  // The argument that named the message file, or -1.
  int messageFileIndex = -1;
  // In the order of the arguments; an invalid scale comes last.
  std::vector<ArgumentProblem> problems;
};

// Splits a command line the way the viewer always has: blanks outside double quotes separate
// arguments; an opening quote restarts the argument after it and the closing quote ends it.
// Unquoted empty arguments (two blanks in a row, a trailing blank) are skipped; a quoted
// empty argument ("") is kept so that a switch can be given an empty value.
std::vector<std::string> SplitCommandLine(const std::string& text);

// Reads the switches into options. Errors are collected in the result, not shown, and reading
// goes on with the next argument: the entry reads the command line before it opens the display,
// so that help, version and register work where no display can be opened. Help and version
// print their text at once. An argument that is no switch names the message file (the last one
// wins); one that looks like a switch but names none is an error. Also keeps the recently used
// cluster list filled.
CommandLineResult ReadArguments(const std::vector<std::string>& arguments, QRDOptions& options);

// Shows the problems read, each in an "Argument error" box that with a display also goes to
// standard output.
void ShowArgumentProblems(const CommandLineResult& result);

// Reads the switches and shows the problems at once.
CommandLineResult ParseArguments(const std::vector<std::string>& arguments, QRDOptions& options);
CommandLineResult ParseCommandLine(const std::string& text, QRDOptions& options);

// The usage text that -help prints: every switch with a line about it, lines ending in LF.
std::string UsageText();

// The command line with the values of secret switches replaced, for logs; arguments with
// blanks are quoted.
std::string RedactArguments(const std::vector<std::string>& arguments);
std::string RedactCommandLine(const std::string& text);

// Brings a non-positive scale back to 1/1 with a warning, reduces it by the greatest common
// divisor and clears scaling when 1/1 results. Shared by the command line and the
// connection-options dialog.
void NormaliseScale(QRDOptions& options);

// Puts the host at the front of the recently used cluster list; an empty host is ignored.
void RememberCluster(const std::string& host);
