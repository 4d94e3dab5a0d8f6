#pragma once

// A TLS connection over the session's socket. When a session has one, every read, peek and
// write of the transport goes through it. Each call returns the byte count, 0 when the peer
// closed (or nothing could be written) and -1 on error.
class TlsConnection {
 public:
  virtual ~TlsConnection() = default;  // shuts TLS down
  virtual int Read(void* buffer, int length) = 0;
  virtual int Peek(void* buffer, int length) = 0;
  virtual int Write(const void* buffer, int length) = 0;
};
