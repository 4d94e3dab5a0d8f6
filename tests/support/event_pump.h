// Waiting on the GUI thread of a test for something the event loop brings about. Qt's own
// QTRY_ macros report to Qt's test runner, which Google Test never hears of: a condition that
// never came would pass silently there.
#pragma once

#include <functional>

namespace testsupport {

// Runs the GUI event loop (deferred deletes included) until the condition holds or the time is
// up; returns the condition.
bool PumpUntil(const std::function<bool()>& condition, int timeoutMs = 5000);

}  // namespace testsupport
