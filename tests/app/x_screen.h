// An X server of the test's own (Xvfb) with a screen of a chosen depth, on a display number it
// picks itself; stopped when the object goes.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QStandardPaths>
#include <string>
#include <vector>

namespace programtest {

class XScreen {
 public:
  // Empty display when Xvfb is missing or did not start. More arguments go to Xvfb as they are
  // ("-wr" for a white root window).
  explicit XScreen(int depth, const std::vector<std::string>& more = {}) {
    const std::string binary = QStandardPaths::findExecutable("Xvfb").toStdString();
    if (binary.empty()) return;
    int fds[2];
    if (::pipe(fds) != 0) return;
    std::vector<std::string> args{binary,      "-displayfd", std::to_string(fds[1]),
                                  "-screen",   "0",          "800x600x" + std::to_string(depth),
                                  "-nolisten", "tcp"};
    args.insert(args.end(), more.begin(), more.end());
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    char c;
    while (pid_ > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    ::close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~XScreen() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  XScreen(const XScreen&) = delete;
  XScreen& operator=(const XScreen&) = delete;
  const std::string& Display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace programtest
