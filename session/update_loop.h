#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "session/rectangle_decoder.h"

class ClientConnection;
class DecodePool;

// The session's update thread body: after the first full update request it reads every
// server message and dispatches on its type. It ends when the session is closed, when the
// server sends something it cannot handle (the close request goes to the window, and the
// error is shown unless the user is closing anyway), or after the update limit of the
// options.
class UpdateLoop {
 public:
  explicit UpdateLoop(ClientConnection& session);
  ~UpdateLoop();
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
  // Decodes one drawing rectangle between reserving and releasing the soft cursor's area, or
  // hands it to the decode pool. `spread`: the update has rectangles enough to share out.
  void DecodeRectangle(const RectangleHeader& rect, bool spread);
  // Starts the decode pool when the session can use it; false when it decodes alone.
  bool StartPool();
  // Waits for the decode pool, then does for its rectangles, in stream order, what the serial
  // path does after each: marks the fidelity map, invalidates, releases the cursor.
  void Settle();
  // An update left by an exception: the pool's rectangles are waited for, nothing is marked.
  void Abandon() noexcept;
  void ResizeFramebuffer(int width, int height);
  void UpdateCompleted();

  // A rectangle of the update whose fidelity is marked once the pool has settled; without a
  // fidelity, the pool's next result.
  struct Unsettled {
    RectangleHeader rect;
    std::optional<RectangleFidelity> fidelity;
  };

  ClientConnection& session_;
  bool limitReached_ = false;
  std::unique_ptr<DecodePool> pool_;
  bool poolTried_ = false;
  std::vector<Unsettled> unsettled_;
  bool cursorReserved_ = false;
};
