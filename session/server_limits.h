#pragma once

#include <cstdint>
#include <string>

class Transport;

// The largest variable-length field a server may send outside rectangle data: the failure
// reason and desktop name of the handshake, server cut text and the bodies of skipped
// messages. The protocol allows up to 4 GiB for each; a client that believed that could be
// made to allocate without bound by a hostile or broken server. 32 MiB holds any desktop name
// and any clipboard a user would paste, and is far below what the machine can spare.
constexpr uint32_t kMaxServerFieldLength = 32u * 1024 * 1024;

// Raises ErrorException (the session ends) when a length announced by the server is above
// kMaxServerFieldLength; `what` names the field in the log line and the message.
void CheckServerFieldLength(uint32_t length, const char* what);

// Reads a variable-length field whose length the server has just announced: the length is
// checked first (CheckServerFieldLength), then the bytes are read whole and logged at level 10
// ("Read a <n>-byte string").
std::string ReadServerField(Transport& transport, uint32_t length, const char* what);
