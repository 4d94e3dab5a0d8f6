#pragma once

#include <string>

// Splits "host" or "host:display" into a host and a TCP port. Display numbers below 100 are
// RFB displays (port 5900 + number); larger numbers are ports. Fails for texts longer than
// maxLength and for a colon without a number.
bool SplitHostDisplay(const std::string& text, std::string* host, int* port,
                      size_t maxLength = 255);
