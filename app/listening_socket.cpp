#include "app/listening_socket.h"

#include <string>

#include "core/exceptions.h"
#include "core/log.h"
#include "platform/tcp.h"

int OpenListeningSocket(int port, bool loopbackOnly, const ListenerTexts& texts, int* boundPort) {
  std::string error;
  platform::ListenFailure failure = platform::ListenFailure::kNone;
  const int socket = platform::ListenTcp(port, loopbackOnly, &error, &failure, 5);
  if (socket < 0) {
    viewerLog.WriteLine(1, "%s cannot listen on port %d: %s\n", texts.name, port, error.c_str());
    switch (failure) {
      case platform::ListenFailure::kSocket:
        throw WarningException(texts.socketFailed);
      case platform::ListenFailure::kBind:
        throw WarningException(texts.bindFailed);
      default:
        throw WarningException(texts.listenFailed);
    }
  }
  // A notifier may wake for a connection that is gone by the time it is taken; the accept
  // must then fail instead of waiting.
  platform::SetBlocking(socket, false);
  *boundPort = platform::BoundPort(socket);
  viewerLog.WriteLine(3, "%s listening on %s port %d\n", texts.name,
                      loopbackOnly ? "loopback" : "all addresses", *boundPort);
  return socket;
}
