// The facts of a report, gathered without the heap: the loaded modules with
// their versions, the time, the system, the registers and the stack, and
// the report's text built from them.
#pragma once

#include "crash/win32/CrashState.h"

namespace tavi::crash {

// The first part of a report, while the thread stands still: the loaded
// modules' ranges and the walk of request's stack, guarded (a fault of the
// walk keeps the frames found and marks the cut).
void WalkRequestStack(const TRequest& request, TReportMemory& memory);

// The rest, once the thread may go on. Builds the report of one request into memory.text and memory.summary;
// the facts point into memory.
void BuildReport(const TRequest& request, TReportMemory& memory, const char* reason);
std::size_t TextLength(const TReportMemory& memory);

}  // namespace tavi::crash
