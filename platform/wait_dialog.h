#pragma once

#include <memory>
#include <string>

namespace platform {

// The modeless please-wait dialog shown while a login is verified and the cluster connected:
// a captioned window with one centred line of text (object names "166" for the dialog and
// "1065" for the text, as tests find them). It lives on the GUI thread. Showing it and changing
// its text let the event loop paint it once, because the caller goes on blocking the thread.
class WaitDialog {
 public:
  // Keeps the text; with waitCursor the busy cursor is shown until the dialog is destroyed.
  WaitDialog(const std::string& caption, const std::string& text, bool waitCursor);
  virtual ~WaitDialog();
  WaitDialog(const WaitDialog&) = delete;
  WaitDialog& operator=(const WaitDialog&) = delete;

  void Show();
  void SetText(const std::string& text);
  const std::string& Text() const { return text_; }
  bool Shown() const;

 private:
  struct Window;
  std::string caption_;
  std::string text_;
  bool waitCursor_;
  std::unique_ptr<Window> window_;
};

}  // namespace platform
