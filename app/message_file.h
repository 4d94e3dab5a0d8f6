#pragma once

#include <string>

// A message file: XML with root "halvora-msg" naming the server, the user and a destination
// application, and carrying a body that goes to the render session as an application message.
struct MessageFile {
  bool valid = false;
  std::string error;  // the text shown when the file is not valid
  // Filled by the reader; see message_file.cpp for every field.
  std::string serverHost;
  std::string userName;
  std::string application;
  std::string body;
};

// Reads and validates a message file. Never throws; an invalid file has valid = false and
// the error text.
MessageFile ReadMessageFile(const std::string& path);
