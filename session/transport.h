#pragma once

#include <omnithread.h>

#include <atomic>
#include <cstdint>

class TlsConnection;

// The session's byte transport: exact reads and writes over a plain socket or a TLS
// connection, with the left-over buffer that the codec stream reader hands back the bytes it
// read beyond a stream. Reads serve left-over bytes first, then the transport's own read-ahead,
// then the connection, so the byte order stays intact.
//
// Small reads fill the read-ahead buffer with whatever the connection has ready: a decoder that
// reads a tile header of a few bytes at a time costs a copy, not a system call, per read.
// Reads of at least kDirectRead bytes go straight into the caller's buffer.
class Transport {
 public:
  static constexpr int kLeftOverSize = 65536;
  static constexpr int kReadAheadSize = 65536;
  static constexpr int kDirectRead = 16384;
  // What a small read takes ahead right after a read that went straight to its caller.
  static constexpr int kShortReadAhead = 4096;

  explicit Transport(std::atomic<bool>& running) : running_(running) {}
  // Closes the descriptor: by now no other thread is inside a call on it.
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // The transport owns the socket from here on.
  void Attach(int socket) { socket_ = descriptor_ = socket; }
  // Switches reads and writes to TLS (or back to the socket with nullptr). Plain bytes already
  // read ahead would pass for protected ones: a peer that sent any before the switch is refused
  // with a WarningException that closes the session.
  void SetTls(TlsConnection* tls);
  int Socket() const { return socket_; }
  TlsConnection* Tls() const { return tls_; }

  // Returns only when exactly n bytes are stored; raises QuietException otherwise.
  void ReadExact(void* buffer, int n);
  // ReadExact of `rows` rows of rowBytes bytes into memory `stride` bytes apart that may be
  // written only while `guard` is held (framebuffer rows, which the window paints from under
  // the bitmap lock): waits for the connection without the guard and takes it for each
  // receive, which scatters straight into the rows without a copy through a buffer. Only on a
  // plain socket; over TLS the caller reads through its own buffer.
  void ReadRowsGuarded(uint8_t* out, int rowBytes, size_t stride, int rows, omni_mutex& guard);
  bool CanReadGuarded() const { return tls_ == nullptr; }
  // Rows that one receive of ReadRowsGuarded fills at most (a part each, within the system's
  // limit of 1024 parts a call).
  static constexpr int kRowsPerReceive = 1023;
  // Returns only when all n bytes are accepted; raises WarningException otherwise.
  void WriteExact(const void* buffer, int n);
  // One read of up to n bytes, bypassing the left-over buffer (the codec stream reader owns it
  // meanwhile): bytes already read ahead, else one read from the connection (TLS or socket).
  // The count, 0 when the peer closed, -1 on error.
  int ReadSome(void* buffer, int n);
  // Looks at the next byte without consuming it: 1 when there is one, 0 when the peer closed,
  // -1 on a socket error. The caller holds the read lock so that no other reader can take
  // the byte before the read that follows.
  int Peek(uint8_t* byte);
  // Limits each wait for the peer on a plain socket to ms milliseconds (0: no limit), for the
  // handshake that runs on the window's thread: a peer that connects and says nothing must not
  // hold the program up. A read that runs out of time raises WarningException.
  void SetReadTimeout(int ms) { readTimeoutMs_ = ms; }
  // Disables Nagle's algorithm and enlarges the receive buffer; failures are only logged.
  void TuneSocket();
  // Shuts the connection down both ways, which also wakes a reader or writer blocked on it, and
  // makes later reads and writes fail; later calls do nothing. Called from the window's thread
  // while the update thread may be reading, so the descriptor itself stays open until the
  // transport is destroyed: closed under a reader, its number could be given to another file
  // and read from in the connection's place.
  void CloseSocket();

  // The next n bytes of the stream where the read-ahead buffer already holds them all, without
  // taking them; nullptr otherwise (left-over bytes come first then). Good until the next read.
  // A decoder of many small pieces (Hextile tiles) draws them from here and takes them with
  // Consume, rather than copying each piece out through ReadExact. Only the update thread reads,
  // so these two need not take the read lock.
  const uint8_t* Buffered(int n) const {
    return leftOverCount_ == 0 && n <= aheadCount_ ? ahead_ + aheadPos_ : nullptr;
  }
  // Takes n bytes that Buffered showed.
  void Consume(int n) {
    aheadPos_ += n;
    aheadCount_ -= n;
    if (aheadCount_ == 0) aheadPos_ = 0;
  }

  // Held around the update loop's peek and the read that follows it.
  omni_mutex& ReadLock() { return readLock_; }
  omni_mutex& WriteLock() { return writeLock_; }

  // The left-over buffer shared with the codec stream reader.
  uint8_t* LeftOverStart() { return leftOver_; }
  uint8_t*& LeftOverPosition() { return leftOverPos_; }
  int& LeftOverCount() { return leftOverCount_; }

 private:
  // One read from the connection itself: the count, 0 when the peer closed, -1 on error.
  int ReadConnection(void* buffer, int n);
  // Takes up to n bytes of the read-ahead buffer; the count taken.
  int TakeReadAhead(uint8_t* out, int n);
  // Takes up to n bytes of the left-over buffer, then of the read-ahead buffer; the count.
  int TakeBuffered(uint8_t* out, int n);
  // Waits until the socket has something to read (or the read time-out passes: false).
  bool WaitReadable(int fd);
  // Raises the exception for a read from the connection that returned r (0 or less).
  [[noreturn]] void FailRead(int r);

  std::atomic<bool>& running_;
  int readTimeoutMs_ = 0;
  std::atomic<int> socket_{-1};  // -1 once the window thread has closed the connection
  int descriptor_ = -1;          // what the destructor closes
  TlsConnection* tls_ = nullptr;
  omni_mutex readLock_;
  omni_mutex writeLock_;
  uint8_t leftOver_[kLeftOverSize];
  uint8_t* leftOverPos_ = leftOver_;
  int leftOverCount_ = 0;
  uint8_t ahead_[kReadAheadSize];
  int aheadPos_ = 0;
  int aheadCount_ = 0;
  bool lastReadDirect_ = false;
};
