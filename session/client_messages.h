#pragma once

#include <cstdint>
#include <vector>

class QRDOptions;

// Client message types of RFB and of this system's protocol level 3.42.
namespace client_message {
constexpr uint8_t kSetPixelFormat = 0;
constexpr uint8_t kSetEncodings = 2;
constexpr uint8_t kFramebufferUpdateRequest = 3;
constexpr uint8_t kKeyEvent = 4;
constexpr uint8_t kPointerEvent = 5;
constexpr uint8_t kClientCutText = 6;
constexpr uint8_t kCacheReset = 252;
constexpr uint8_t kCapabilityReport = 253;
constexpr uint8_t kApplicationMessage = 254;
}  // namespace client_message

// The encodings announced with SetEncodings, preferred first. A disabled preferred encoding
// hands the preference down to the next lower enabled one, and the lowered value stays in
// `options` (the session's own copy).
std::vector<int32_t> BuildEncodingList(QRDOptions& options);
