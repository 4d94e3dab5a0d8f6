/*
 * Runs a Kerberos KDC of its own on loopback for the login tests. The constructor picks two
 * loopback ports: a live one, and a dead one where nothing listens, for the unreachable realm. It
 * writes krb5.conf and kdc.conf with both ports, points the KRB5 environment variables at them
 * through `environment_` (which restores the old values when destroyed), creates the database and
 * the HOST service key, and starts krb5kdc. `Launch` forks the KDC and waits until its log says it
 * is serving and its port accepts connections. A port taken in between makes `Start` move to a new
 * port and write the configuration again.
 */
#include "test_kdc.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "e2e/process.h"

namespace login_test {

namespace {

// The limit for each wait on a KDC tool or on krb5kdc's start.
constexpr auto kTimeLimit = std::chrono::seconds(60);
// The number of ports tried before `Start` gives up.
constexpr int kStartAttempts = 5;

// Returns the first executable of that name, or an empty string when there is none.
std::string FindProgram(const std::string& name) {
  std::string dirs = std::getenv("PATH") ? std::getenv("PATH") : "";
  // The KDC's programs are in the administrator's folders, often not on a user's PATH.
  dirs += ":/usr/sbin:/usr/local/sbin:/sbin";
  // `start <= size` lets the last entry be read too. Empty entries are skipped by `end > start`;
  // for example, "/a::/b" tries /a and /b only.
  for (size_t start = 0; start <= dirs.size();) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string path = dirs.substr(start, end - start) + "/" + name;
    if (end > start && ::access(path.c_str(), X_OK) == 0) return path;
    start = end + 1;
  }
  return {};
}

// Binds a socket of the type to the loopback port (0: any); the port bound, or 0.
int BindLoopback(int type, int port) {
  // Binding with port 0 lets the system choose, and `getsockname` reads the port back. The socket
  // is closed at once, so the port is only checked, never held.
  const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int bound = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    bound = ntohs(address.sin_port);
  ::close(fd);
  return bound;
}

// A port free for both TCP and UDP a moment ago (only a moment: another program may take it
// before the KDC binds it, which Start() answers by moving to another one).
int FreePort(int except = 0) {
  // The port has to differ from `except` and be free for UDP under the same number, since the KDC
  // listens on both. After 20 tries the constructor fails.
  for (int attempt = 0; attempt < 20; ++attempt) {
    const int port = BindLoopback(SOCK_STREAM, 0);
    if (port > 0 && port != except && BindLoopback(SOCK_DGRAM, port) == port) return port;
  }
  throw std::runtime_error("no free loopback port for the KDC");
}

// True when something accepts a TCP connection on the loopback port.
bool Accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

std::string LowerCaseHostName() {
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  std::string name = host;
  // Lowercased for the [domain_realm] entry written into krb5.conf.
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

}  // namespace

// Space-separated names of the tools that cannot be found; empty when all five are found.
std::string TestKdc::MissingPrograms() {
  std::string missing;
  for (const char* program : {"krb5kdc", "kdb5_util", "kadmin.local", "kinit", "klist"})
    if (FindProgram(program).empty()) missing += std::string(missing.empty() ? "" : " ") + program;
  return missing;
}

TestKdc::TestKdc() {
  // Nothing listens there: connections are refused at once.
  deadPort_ = FreePort();
  port_ = FreePort(deadPort_);
  WriteConfiguration();
  const std::string dir = Dir();
  dir_.Write("kadm5.acl", "");
  // The variables are set before the KDC tools run, so kdb5_util, kadmin.local and krb5kdc all
  // read this directory's configuration.
  environment_.Set("KRB5_CONFIG", dir + "/krb5.conf");
  environment_.Set("KRB5_KDC_PROFILE", dir + "/kdc.conf");
  environment_.Set("KRB5CCNAME", DefaultCache());
  environment_.Set("KRB5_KTNAME", "FILE:" + dir + "/default.keytab");
  environment_.Set("KRB5_CLIENT_KTNAME", "FILE:" + dir + "/client.keytab");
  environment_.Set("KRB5RCACHEDIR", dir);

  // -s stores the master key in the stash file, so krb5kdc later starts without asking for it.
  Run({FindProgram("kdb5_util"), "create", "-s", "-r", kRealm, "-P", "master-key-of-the-test"},
      "kdb5_util create");
  // The HOST service gets a random key, which is then written to the service keytab.
  Admin("addprinc -randkey HOST/" + std::string(kServerName));
  Admin("ktadd -k " + ServiceKeytab() + " HOST/" + kServerName);
  Start();
}

// Both files name the KDC's port, so they are written again whenever it moves.
void TestKdc::WriteConfiguration() const {
  const std::string dir = Dir();
  const std::string realm = kRealm;
  const auto filled = [&](std::string text) {
    const std::pair<std::string, std::string> fields[] = {{"@REALM@", realm},
                                                          {"@UNREACHABLE@", kUnreachableRealm},
                                                          {"@PORT@", std::to_string(port_)},
                                                          {"@DEADPORT@", std::to_string(deadPort_)},
                                                          {"@HOST@", LowerCaseHostName()},
                                                          {"@SERVER@", kServerName},
                                                          {"@DIR@", dir}};
    for (const auto& [field, value] : fields)
      for (size_t at; (at = text.find(field)) != std::string::npos;)
        text.replace(at, field.size(), value);
    return text;
  };
  // `udp_preference_limit = 1` makes Kerberos clients send their requests over TCP. DNS lookups
  // and reverse lookups are off so that only this file decides realms and KDCs.
  dir_.Write("krb5.conf", filled(R"([libdefaults]
  default_realm = @REALM@
  dns_lookup_realm = false
  dns_lookup_kdc = false
  dns_canonicalize_hostname = false
  rdns = false
  udp_preference_limit = 1
[realms]
  @REALM@ = {
    kdc = 127.0.0.1:@PORT@
  }
  @UNREACHABLE@ = {
    kdc = 127.0.0.1:@DEADPORT@
  }
[domain_realm]
  @HOST@ = @REALM@
  @SERVER@ = @REALM@
)"));
  dir_.Write("kdc.conf", filled(R"([kdcdefaults]
  kdc_listen = 127.0.0.1:@PORT@
  kdc_tcp_listen = 127.0.0.1:@PORT@
[realms]
  @REALM@ = {
    database_name = @DIR@/principal
    key_stash_file = @DIR@/stash
    acl_file = @DIR@/kadm5.acl
    max_life = 1d
    default_principal_flags = +preauth
  }
[logging]
  kdc = FILE:@DIR@/kdc.log
  admin_server = FILE:@DIR@/kadmin.log
  default = FILE:@DIR@/krb5.log
)"));
}

TestKdc::~TestKdc() { Stop(); }

// Restores in reverse order, so a variable set twice gets back the value it had before the first
// `Set`.
TestKdc::EnvironmentOverride::~EnvironmentOverride() {
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->present)
      ::setenv(it->name.c_str(), it->value.c_str(), 1);
    else
      ::unsetenv(it->name.c_str());
  }
}

void TestKdc::EnvironmentOverride::Set(const char* name, const std::string& value) {
  const char* old = std::getenv(name);
  // Records whether the variable existed at all, so an absent one is removed again rather than
  // left set to an empty string.
  saved_.push_back({name, old != nullptr, old ? old : ""});
  ::setenv(name, value.c_str(), 1);
}

void TestKdc::Run(const std::vector<std::string>& argv, const std::string& what) const {
  // Each run overwrites run.out, and a non-zero status throws with the tool's output attached.
  const std::string output = Dir() + "/run.out";
  const int status =
      e2e::Wait(e2e::Spawn(argv, output), std::chrono::steady_clock::now() + kTimeLimit);
  if (status != 0)
    throw std::runtime_error(what + " failed (" + std::to_string(status) +
                             "): " + e2e::Slurp(output));
}

void TestKdc::Admin(const std::string& query) const {
  Run({FindProgram("kadmin.local"), "-r", kRealm, "-q", query}, "kadmin.local " + query);
}

void TestKdc::AddUser(const std::string& name, const std::string& password,
                      const std::string& extra) const {
  Admin("addprinc -pw " + password + (extra.empty() ? "" : " " + extra) + " " + name);
  // `-norandkey` keeps the key derived from the password, so the keytab matches the password.
  Admin("ktadd -norandkey -k " + UserKeytab(name) + " " + name);
}

// Returns the tool's exit status instead of throwing, for tests that expect a failure.
int TestKdc::RunClient(const std::string& program, const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {FindProgram(program)};
  argv.insert(argv.end(), args.begin(), args.end());
  return e2e::Wait(e2e::Spawn(argv, Dir() + "/client.out"),
                   std::chrono::steady_clock::now() + kTimeLimit);
}

void TestKdc::Start() {
  // Does nothing while a KDC started by this object is still marked as running.
  if (pid_ > 0) return;
  std::string failures;
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    // On a retry the KDC gets a new port, and both files are written again to name it.
    if (attempt > 0) {
      port_ = FreePort(deadPort_);
      WriteConfiguration();
    }
    // `Launch` returns false only for a port already taken; any other failure throws out of
    // `Start`.
    if (Launch(&failures)) return;
  }
  throw std::runtime_error("krb5kdc found no port to listen on: " + failures);
}

