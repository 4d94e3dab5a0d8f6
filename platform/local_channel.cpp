/*
 * Makes the first process of a given channel name the listener on a Unix socket in a private
 * runtime folder, and lets later processes hand their argument list to it. Open encodes the
 * arguments into a frame: a four-byte big-endian length, then each argument followed by a NUL. It
 * takes a lock file beside the socket and tries to send the frame; when nobody listens, it starts
 * a QLocalServer on that path instead. The listener reads one frame per connection, decodes it and
 * queues the list. Queued lists reach the receiver one at a time from the event loop, and wait
 * there until a receiver is set.
 */
#include "platform/local_channel.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>

namespace platform {
namespace {

// Becomes SO_SNDTIMEO, so a listener that stops reading fails the send after five seconds.
constexpr int kHandOverTimeoutSeconds = 5;
// A sender that does not finish its frame in this time is dropped.
constexpr int kReceiveTimeoutMs = 10000;
// Each connection counts from its accept until its finish runs; connections beyond this are
// aborted at once.
constexpr int kMaxOpenConnections = 16;

std::string Errno(const char* what, int code) {
  return std::string(what) + ": " + std::strerror(code);
}

// Serialises the check for a listener and the take-over of the name between processes that
// start at the same moment. Released when the object goes.
class FolderLock {
 public:
  // O_NOFOLLOW refuses a symlink planted at the lock path, and an interrupted flock is retried;
  // when open fails, Held reports false.
  explicit FolderLock(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ >= 0) {
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~FolderLock() {
    // Closing the descriptor releases the flock.
    if (fd_ >= 0) ::close(fd_);
  }
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Only NobodyListens lets Open take the name for itself.
enum class Reach { HandedOver, NobodyListens, Failed };

// Connects to the socket and sends the frame. Plain POSIX with a send time-out, so that a
// listener that hangs cannot keep this process waiting.
Reach HandOver(const std::string& path, const std::string& frame, std::string* error) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = Errno("socket", errno);
    return Reach::Failed;
  }
  timeval timeout{kHandOverTimeoutSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copies the terminating NUL too; Open has already checked that the path is shorter than
  // sun_path.
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int code = errno;
    ::close(fd);
    // No socket, or a socket nobody listens on any more: the name is free to take.
    if (code == ENOENT || code == ECONNREFUSED) return Reach::NobodyListens;
    *error = Errno("connect", code);
    return Reach::Failed;
  }
  size_t sent = 0;
  while (sent < frame.size()) {
    // MSG_NOSIGNAL turns a peer that closed into EPIPE instead of a SIGPIPE that would end the
    // process; a zero-byte send is reported as EPIPE.
    const ssize_t n = ::send(fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = Errno("send", n < 0 ? errno : EPIPE);
      ::close(fd);
      return Reach::Failed;
    }
    sent += static_cast<size_t>(n);
  }
  ::close(fd);
  return Reach::HandedOver;
}

// Big-endian: the bytes 00 00 01 02 give 258.
uint32_t GetU32(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

}  // namespace

// ---- the listening side -------------------------------------------------------------------

class LocalChannel::Listener {
 public:
  ~Listener() {
    // Sockets still open go with the server; none of them may call back into this object.
    if (!server_) return;
    // Cuts each socket's connections so that its finish, which touches open_, cannot run during
    // destruction.
    for (QLocalSocket* socket : server_->findChildren<QLocalSocket*>()) socket->disconnect();
    server_->disconnect();
    server_.reset();
  }

  bool Listen(const std::string& path, std::string* error) {
    // Open calls this only after HandOver found nobody listening and while the folder lock is
    // held, so any file it removes belongs to a listener that has gone.
    QLocalServer::removeServer(QString::fromStdString(path));
    server_ = std::make_unique<QLocalServer>();
    if (!server_->listen(QString::fromStdString(path))) {
      *error = "listen: " + server_->errorString().toStdString();
      return false;
    }
    QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(),
                     [this] { Accept(); });
    return true;
  }

