/*
 * Implements an OpenSSL BIO type whose data pointer holds a socket descriptor. Reads and writes
 * use recv and send with MSG_DONTWAIT, repeat on EINTR, and set the BIO's retry flags when the
 * socket would block. The method table is built on first use and shared by every BIO that
 * NewSocketBio makes. Creation marks the BIO as initialised, and destruction leaves the descriptor
 * open.
 */
#include "login/socket_bio.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdint>

namespace {

int DescriptorOf(BIO* bio) {
  // The descriptor is stored in the data pointer itself, not behind it, so the BIO owns no memory.
  return static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
}

bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

int SocketRead(BIO* bio, char* buffer, int length) {
  // Retry flags are cleared first, so a result never carries a "retry" left over from an earlier
  // call.
  BIO_clear_retry_flags(bio);
  if (length <= 0) return 0;
  ssize_t n;
  do n = ::recv(DescriptorOf(bio), buffer, static_cast<size_t>(length), MSG_DONTWAIT);
  while (n < 0 && errno == EINTR);
  // Only EAGAIN and EWOULDBLOCK mark a retry. Other errors return -1 without retry flags.
  if (n < 0 && WouldBlock(errno)) BIO_set_retry_read(bio);
  // OpenSSL asks BIO_eof whether a read of nothing was the end of the stream.
  if (n == 0) BIO_set_flags(bio, BIO_FLAGS_IN_EOF);
  return static_cast<int>(n);
}

int SocketWrite(BIO* bio, const char* buffer, int length) {
  BIO_clear_retry_flags(bio);
  if (length <= 0) return 0;
  ssize_t n;
  do
    n = ::send(DescriptorOf(bio), buffer, static_cast<size_t>(length), MSG_DONTWAIT | MSG_NOSIGNAL);
  while (n < 0 && errno == EINTR);
  if (n < 0 && WouldBlock(errno)) BIO_set_retry_write(bio);
  return static_cast<int>(n);
}

long SocketControl(BIO* bio, int command, long, void* argument) {
  switch (command) {
    case BIO_CTRL_FLUSH:
      return 1;  // nothing is held back
    case BIO_CTRL_EOF:
      return BIO_test_flags(bio, BIO_FLAGS_IN_EOF) != 0;
    case BIO_C_GET_FD:
      if (argument) *static_cast<int*>(argument) = DescriptorOf(bio);
      return DescriptorOf(bio);
    default:
      // Unhandled commands return 0.
      return 0;
  }
}

int SocketCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

int SocketDestroy(BIO*) { return 1; }

// Made once; OpenSSL keeps method tables for the life of the process.
BIO_METHOD* SocketMethod() {
  // The function-local static builds the table once, even with concurrent first calls. If
  // BIO_meth_new fails, the null is kept, and every later NewSocketBio returns null.
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR,
                                 "halvora socket");
    if (!m) return m;
    BIO_meth_set_read(m, SocketRead);
    BIO_meth_set_write(m, SocketWrite);
    BIO_meth_set_ctrl(m, SocketControl);
    BIO_meth_set_create(m, SocketCreate);
    BIO_meth_set_destroy(m, SocketDestroy);
    return m;
  }();
  return method;
}

}  // namespace

BIO* NewSocketBio(int fd) {
  BIO_METHOD* method = SocketMethod();
  if (!method) return nullptr;
  BIO* bio = BIO_new(method);
  if (bio) BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
  return bio;
}
