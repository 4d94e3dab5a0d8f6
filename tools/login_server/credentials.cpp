/*
 * Loads the login users and the RFB password from text files or the environment. ReadLines does
 * the shared file reading and limits line length. UserTable keeps name and password pairs in
 * insertion order and looks them up by scanning the list.
 */
#include "credentials.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <fstream>

namespace login_server {

namespace {

// Longer lines are not a password file's.
constexpr size_t kMaxLine = 4096;

// Stops at the first line longer than kMaxLine, counting a trailing CR, and reports it numbered
// from 1. One trailing CR is removed, so CR LF files read like LF files.
bool ReadLines(const std::string& path, std::vector<std::string>* lines, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot read " + path;
    return false;
  }
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() > kMaxLine) {
      *error = path + " line " + std::to_string(lines->size() + 1) + " is too long";
      return false;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines->push_back(line);
  }
  return true;
}

}  // namespace

bool UserTable::Add(const std::string& name, const std::string& password) {
  // A linear scan. Names are compared exactly, with case counting.
  for (const auto& user : users_)
    if (user.first == name) return false;
  users_.emplace_back(name, password);
  return true;
}

bool UserTable::Check(const std::string& name, const std::string& password) const {
  for (const auto& [user, secret] : users_)
    if (user == name)
      return secret.size() == password.size() &&
             CRYPTO_memcmp(secret.data(), password.data(), secret.size()) == 0;
  return false;
}

bool LoadUsersFile(const std::string& path, UserTable* users, std::string* error) {
  std::vector<std::string> lines;
  if (!ReadLines(path, &lines, error)) return false;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.empty() || line[0] == '#') continue;
    const std::string where = path + " line " + std::to_string(i + 1);
    const size_t colon = line.find(':');
    // An empty name is rejected. The password may be empty and may itself contain colons.
    if (colon == 0 || colon == std::string::npos) {
      *error = where + ": not name:password";
      return false;
    }
    // Stops at the first duplicate. Users added from earlier lines stay in the table.
    if (!users->Add(line.substr(0, colon), line.substr(colon + 1))) {
      *error = where + ": the user is named twice";
      return false;
    }
  }
  return true;
}

bool LoadRfbPassword(const std::string& path, std::string* password, std::string* error) {
  if (!path.empty()) {
    std::vector<std::string> lines;
    if (!ReadLines(path, &lines, error)) return false;
    *password = lines.empty() ? std::string() : lines[0];
  } else if (const char* env = std::getenv("HALVORA_RENDER_PASSWORD")) {
    *password = env;
  } else {
    *password = "-";
  }
  // An empty file gives an empty password, which this check rejects. Bytes up to and including
  // space, and DEL, are refused, while bytes above 127 pass.
  bool token = !password->empty() && password->size() <= 1024;
  for (const char c : *password)
    if (static_cast<unsigned char>(c) <= ' ' || c == 127) token = false;
  if (!token) {
    *error = "the RFB password must be one word without blanks or control characters";
    return false;
  }
  return true;
}

}  // namespace login_server
