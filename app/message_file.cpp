#include "app/message_file.h"

MessageFile ReadMessageFile(const std::string& path) {
  MessageFile m;
  m.error = "Message files are not read yet: " + path;
  return m;
}
