#pragma once

#include <cstdint>

class ClientConnection;
struct RectangleHeader;

// The session's update thread body: after the first full update request it reads every
// server message and dispatches on its type. It ends when the session is closed, when the
// server sends something it cannot handle (the close request goes to the window, and the
// error is shown unless the user is closing anyway), or after the update limit of the
// options.
class UpdateLoop {
 public:
  explicit UpdateLoop(ClientConnection& session) : session_(session) {}
  void Run();

  // One FramebufferUpdate, type byte included.
  void ReadScreenUpdate();
  void HandleBell();
  void HandleServerCutText();
  // A length-prefixed server message of type 10 or above, read and discarded.
  void SkipServerMessage();

 private:
  void Dispatch();
  // Returns the type of the next message without consuming it.
  uint8_t PeekMessageType();
  // Decodes one drawing rectangle between reserving and releasing the soft cursor's area.
  void DecodeRectangle(const RectangleHeader& rect);
  void ResizeFramebuffer(int width, int height);
  void UpdateCompleted();

  ClientConnection& session_;
  bool limitReached_ = false;
};
