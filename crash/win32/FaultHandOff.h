// The hand-off of a fault: the vectored handler of the library's faults,
// the reporter that writes and shows the report, and the recovery of the
// host's thread.
#pragma once

#include "crash/win32/CrashState.h"

namespace tavi::crash {

void ReportAndShow(const TRequest& request);
void PrepareRecovery(TRequest& request);
void HandOff();
void LockHandOff();
void UnlockHandOff();
LONG CALLBACK OnException(EXCEPTION_POINTERS* exception);

}  // namespace tavi::crash
