#include "crash/win32/FaultHandOff.h"

#include <cstring>

#include "crash/win32/CrashBox.h"
#include "crash/win32/FreezeWatch.h"
#include "crash/win32/ReportFacts.h"
#include "crash/win32/ReportStore.h"
#include "crash/win32/StackWalk.h"
#include "crash/win32/WorkSession.h"

namespace tavi::crash {
namespace {

// Decided by the reporter while the faulting thread waits: recovery is for
// the host's thread inside ScrivlexPlugInDoWork only, once a session. The
// windows the session opened are told to close, so that the modal loops
// the thread goes back into end and the call returns to the host.
struct TResumeWork {
  TRequest* request;
  bool found;
};

void FindRequestResume(void* parameter) {
  auto& work = *static_cast<TResumeWork*>(parameter);
  TRequest& request = *work.request;
  work.found = FindResume(request.ours, request.stack, g.resume, request.resume);
}

void PrepareRecovery(TRequest& request) {
  TResumeWork work{&request, false};
  request.recoverable = g.sessionActive && request.threadId == g.hostThreadId && !request.cpp &&
                        request.kind == TReportKind::Exception && g.armed.exchange(false) &&
                        RunGuarded(FindRequestResume, &work) && work.found;
  if (!request.recoverable) return;
  g.recovered = true;
  if (g.session) g.session->CloseOurWindows();
}

// What a detached box shows: a copy, since the next report reuses g.memory.
struct TBoxCopy {
  char text[kTextBytes];
  char summary[1024];
  wchar_t path[MAX_PATH];
  bool saved;
  HMODULE library;
};

DWORD WINAPI DetachedBoxMain(void* parameter) {
  auto* copy = static_cast<TBoxCopy*>(parameter);
  const HMODULE library = copy->library;
  ShowCrashBox(nullptr, copy->summary, std::string_view(copy->text, strnlen(copy->text, sizeof copy->text)),
               copy->path, copy->saved);
  VirtualFree(copy, 0, MEM_RELEASE);
  FreeLibraryAndExitThread(library, 0);
}


}  // namespace

void ServeRequest() {
  TRequest& request = g.request;
  TReportMemory& memory = *g.memory;
  WalkRequestStack(request, memory);
  PrepareRecovery(request);
  // A host's thread that recovers goes on once its stack is walked (it
  // overwrites it then) and sees the box at the barrier. Any other waits
  // until the report is saved, since the process may end when it goes on;
  // the host's thread never for its box, another thread of ours for that too.
  const bool early = request.recoverable || request.cpp;
  if (early) SetEvent(g.doneEvent);
  BuildReport(request, memory, nullptr);
  memory.saved = SaveReport(std::string_view(memory.text, TextLength(memory)), memory.path);
  if (early) {
    // The host's thread shows it at the barrier, where it is safe to wait.
    g.boxPending = true;
  } else {
    // From a thread of its own, so that this reporter stays free for the
    // host's thread while the box is open; a faulting thread of ours waits
    // for that box outside the lock (the process ends after it).
    request.boxThread = ShowReportDetached(!request.hostThread);
  }
  SetEvent(g.writtenEvent);
  if (!early) {
    // The faulting thread takes the box's thread and releases the lock.
    SetEvent(g.doneEvent);
    return;
  }
  UnlockHandOff();
}

bool HandOff() {
  ResetEvent(g.doneEvent);
  ResetEvent(g.writtenEvent);
  g.request.boxThread = nullptr;
  if (g.sessionActive) {
    SetEvent(g.requestEvent);
    WaitForSingleObject(g.doneEvent, INFINITE);
    return true;
  }
  // No session: a reporter of its own for this one request, holding the
  // library until it is done.
  HMODULE library = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&HandOff), &library)) {
    return false;
  }
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](void* module) -> DWORD {
        g.reporterThread = GetCurrentThreadId();
        ServeRequest();
        g.reporterThread = 0;
        FreeLibraryAndExitThread(static_cast<HMODULE>(module), 0);
      },
      library, 0, nullptr);
  if (!thread) {
    FreeLibrary(library);
    return false;
  }
  CloseHandle(thread);
  WaitForSingleObject(g.doneEvent, INFINITE);
  return true;
}

void LockHandOff() {
  while (g.handOff.exchange(1) != 0) Sleep(1);
}
bool TryLockHandOff() { return g.handOff.exchange(1) == 0; }
void UnlockHandOff() { g.handOff = 0; }

void ShowWrittenReport(HWND owner) {
  const TReportMemory& memory = *g.memory;
  ShowCrashBox(owner, memory.summary, std::string_view(memory.text, TextLength(memory)), memory.path, memory.saved);
}

HANDLE ShowReportDetached(bool wantThread) {
  const TReportMemory& memory = *g.memory;
  auto* copy = static_cast<TBoxCopy*>(VirtualAlloc(nullptr, sizeof(TBoxCopy), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  if (!copy) return nullptr;
  std::memcpy(copy->text, memory.text, sizeof copy->text);
  std::memcpy(copy->summary, memory.summary, sizeof copy->summary);
  std::memcpy(copy->path, memory.path, sizeof copy->path);
  copy->saved = memory.saved;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&DetachedBoxMain),
                          &copy->library)) {
    VirtualFree(copy, 0, MEM_RELEASE);
    return nullptr;
  }
  HANDLE thread = CreateThread(nullptr, 0, DetachedBoxMain, copy, 0, nullptr);
  if (!thread) {
    FreeLibrary(copy->library);
    VirtualFree(copy, 0, MEM_RELEASE);
    return nullptr;
  }
  if (wantThread) return thread;
  CloseHandle(thread);
  return nullptr;
}

LONG CALLBACK OnException(EXCEPTION_POINTERS* exception) {
  const EXCEPTION_RECORD& record = *exception->ExceptionRecord;
  if (TakeGuardedFault(record, *exception->ContextRecord)) return EXCEPTION_CONTINUE_EXECUTION;
  if (!IsWatchedCode(record.ExceptionCode) || !g.memory) return EXCEPTION_CONTINUE_SEARCH;
  const DWORD self = GetCurrentThreadId();
  // A second fault of the same thread while it is being reported.
  if (g.handlingThread == self || g.reporterThread == self) return EXCEPTION_CONTINUE_SEARCH;
  // Whose fault: a fault of the host's code (also inside a system function
  // it called) is never touched.
  TScratchContext scratch;
  CONTEXT* ours = scratch.get();
  if (!ours || !FindOurFrame(record, *exception->ContextRecord, *ours)) return EXCEPTION_CONTINUE_SEARCH;
  LockHandOff();
  // Whatever comes of it, the library's state may be damaged: the plug-in
  // stops for the rest of the process.
  g.stopped = true;
  MarkProcessStopped();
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
  request.stack = OwnStack();
  std::memcpy(&request.ours, ours, sizeof(CONTEXT));
  const bool served = HandOff();
  const bool recover = served && host && request.recoverable;
  if (recover) {
    // The reporter releases the lock once the report is saved.
    std::memcpy(exception->ContextRecord, &request.resume, sizeof(CONTEXT));
  } else {
    HANDLE box = request.boxThread;
    request.boxThread = nullptr;
    g.handlingThread = 0;
    UnlockHandOff();
    if (box) {
      WaitForSingleObject(box, INFINITE);
      CloseHandle(box);
    }
  }
  if (host) EndReporting();
  g.handlingThread = 0;
  return recover ? EXCEPTION_CONTINUE_EXECUTION : EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace tavi::crash
