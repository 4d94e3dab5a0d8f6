// halvora-login-server: a login server for the viewer's tests and its demo. It greets with a
// configurable mechanism list and TLS flag, takes STARTTLS with a certificate and key, checks
// PLAIN or GSSAPI through Cyrus SASL with settings of its own, reads the terminal description
// and answers with a configurable render node, RFB password and flags, or with an error at
// any step. It logs every exchange without secrets and serves one login after another.
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "credentials.h"
#include "listener.h"
#include "log.h"
#include "login_exchange.h"
#include "login_options.h"
#include "protocol.h"
#include "sasl_server.h"
#include "tls_server.h"

using namespace login_server;

namespace {

// A greeting file is test data; anything larger is a mistake.
constexpr std::streamsize kMaxGreetingFile = 1 << 20;

int Fail(const std::string& message) {
  std::fprintf(stderr, "halvora-login-server: %s\n", message.c_str());
  return 1;
}

bool ReadGreetingFile(const std::string& path, std::string* bytes, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot read " + path;
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  *bytes = text.str();
  if (static_cast<std::streamsize>(bytes->size()) > kMaxGreetingFile) {
    *error = path + " is larger than 1 MiB";
    return false;
  }
  return true;
}

std::string HostName() {
  char name[HOST_NAME_MAX + 1] = "";
  if (gethostname(name, sizeof name - 1) != 0 || !name[0]) return "localhost";
  return name;
}

const char* PolicyName(TlsPolicy tls) {
  switch (tls) {
    case TlsPolicy::kRequired:
      return "required";
    case TlsPolicy::kOptional:
      return "optional";
    case TlsPolicy::kDisabled:
      return "disabled";
    case TlsPolicy::kNone:
      break;
  }
  return "not announced";
}

// GSSAPI finds its keytab through the environment of the process. Without one given, an empty
// keytab in memory stands in, so that the host's own keytab never takes part.
bool ChooseKeytab(const std::string& path, std::string* error) {
  if (path.empty()) {
    if (!std::getenv("KRB5_KTNAME")) setenv("KRB5_KTNAME", "MEMORY:halvora-login-server", 1);
    return true;
  }
  char full[PATH_MAX];
  if (!realpath(path.c_str(), full) || access(full, R_OK) != 0) {
    *error = "cannot read the keytab " + path;
    return false;
  }
  setenv("KRB5_KTNAME", (std::string("FILE:") + full).c_str(), 1);
  return true;
}

// Written whole under another name first, so that a reader never sees half a file.
bool WriteWhole(const std::string& path, const std::string& text) {
  const std::string partial = path + ".partial";
  {
    std::ofstream out(partial);
    out << text;
    if (!out) return false;
  }
  return std::rename(partial.c_str(), path.c_str()) == 0;
}

long long UnixMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

int main(int argc, char** argv) {
  LoginOptions options;
  bool help = false;
  std::string error;
  if (!ParseLoginOptions(std::vector<std::string>(argv + 1, argv + argc), &options, &help,
                         &error)) {
    std::fprintf(stderr, "halvora-login-server: %s\n%s", error.c_str(), LoginUsage());
    return 2;
  }
  if (help) {
    std::fputs(LoginUsage(), stdout);
    return 0;
  }
  signal(SIGPIPE, SIG_IGN);

  UserTable users;
  if (!options.usersFile.empty() && !LoadUsersFile(options.usersFile, &users, &error))
    return Fail(error);
  if (!options.user.empty()) {
    const char* password = std::getenv("HALVORA_LOGIN_PASSWORD");
    if (!password) return Fail("--user needs the password in HALVORA_LOGIN_PASSWORD");
    if (!users.Add(options.user, password)) return Fail("--user names a user of --users again");
  }
  if (!options.sasldbFile.empty() && access(options.sasldbFile.c_str(), R_OK) != 0)
    return Fail("cannot read the sasldb " + options.sasldbFile);

  ExchangeSetup setup;
  setup.options = &options;
  setup.serverName = options.serverName.empty() ? HostName() : options.serverName;
  if (!LoadRfbPassword(options.rfbPasswordFile, &setup.rfbPassword, &error)) return Fail(error);
  if (!options.greetingFile.empty()) {
    if (!ReadGreetingFile(options.greetingFile, &setup.greeting, &error)) return Fail(error);
    setup.rawGreeting = true;
  } else {
    setup.greeting = Greeting(setup.serverName, options.mechanisms, options.EffectiveTls());
  }
  TlsContext tls;
  if (!options.certFile.empty()) {
    tls = MakeTlsServerContext(options.certFile, options.keyFile, options.tlsMin, options.tlsMax,
                               &error);
    if (!tls) return Fail(error);
    setup.tls = tls.get();
  }
  if (!ChooseKeytab(options.keytabFile, &error)) return Fail(error);
  SaslSetup sasl;
  sasl.mechanisms = options.mechanisms;
  sasl.sasldbFile = options.sasldbFile;
  sasl.users = &users;
  sasl.verbose = options.verbose;
  if (!InitSaslServer(sasl, &error)) return Fail(error);

  const int listener = Listen(options.address, options.port, 16, &error);
  if (listener < 0)
    return Fail("cannot listen on " + options.address + ":" + std::to_string(options.port) + ": " +
                error);
  const int port = BoundPort(listener);
  LogLine("halvora-login-server: listening on " + options.address + ":" + std::to_string(port) +
          " as " + setup.serverName + ", mechanisms {" + options.mechanisms + "}, TLS " +
          PolicyName(options.EffectiveTls()) + ", " + std::to_string(users.Size()) + " users" +
          (options.sasldbFile.empty() ? "" : ", sasldb " + options.sasldbFile));
  if (!options.portFile.empty() && !WriteWhole(options.portFile, std::to_string(port) + "\n"))
    return Fail("cannot write " + options.portFile);

  int status = 0;
  for (int served = 0; options.logins == 0 || served < options.logins;) {
    const int fd = Accept(listener);
    if (fd < 0) {
      std::perror("halvora-login-server: accept");
      status = 1;
      break;
    }
    ++served;
    // When the client came, on the clock other programs share, so that the time from login to
    // what follows it can be measured across processes.
    if (!options.statsFile.empty())
      WriteWhole(options.statsFile,
                 "accepted_unix_ms=" + std::to_string(UnixMilliseconds()) + "\n");
    LoginExchange(setup, served, fd).Run();
  }
  ::close(listener);
  return status;
}
