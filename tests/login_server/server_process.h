// halvora-login-server as a child process of a test, on a free loopback port, with its own
// scratch directory; and the certificate the tests give it, made with the openssl command.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace login_test {

using Environment = std::vector<std::pair<std::string, std::string>>;

// A directory of its own, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }
  // Writes a file in the directory and returns its path.
  std::string Write(const std::string& name, const std::string& content) const;

 private:
  std::string path_;
};

// A self-signed certificate for CN=localhost and its unencrypted key, made once per test run.
struct Certificate {
  std::string certFile, keyFile;
};
const Certificate& TestCertificate();

class ServerProcess {
 public:
  // Starts the server with --port 0 and a port file added to the arguments, and waits until
  // it listens (Port() stays 0 when it ended first).
  explicit ServerProcess(const std::vector<std::string>& args, const Environment& env = {});
  ~ServerProcess();  // stops the server if it still runs
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  int Port() const { return port_; }
  const TempDir& Dir() const { return dir_; }
  // Everything the server wrote to standard output and standard error so far.
  std::string Log() const;
  // Waits for the server to end by itself: its exit status, or -1 when it had to be killed.
  int WaitForExit();

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
  bool ended_ = false;
  int status_ = -1;
};

// Runs the server to its end (for command lines that it refuses): status and output.
struct RunOutcome {
  int status = -1;
  std::string output;
};
RunOutcome RunServer(const std::vector<std::string>& args, const Environment& env = {});

}  // namespace login_test
