#pragma once

#include <QEventLoop>
#include <QObject>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/session_list.h"
#include "core/options.h"

class ClientConnection;
class Daemon;
class Flasher;

// The three ways a session starts, as the listening daemon and the program entry ask for them.
class VADovadedApp {
 public:
  virtual ~VADovadedApp() = default;
  // A session on a socket the listening daemon accepted; the session owns the socket.
  virtual void StartSession(int socket) = 0;
  // A session to a given host and port.
  virtual void StartSession(const std::string& host, int port) = 0;
  // A session whose render node comes from the login, or from the render display option.
  virtual void StartSession() = 0;
};

// The application object: the program's options (the global options that sessions copy), the
// list of live sessions, the budget of login attempts shared by every start in the process,
// the event loop of the program and the hand-off of launch command lines. GUI thread only,
// except the list itself, which is locked.
class VADovadedApp32 : public VADovadedApp, public SessionList {
 public:
  static constexpr int kLoginAttempts = 3;

  // What runs a new session; it returns once the session is up or raises the exception
  // family. The default is the session's own Run (login, render connection, handshake).
  using SessionRunner = std::function<void(ClientConnection& session)>;

  // In listening mode the flasher and the daemon start here; when either cannot, the failure
  // is shown ("Error creating listening daemon: ...") and the program is asked to end with 1.
  explicit VADovadedApp32(const QRDOptions& options);
  ~VADovadedApp32() override;
  VADovadedApp32(const VADovadedApp32&) = delete;
  VADovadedApp32& operator=(const VADovadedApp32&) = delete;

  // Each form makes a session and runs it. A failed login (AuthException) is shown and tried
  // again with a fresh session that inherits the failed one's options, as long as attempts are
  // left and the user was not named on the command line; an attempt with none left raises
  // AuthException "Too many login attempts.". Any exception that ends the start is shown as
  // its class shows itself, the session is deleted and the exception passes on.
  void StartSession(int socket) override;
  void StartSession(const std::string& host, int port) override;
  void StartSession() override;

  // SessionRegistry: a full list shows "Client list overflow!" and asks the program to end
  // with 1; an unknown session asks it to end with 1; the last session out ends the program
  // with 0 unless it is listening or a hand-off is replacing the session.
  bool AddSession(ClientConnection* session) override;
  void RemoveSession(ClientConnection* session) override;

  // A launch command line handed over by a later start: read its message file and either send
  // the message on the running session or replace the session by one for the message.
  // Hand-offs are taken one at a time and never while a session is being started (a login
  // dialog's event loop may see them arrive); those wait for the start to end.
  void HandOff(const std::vector<std::string>& arguments);

  // Runs the event loop until the quit request and returns its code; at once when the quit
  // was requested before.
  int Run();
  // Asks the event loop to end with this code; the first request wins.
  void Quit(int code);
  bool QuitRequested() const { return quitRequested_; }
  int QuitCode() const { return quitCode_; }

  QRDOptions& GlobalOptions() { return options_; }
  // Listening mode belongs to the program, not to the options of the session a hand-off starts.
  bool Listening() const { return listening_; }
  bool QuitWhenEmpty() const { return quitWhenEmpty_; }
  int LoginAttemptsLeft() const { return loginAttemptsLeft_; }

  // The listening-mode servers; null when not listening (or when they could not start).
  Flasher* GetFlasher() const { return flasher_.get(); }
  Daemon* GetDaemon() const { return daemon_.get(); }

  // Tests replace the runner to drive the retry policy without a login server.
  void SetSessionRunner(SessionRunner runner) { runner_ = std::move(runner); }

 private:
  void StartListening();
  void StartSessionWith(const std::function<ClientConnection*()>& make);
  void TakeHandOffs();
  void ProcessHandOff(const std::vector<std::string>& arguments);

  QObject context_;  // target of queued calls; they die with the application
  QEventLoop loop_;
  SessionRunner runner_;
  const bool listening_;
  bool quitWhenEmpty_ = true;
  bool quitRequested_ = false;
  int quitCode_ = 0;
  int loginAttemptsLeft_ = kLoginAttempts;
  int starting_ = 0;  // StartSession calls under way
  bool takingHandOffs_ = false;
  std::deque<std::vector<std::string>> handOffs_;
  std::unique_ptr<Flasher> flasher_;
  std::unique_ptr<Daemon> daemon_;
};
