#pragma once

#include <stdexcept>
#include <string>

// The viewer's exception family. Each class knows how it shows itself to the user; the close
// flag tells the handler that the session cannot go on.
class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& text, bool close = false)
      : std::runtime_error(text), close_(close) {}
  const std::string Text() const { return what(); }
  bool CloseFlag() const { return close_; }
  // Shows the exception as its class requires: nothing, a warning box or an error box,
  // captioned with the product name.
  virtual void Show() const;

 private:
  bool close_;
};

// Ends the session without telling the user (the peer went away, the user cancelled).
class QuietException : public Exception {
 public:
  using Exception::Exception;
  void Show() const override {}
};

class WarningException : public Exception {
 public:
  using Exception::Exception;
  void Show() const override;
};

// A failed login; the application may retry with a new session.
class AuthException : public Exception {
 public:
  using Exception::Exception;
  void Show() const override;
};

class ErrorException : public Exception {
 public:
  using Exception::Exception;
  void Show() const override;
};

// The server speaks a protocol level this client does not support.
class VersionException : public Exception {
 public:
  using Exception::Exception;
  void Show() const override;
};