  void SetReceiver(Receiver receiver) {
    receiver_ = std::move(receiver);
    ScheduleDispatch();
  }

 private:
  void Accept() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
      if (open_ >= kMaxOpenConnections) {
        socket->abort();
        socket->deleteLater();
        continue;
      }
      ++open_;
      auto buffer = std::make_shared<std::string>();
      QPointer<QLocalSocket> guarded(socket);
      // readyRead, disconnected and the timer may each call finish; the "finished" property makes
      // it act once, so open_ drops by exactly one. QPointer covers a socket that has already been
      // deleted.
      const auto finish = [this, guarded] {
        if (!guarded || guarded->property("finished").toBool()) return;
        guarded->setProperty("finished", true);
        --open_;
        guarded->abort();
        guarded->deleteLater();
      };
      QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket, buffer, finish] {
        *buffer += socket->readAll().toStdString();
        if (buffer->size() < 4) return;
        // A length prefix of 00 00 00 06 gives 10 bytes wanted; 11 or more buffered means data
        // after the frame, and the connection is dropped without decoding.
        const uint64_t wanted = 4 + uint64_t{GetU32(buffer->data())};
        if (wanted > 4 + kMaxArgumentBytes || buffer->size() > wanted) return finish();
        if (buffer->size() < wanted) return;
        std::vector<std::string> arguments;
        // A frame that does not decode is dropped without notice; the sender has already closed
        // its side.
        if (DecodeArguments(*buffer, &arguments)) Enqueue(std::move(arguments));
        finish();
      });
      QObject::connect(socket, &QLocalSocket::disconnected, socket, finish);
      // Parented to the socket, the timer cannot fire after the socket has been deleted.
      QTimer::singleShot(kReceiveTimeoutMs, socket, finish);
      // Data may have arrived with the connection itself.
      if (socket->bytesAvailable() > 0) emit socket->readyRead();
    }
  }

  void Enqueue(std::vector<std::string> arguments) {
    queue_.push_back(std::move(arguments));
    ScheduleDispatch();
  }

  // Receivers may open dialogs, whose event loops could deliver the next list in the middle of
  // the current one; lists are therefore taken one at a time, from the event loop.
  void ScheduleDispatch() {
    // Queued on server_, the call runs from the event loop rather than inside Accept or
    // SetReceiver.
    QMetaObject::invokeMethod(
        server_.get(), [this] { Dispatch(); }, Qt::QueuedConnection);
  }

  void Dispatch() {
    // dispatching_ stops a nested event loop from reentering; lists queued meanwhile are drained
    // by the outer loop.
    if (dispatching_ || !receiver_) return;
    dispatching_ = true;
    while (!queue_.empty()) {
      // The list is taken off the queue before the receiver runs, because the receiver may cause
      // new lists to be queued.
      const std::vector<std::string> arguments = std::move(queue_.front());
      queue_.pop_front();
      receiver_(arguments);
    }
    dispatching_ = false;
  }

  Receiver receiver_;
  std::deque<std::vector<std::string>> queue_;
  bool dispatching_ = false;
  int open_ = 0;
  std::unique_ptr<QLocalServer> server_;
};

// ---- the channel ----------------------------------------------------------------------------

LocalChannel::LocalChannel(Role role, std::string path) : role_(role), path_(std::move(path)) {}

LocalChannel::~LocalChannel() = default;

