#pragma once

#include <functional>
#include <string_view>

namespace platform {

// The debugger stream, where diagnostics meant for a developer go. On Linux nobody attaches a
// debugger listener, so the text goes to standard error only when HALVORA_DEBUG_OUTPUT is set
// in the environment.
// Tests install a sink to see what was written.
void DebugOutput(std::string_view text);

using OutputSink = std::function<void(std::string_view)>;
// Replaces the destination of DebugOutput; an empty sink restores the default.
void SetDebugOutputSink(OutputSink sink);

// The process console (standard output). Tests may capture it the same way.
void ConsoleOutput(std::string_view text);
void SetConsoleOutputSink(OutputSink sink);

// Standard error, for warnings to whoever started the program (a log file that cannot be
// written). Tests may capture it the same way.
void WarningOutput(std::string_view text);
void SetWarningOutputSink(OutputSink sink);

// Linux processes always have their terminal; the count lets callers and tests see that a
// console was asked for once only.
void AllocConsole();
void FreeConsole();
int ConsoleAllocations();

}  // namespace platform
