#pragma once

#include <string>

// A message file: XML with root "halvora-msg" naming the server, the user and a destination
// application, and carrying a body that goes to the render session as an application message.
struct MessageFile {
  bool valid = false;
  std::string error;  // the text shown when the file is not valid
  std::string userName;
  std::string password;
  std::string serverHost;
  std::string destinationApp = "vav";
  std::string messageId = "HV_MESSAGE";
  std::string body;  // raw bytes sent as the application message body
};

// Reads and validates a message file. Never throws; an invalid file has valid = false and
// the error text ("Cannot open message file '<name>'" when no readable file has the name). Document
// type definitions are refused and no entity, file or network resource outside the file is ever
// loaded.
MessageFile ReadMessageFile(const std::string& path);

// The reaction to an invalid message file, at start and on a hand-off: its error in an error
// box captioned with the program's name (with a display also on standard output) and in the
// log. The caller goes on without the message.
void ReportInvalidMessage(const MessageFile& message);

// Limits of what is accepted: files larger than this, or nested deeper, do not load.
constexpr long long kMaxMessageFileBytes = 16ll << 20;
constexpr int kMaxMessageFileDepth = 256;
