/*
 * Runs the login server as a child process of a test. The binary is started with `--port 0` plus
 * the test's arguments, its standard output and error go to a file in its own TempDir, and the
 * constructor reads the chosen port from a port file the server writes. `WaitForExit` collects the
 * exit status once, and the destructor sends SIGTERM only to a server not yet waited for.
 * `RunServer` is the variant without a port, for runs that end by themselves. `TestCertificate`
 * makes one self-signed certificate with the openssl command and keeps it for the rest of the
 * process.
 */
#include "server_process.h"

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "e2e/process.h"

namespace login_test {

namespace {

// Generous, for the sanitizer build on a busy machine; a healthy run needs a fraction of it.
constexpr auto kTimeLimit = std::chrono::seconds(60);

}  // namespace

// `mkdtemp` replaces the trailing XXXXXX in place, so the pattern has to be a writable array, not
// a string literal.
TempDir::TempDir() {
  char pattern[] = "/tmp/halvora-login-test-XXXXXX";
  const char* dir = ::mkdtemp(pattern);
  if (!dir) throw std::runtime_error("cannot make a scratch directory");
  path_ = dir;
}

// The `error_code` overload is used so that a failed removal is ignored instead of throwing from a
// destructor.
TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

// Binary mode writes content byte for byte, and an existing file of that name is overwritten.
std::string TempDir::Write(const std::string& name, const std::string& content) const {
  const std::string path = path_ + "/" + name;
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

// Both statics are made on the first call and kept for the rest of the process. `certificate` is
// declared after `dir`, so it is destroyed first, and the directory holding both files goes at
// exit.
const Certificate& TestCertificate() {
  static const TempDir dir;
  static const Certificate certificate = [] {
    Certificate c{dir.Path() + "/cert.pem", dir.Path() + "/key.pem"};
    // `-nodes` leaves the key unencrypted, and the command's output is kept in openssl.out.
    const std::string command =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "
        "/CN=localhost -addext subjectAltName=DNS:localhost -keyout " +
        c.keyFile + " -out " + c.certFile + " >" + dir.Path() + "/openssl.out 2>&1";
    if (std::system(command.c_str()) != 0)
      throw std::runtime_error("openssl could not make the test certificate");
    return c;
  }();
  return certificate;
}

// `--port 0` lets the system pick a free port; the server writes the port it got to the port file.
ServerProcess::ServerProcess(const std::vector<std::string>& args, const Environment& env) {
  const std::string portFile = dir_.Path() + "/port";
  std::vector<std::string> argv = {HALVORA_LOGIN_SERVER_BINARY, "--port", "0", "--port-file",
                                   portFile};
  argv.insert(argv.end(), args.begin(), args.end());
  pid_ = e2e::Spawn(argv, dir_.Path() + "/server.out", env);
  const std::string port =
      e2e::WaitForFile(portFile, pid_, std::chrono::steady_clock::now() + kTimeLimit);
  // An empty port file result leaves `port_` at 0, which each test catches with
  // `ASSERT_GT(server.Port(), 0)`.
  port_ = port.empty() ? 0 : std::atoi(port.c_str());
}

// A server already collected by `WaitForExit` is not signalled again.
ServerProcess::~ServerProcess() {
  if (pid_ > 0 && !ended_) {
    ::kill(pid_, SIGTERM);
    e2e::Wait(pid_, std::chrono::steady_clock::now() + std::chrono::seconds(10));
  }
}

std::string ServerProcess::Log() const { return e2e::Slurp(dir_.Path() + "/server.out"); }

// The status is cached, so a second call returns it without waiting on a process that has already
// been collected.
int ServerProcess::WaitForExit() {
  if (!ended_) {
    status_ = e2e::Wait(pid_, std::chrono::steady_clock::now() + kTimeLimit);
    ended_ = true;
  }
  return status_;
}

// No port arguments are added, because the server is expected to end on its own, such as when it
// refuses its command line.
RunOutcome RunServer(const std::vector<std::string>& args, const Environment& env) {
  TempDir dir;
  std::vector<std::string> argv = {HALVORA_LOGIN_SERVER_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  const pid_t pid = e2e::Spawn(argv, dir.Path() + "/server.out", env);
  RunOutcome outcome;
  outcome.status = e2e::Wait(pid, std::chrono::steady_clock::now() + kTimeLimit);
  outcome.output = e2e::Slurp(dir.Path() + "/server.out");
  return outcome;
}

}  // namespace login_test