// A listener on the port is not proof enough: another program may hold it, and then krb5kdc
// ends at once. The KDC serves once its log says so (it writes that after binding its sockets)
// and it still runs.
bool TestKdc::Launch(std::string* failures) {
  const std::string program = FindProgram("krb5kdc");
  const std::string output = Dir() + "/krb5kdc.out";
  const std::string log = Dir() + "/kdc.log";
  // The log grows over restarts; only what this start adds counts.
  const size_t logStart = e2e::Slurp(log).size();
  const auto report = [&] { return e2e::Slurp(output) + e2e::Slurp(log).substr(logStart); };
  // The KDC's messages in English, whatever the locale: a port taken is read from them. The
  // environment is made before the fork, where the child may not allocate.
  std::vector<std::string> environment = {"LC_ALL=C"};
  for (char** variable = environ; *variable; ++variable)
    if (std::string_view(*variable).rfind("LC_ALL=", 0) != 0) environment.push_back(*variable);
  std::vector<char*> envp;
  for (std::string& variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);
  char* const argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("-n"),
                        const_cast<char*>("-r"), const_cast<char*>(kRealm), nullptr};
  // The parent's pid is taken before the fork. If the test dies before the child sets
  // PR_SET_PDEATHSIG, the child sees a different parent and exits.
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("cannot start krb5kdc");
  if (pid_ == 0) {
    // The KDC ends with the test program, also when that one crashes.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(1);
    const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out >= 0) {
      ::dup2(out, STDOUT_FILENO);
      ::dup2(out, STDERR_FILENO);
    }
    // krb5kdc gets /dev/null as standard input.
    const int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0) ::dup2(null, STDIN_FILENO);
    ::execve(program.c_str(), argv, envp.data());
    ::_exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + kTimeLimit;
  for (;;) {
    int status;
    // WNOHANG polls without blocking. A KDC that has already ended is either a taken port,
    // answered by a retry, or a failure that throws.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      const std::string text = report();
      if (text.find("Address already in use") == std::string::npos)
        throw std::runtime_error("krb5kdc ended: " + text);
      *failures += "port " + std::to_string(port_) + ": " + text;
      return false;
    }
    // Only both signs together count as started: the log line from this start and an accepted
    // connection.
    if (report().find("commencing operation") != std::string::npos && Accepts(port_)) return true;
    // Past the limit, the KDC is killed and collected before the throw, so no process is left
    // behind.
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
      throw std::runtime_error("krb5kdc did not start: " + report());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void TestKdc::Stop() {
  // Sends SIGTERM, waits up to 10 seconds, and marks the KDC stopped, so a later `Start` launches
  // a new one.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  e2e::Wait(pid_, std::chrono::steady_clock::now() + std::chrono::seconds(10));
  pid_ = -1;
}

}  // namespace login_test
