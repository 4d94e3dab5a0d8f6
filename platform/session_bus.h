#pragma once

namespace platform {

// True when the user's session bus is there to be talked to. Only a bus that is already there
// counts: asking Qt for "the session bus" without one may start a bus daemon of its own
// (autolaunch), which would outlive this program.
bool SessionBusExists();

}  // namespace platform
