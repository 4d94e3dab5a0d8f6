// Child processes for the end-to-end tests and benchmarks: started with their output in a
// file, waited for with a deadline, killed when they outlive it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace e2e {

inline std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The numbers of a key=value statistics file that a server wrote; missing keys read as 0.
inline std::map<std::string, double> ReadStats(const std::string& path) {
  std::map<std::string, double> stats;
  std::istringstream lines(Slurp(path));
  for (std::string line; std::getline(lines, line);)
    if (const size_t eq = line.find('='); eq != std::string::npos)
      stats[line.substr(0, eq)] = std::atof(line.substr(eq + 1).c_str());
  return stats;
}

// Runs argv[0] with standard output and error in the file output, standard input empty. The
// child is ended with the process that started it, also when that one is killed before it
// could stop its servers (a benchmark whose output pipe closed, a test run cut short).
inline pid_t Spawn(const std::vector<std::string>& argv, const std::string& output,
                   const std::vector<std::pair<std::string, std::string>>& env = {}) {
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() != parent) ::_exit(127);
  const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd >= 0) {
    ::dup2(fd, STDOUT_FILENO);
    ::dup2(fd, STDERR_FILENO);
  }
  const int null = ::open("/dev/null", O_RDONLY);
  if (null >= 0) ::dup2(null, STDIN_FILENO);
  for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ::execv(args[0], args.data());
  ::_exit(127);
}

// The exit status (128 + signal for a killed process), or -1 after killing a process that
// outlived the deadline.
inline int Wait(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Waits for a file that another process writes whole (the server's port file); empty when
// the process ended first or the deadline passed.
inline std::string WaitForFile(const std::string& path, pid_t writer,
                               std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    std::string text = Slurp(path);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    if (!text.empty()) return text;
    int status;
    if (::waitpid(writer, &status, WNOHANG) == writer ||
        std::chrono::steady_clock::now() > deadline)
      return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace e2e
