// The hand-off of a fault: the vectored handler of the library's faults,
// the reporter's work on a request, and the recovery of the host's thread.
//
// A request is served in two stages. First the faulting thread's stack is
// walked and, for the host's thread, the place to go on is found; the
// faulting thread then goes on at once. Second the facts are gathered and
// the report saved. The host's thread never waits for the user: its box
// comes at the barrier of ScrivlexPlugInDoWork, or from a thread of its own
// that holds the library. Another thread of ours waits until its box is
// closed, since the process ends when it goes on.
#pragma once

#include "crash/win32/CrashState.h"

namespace tavi::crash {

// The reporter's work on g.request; releases the hand-off lock at its end.
void ServeRequest();
// Hands g.request (filled under the lock) to the reporter and waits for its
// first stage (a host's thread that recovers; the reporter then releases
// the lock) or for its saved report (the caller then releases the lock and
// waits for request.boxThread, if any). False when no reporter could take
// it: the caller releases the lock.
bool HandOff();
void LockHandOff();
bool TryLockHandOff();
void UnlockHandOff();
LONG CALLBACK OnException(EXCEPTION_POINTERS* exception);
// The box of the last report, modal over owner on the calling thread.
void ShowWrittenReport(HWND owner);
// The box of the last report on a thread of its own that holds a reference
// on the library, so that an unload cannot take the code from under it;
// that thread's handle when wantThread (the caller closes it).
HANDLE ShowReportDetached(bool wantThread);

}  // namespace tavi::crash
