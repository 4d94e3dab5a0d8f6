#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// A channel between the processes of one user, named by a fixed identifier: the first process
// to open it listens; a later one hands it an argument list and is done. It is a local socket
// in a folder only this user can enter, so another user can neither reach the listener nor
// take its name. A socket left behind by a process that died is found out (nobody answers)
// and replaced.
class LocalChannel {
 public:
  // Largest argument list a channel carries, in bytes with one terminator per argument.
  static constexpr size_t kMaxArgumentBytes = 64 * 1024;

  enum class Role { Listening, HandedOver };
  using Receiver = std::function<void(const std::vector<std::string>& arguments)>;

  // Opens the channel. Listening: this process is the first and now receives. HandedOver: a
  // first process exists and the arguments went to it. Null, with the reason in error, when no
  // channel can be had (no private folder, a listener that does not take the arguments).
  static std::unique_ptr<LocalChannel> Open(const std::string& identifier,
                                            const std::vector<std::string>& arguments,
                                            std::string* error);
  ~LocalChannel();
  LocalChannel(const LocalChannel&) = delete;
  LocalChannel& operator=(const LocalChannel&) = delete;

  Role GetRole() const { return role_; }
  bool IsFirst() const { return role_ == Role::Listening; }
  // Where the socket lives.
  const std::string& Path() const { return path_; }

  // Called on the GUI thread with every argument list received, one at a time, from the event
  // loop; lists that arrive before a receiver is set wait for it.
  void SetReceiver(Receiver receiver);

 private:
  class Listener;
  LocalChannel(Role role, std::string path);

  Role role_;
  std::string path_;
  std::unique_ptr<Listener> listener_;
};

// The folder for this user's channels: XDG_RUNTIME_DIR when it is a folder of this user that
// nobody else may enter, otherwise a folder "halvora-<uid>" of our own in the temporary folder,
// created with mode 0700 and checked the same way. Empty, with the reason in error, when
// neither qualifies.
std::string PrivateRuntimeFolder(std::string* error);

// True when path is a real folder (not a link) owned by this user, with no rights for group
// or others.
bool IsPrivateFolder(const std::string& path);

// The argument list as it travels: a 4-byte big-endian length, then each argument with a NUL.
// Decoding answers false for anything that is not exactly one such frame within the limit.
std::string EncodeArguments(const std::vector<std::string>& arguments);
bool DecodeArguments(const std::string& frame, std::vector<std::string>* arguments);

}  // namespace platform
