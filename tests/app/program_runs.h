// Runs of the real program and the render server for the start-up and launch tests: each test
// gets a private runtime folder (where the launch channel lives), its own settings store and
// data folder, the offscreen platform and no connect pause.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QSettings>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/process.h"

namespace programtest {

using Clock = std::chrono::steady_clock;
using Environment = std::vector<std::pair<std::string, std::string>>;
constexpr auto kTimeLimit = std::chrono::seconds(120);

inline size_t Count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// True when the needles appear in the text in this order, each after the one before.
inline bool InOrder(const std::string& text, const std::vector<std::string>& needles) {
  size_t from = 0;
  for (const std::string& n : needles) {
    const size_t at = text.find(n, from);
    if (at == std::string::npos) return false;
    from = at + n.size();
  }
  return true;
}

// A folder of the test's own, removed afterwards; "run" inside it is private (0700).
class Sandbox {
 public:
  Sandbox() {
    char pattern[] = "/tmp/hvapp-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    dir_ = made ? made : "/tmp";
    std::filesystem::create_directories(Run());
    ::chmod(Run().c_str(), 0700);
  }
  ~Sandbox() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  std::string Run() const { return dir_ + "/run"; }
  std::string Write(const std::string& name, const std::string& content) const {
    std::ofstream(Path(name), std::ios::binary) << content;
    return Path(name);
  }
  // Listening mode takes free ports of the system's choosing, on this machine only (its log
  // names them): the fixed ports may be taken on this machine.
  void ListenOnFreeLoopbackPorts() const {
    QSettings store(QString::fromStdString(Path("config") + "/registry.ini"), QSettings::IniFormat);
    store.setValue("Software/Halvora/flasherport", "0");
    store.setValue("Software/Halvora/daemonport", "0");
    store.setValue("Software/Halvora/listenaddress", "loopback");
    store.sync();
  }
  // The environment of every program run of this test.
  Environment Env(Environment more = {}) const {
    Environment env = {{"XDG_RUNTIME_DIR", Run()},        {"HALVORA_CONFIG_DIR", Path("config")},
                       {"XDG_DATA_HOME", Path("data")},   {"XDG_DATA_DIRS", Path("system-data")},
                       {"HALVORA_CONNECT_PAUSE_MS", "0"}, {"QT_QPA_PLATFORM", "offscreen"}};
    env.insert(env.end(), more.begin(), more.end());
    return env;
  }

 private:
  std::string dir_;
};

// A message file naming the cluster, optionally the user, with a text body.
inline std::string MessageXml(const std::string& cluster, const std::string& user,
                              const std::string& password, const std::string& body) {
  std::string userElement;
  if (!user.empty() || !password.empty())
    userElement = "<user" + (user.empty() ? "" : " name=\"" + user + "\"") +
                  (password.empty() ? "" : " password=\"" + password + "\"") + "/>";
  return "<halvora-msg version=\"1.0\"><header><server hostname=\"" + cluster + "\"/>" +
         userElement + "</header><body type=\"text\">" + body + "</body></halvora-msg>";
}

struct Finished {
  int status = -1;
  std::string out, err;
};

// Runs the program to its end with standard output and standard error kept apart.
inline Finished RunToEnd(const Sandbox& box, const std::vector<std::string>& arguments,
                         const Environment& env, const std::string& name = "run") {
  const std::string out = box.Path(name + ".out"), err = box.Path(name + ".err");
  std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>\"$HALVORA_TEST_ERR\"",
                                   HALVORA_VIEWER_BINARY};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  Environment all = env;
  all.push_back({"HALVORA_TEST_ERR", err});
  const pid_t pid = e2e::Spawn(argv, out, all);
  Finished f;
  f.status = e2e::Wait(pid, Clock::now() + kTimeLimit);
  f.out = e2e::Slurp(out);
  f.err = e2e::Slurp(err);
  return f;
}

// A program that keeps running while the test talks to it; ended (killed) at the latest when
// the object goes.
class Running {
 public:
  Running(const Sandbox& box, const std::vector<std::string>& arguments, const Environment& env,
          const std::string& name)
      : output_(box.Path(name + ".out")) {
    std::vector<std::string> argv = {HALVORA_VIEWER_BINARY};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    pid_ = e2e::Spawn(argv, output_, env);
  }
  ~Running() { Kill(SIGKILL); }
  pid_t Pid() const { return pid_; }
  std::string Output() const { return e2e::Slurp(output_); }
  // Waits for the program's end; -1 when it outlived the time limit (it is killed then).
  int Wait() {
    if (pid_ <= 0) return status_;
    status_ = e2e::Wait(pid_, Clock::now() + kTimeLimit);
    pid_ = -1;
    return status_;
  }
  void Kill(int signal) {
    if (pid_ <= 0) return;
    ::kill(pid_, signal);
    status_ = e2e::Wait(pid_, Clock::now() + kTimeLimit);
    pid_ = -1;
  }

 private:
  std::string output_;
  pid_t pid_ = -1;
  int status_ = -1;
};

// Waits until the file holds the needle count times; false when the deadline passes first.
inline bool WaitForText(const std::string& path, const std::string& needle, size_t count = 1,
                        std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto deadline = Clock::now() + limit;
  while (Count(e2e::Slurp(path), needle) < count) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The reference render server on a port of its own, serving one session after the other.
class RenderServer {
 public:
  RenderServer(const Sandbox& box, std::vector<std::string> more = {}) : box_(box) {
    std::remove(box.Path("port").c_str());  // an earlier server's port is no sign of this one
    std::vector<std::string> argv = {
        HALVORA_SERVER_BINARY, "--port", "0",      "--port-file", box.Path("port"), "--frames", "1",
        "--encode-factor",     "1",      "--size", "64x48"};
    argv.insert(argv.end(), more.begin(), more.end());
    pid_ = e2e::Spawn(argv, box.Path("server.out"), {{"HALVORA_RENDER_PASSWORD", kPassword}});
    port_ = e2e::WaitForFile(box.Path("port"), pid_, Clock::now() + kTimeLimit);
  }
  ~RenderServer() { Stop(); }
  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    e2e::Wait(pid_, Clock::now() + kTimeLimit);
    pid_ = -1;
  }
  bool Up() const { return !port_.empty(); }
  std::string Display() const { return "127.0.0.1:" + port_; }
  std::string Output() const { return e2e::Slurp(box_.Path("server.out")); }
  // Waits for the server's own end (it was started with --once).
  int Wait() {
    const int status = e2e::Wait(pid_, Clock::now() + kTimeLimit);
    pid_ = -1;
    return status;
  }

  static constexpr const char* kPassword = "pw-7f3a";

 private:
  const Sandbox& box_;
  pid_t pid_ = -1;
  std::string port_;
};

}  // namespace programtest
