#include "crash/win32/FaultHandOff.h"

#include <cstring>

#include "crash/win32/CrashBox.h"
#include "crash/win32/FreezeWatch.h"
#include "crash/win32/ReportFacts.h"
#include "crash/win32/ReportStore.h"
#include "crash/win32/StackWalk.h"
#include "crash/win32/WorkSession.h"

namespace tavi::crash {

void ReportAndShow(const TRequest& request) {
  TReportMemory& memory = *g.memory;
  BuildReport(request, memory, nullptr);
  const std::string_view report(memory.text, TextLength(memory));
  const bool saved = SaveReport(report, memory.path);
  ShowCrashBox(memory.summary, report, memory.path, saved);
}

// Decided by the reporter while the faulting thread waits: recovery is for
// the host's thread inside ScrivlexPlugInDoWork only, once a session. The
// windows the session opened are told to close, so that the modal loops
// the thread goes back into end and the call returns to the host.
void PrepareRecovery(TRequest& request) {
  request.recoverable = g.sessionActive && request.threadId == g.hostThreadId && !request.cpp &&
                        request.kind == TReportKind::Exception && g.armed.exchange(false) &&
                        FindResume(request.context, g.resume, request.resume);
  if (!request.recoverable) return;
  g.recovered = true;
  if (g.session) g.session->CloseNewWindows();
}

// Hands a request to the reporter thread and waits until it has been
// reported and the box closed. Outside a session the reporter is started
// for this one request.
void HandOff() {
  if (g.sessionActive) {
    SetEvent(g.requestEvent);
    WaitForSingleObject(g.doneEvent, INFINITE);
    return;
  }
  // No session: a reporter of its own for this one request.
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](void*) -> DWORD {
        g.reporterThread = GetCurrentThreadId();
        ReportAndShow(g.request);
        return 0;
      },
      nullptr, 0, nullptr);
  if (thread) {
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
}

void LockHandOff() {
  while (g.handOff.exchange(1) != 0) Sleep(1);
}
void UnlockHandOff() { g.handOff = 0; }

LONG CALLBACK OnException(EXCEPTION_POINTERS* exception) {
  const EXCEPTION_RECORD& record = *exception->ExceptionRecord;
  if (!IsWatchedCode(record.ExceptionCode) || !InImage(record.ExceptionAddress)) return EXCEPTION_CONTINUE_SEARCH;
  const DWORD self = GetCurrentThreadId();
  // A second fault of the same thread while it is being reported.
  if (g.handlingThread == self || g.reporterThread == self) return EXCEPTION_CONTINUE_SEARCH;
  LockHandOff();
  g.handlingThread = self;
  const bool host = g.sessionActive && self == g.hostThreadId;
  if (host) g.reporting = true;
  TRequest& request = g.request;
  request.kind = TReportKind::Exception;
  std::memcpy(&request.record, &record, sizeof record);
  std::memcpy(&request.context, exception->ContextRecord, sizeof(CONTEXT));
  request.threadId = self;
  request.hostThread = host || self == g.hostThreadId;
  request.cpp = false;
  request.what[0] = '\0';
  request.barrier = "";
  request.recoverable = false;
  HandOff();
  const bool recover = host && request.recoverable;
  if (recover) {
    g.stopped = true;
    std::memcpy(exception->ContextRecord, &request.resume, sizeof(CONTEXT));
  }
  if (host) EndReporting();
  g.handlingThread = 0;
  UnlockHandOff();
  return recover ? EXCEPTION_CONTINUE_EXECUTION : EXCEPTION_CONTINUE_SEARCH;
}

// After a stack overflow the stack has no guard page left: put one back
// below the frames still in use, as _resetstkoflw does, so that the next

}  // namespace tavi::crash
