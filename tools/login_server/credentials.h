// The secrets the server knows: the PLAIN users' passwords and the RFB password it hands out.
// They come from files or the environment, never from the command line, and never reach the
// log.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace login_server {

class UserTable {
 public:
  // False when the name is already present.
  bool Add(const std::string& name, const std::string& password);
  bool Check(const std::string& name, const std::string& password) const;
  size_t Size() const { return users_.size(); }

 private:
  std::vector<std::pair<std::string, std::string>> users_;
};

// Adds the users of a file of "name:password" lines (the password is everything after the
// first colon; blank lines and lines starting with # are skipped). The error names the file
// and the line number, never the line.
bool LoadUsersFile(const std::string& path, UserTable* users, std::string* error);

// The RFB password of the final reply: the first line of the file when one is named, else the
// environment's HALVORA_RENDER_PASSWORD, else "-". It must be one blank-free token.
bool LoadRfbPassword(const std::string& path, std::string* password, std::string* error);

}  // namespace login_server