std::unique_ptr<LocalChannel> LocalChannel::Open(const std::string& identifier,
                                                 const std::vector<std::string>& arguments,
                                                 std::string* error) {
  const std::string frame = EncodeArguments(arguments);
  if (frame.empty()) {
    *error = "the command line is longer than " + std::to_string(kMaxArgumentBytes) + " bytes";
    return nullptr;
  }
  // The identifier becomes one file name inside the private folder, so a slash would place the
  // socket elsewhere.
  if (identifier.empty() || identifier.find('/') != std::string::npos) {
    *error = "invalid channel name";
    return nullptr;
  }
  const std::string folder = PrivateRuntimeFolder(error);
  if (folder.empty()) return nullptr;
  const std::string path = folder + "/" + identifier;
  // sun_path must hold the path plus its terminating NUL.
  if (path.size() >= sizeof(sockaddr_un{}.sun_path)) {
    *error = "socket path too long: " + path;
    return nullptr;
  }
  // Held until Open returns, covering both the hand-over and the listen, so two processes starting
  // together cannot both become the listener.
  FolderLock lock(path + ".lock");
  if (!lock.Held()) {
    *error = Errno("lock", errno);
    return nullptr;
  }
  switch (HandOver(path, frame, error)) {
    case Reach::HandedOver:
      return std::unique_ptr<LocalChannel>(new LocalChannel(Role::HandedOver, path));
    case Reach::Failed:
      return nullptr;
    case Reach::NobodyListens:
      break;
  }
  std::unique_ptr<LocalChannel> channel(new LocalChannel(Role::Listening, path));
  channel->listener_ = std::make_unique<Listener>();
  // On failure, the unique_ptr destroys the channel and its listener.
  if (!channel->listener_->Listen(path, error)) return nullptr;
  return channel;
}

// A channel that handed over has no listener, and the receiver is discarded.
void LocalChannel::SetReceiver(Receiver receiver) {
  if (listener_) listener_->SetReceiver(std::move(receiver));
}

// ---- folders and frames ---------------------------------------------------------------------

bool IsPrivateFolder(const std::string& path) {
  struct stat st {};
  // lstat, so a symlink to a folder fails; the path must be absolute, owned by the effective user,
  // and closed to group and others.
  if (path.empty() || path[0] != '/' || ::lstat(path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

std::string PrivateRuntimeFolder(std::string* error) {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && IsPrivateFolder(runtime))
    return runtime;
  const std::string own =
      QDir::tempPath().toStdString() + "/halvora-" + std::to_string(::geteuid());
  // EEXIST is accepted, and IsPrivateFolder then rejects a folder that another user made or that
  // has been opened up.
  if (::mkdir(own.c_str(), 0700) != 0 && errno != EEXIST) {
    *error = Errno(("mkdir " + own).c_str(), errno);
    return {};
  }
  if (!IsPrivateFolder(own)) {
    *error = own + " is not a folder of this user closed to others";
    return {};
  }
  return own;
}

// The arguments {"a","bc"} give the body "a\0bc\0" of 5 bytes and the 9-byte frame 00 00 00 05
// followed by the body; an empty list gives four zero bytes.
std::string EncodeArguments(const std::vector<std::string>& arguments) {
  std::string body;
  for (const std::string& a : arguments) {
    // An argument never holds a NUL; one that does would split into two on the other side.
    if (a.find('\0') != std::string::npos) return {};
    body += a;
    body += '\0';
    // Checked after each argument, so an oversized list stops as soon as it exceeds the limit.
    if (body.size() > LocalChannel::kMaxArgumentBytes) return {};
  }
  const auto n = static_cast<uint32_t>(body.size());
  std::string frame{static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                    static_cast<char>(n >> 8), static_cast<char>(n)};
  return frame + body;
}

bool DecodeArguments(const std::string& frame, std::vector<std::string>* arguments) {
  arguments->clear();
  if (frame.size() < 4) return false;
  const uint64_t length = GetU32(frame.data());
  if (length > LocalChannel::kMaxArgumentBytes || frame.size() != 4 + length) return false;
  if (length > 0 && frame.back() != '\0') return false;
  // Because the last byte is a NUL, find always succeeds; two NULs in a row decode as an empty
  // argument.
  for (size_t start = 4; start < frame.size();) {
    const size_t end = frame.find('\0', start);
    arguments->push_back(frame.substr(start, end - start));
    start = end + 1;
  }
  return true;
}

}  // namespace platform
