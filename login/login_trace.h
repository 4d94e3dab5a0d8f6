#pragma once

#include "core/log.h"

// Login trace lines of the TLS layer and the login client carry the name of the file and the
// line they come from, so that support staff can find the place a line was written.
#define LOGIN_TRACE_ERROR(...) TraceError(__FILE_NAME__, __LINE__, __VA_ARGS__)
#define LOGIN_TRACE_WARNING(...) TraceWarning(__FILE_NAME__, __LINE__, __VA_ARGS__)
#define LOGIN_TRACE_DEBUG(level, ...) TraceDebug(level, __FILE_NAME__, __LINE__, __VA_ARGS__)
