#include "crash/win32/WorkSession.h"

#include <algorithm>
#include <cstring>

#include "crash/win32/CrashState.h"
#include "crash/win32/FaultHandOff.h"
#include "crash/win32/FreezeWatch.h"

namespace tavi::crash {
namespace {

// After a stack overflow the stack has no guard left: put one back below
// the frames still in use as _resetstkoflw does, as large as the thread's
// guarantee (SetThreadStackGuarantee) plus a page, so that the next
// overflow is caught again with the room to handle it that it had before.
void RestoreStackGuard() {
  // The thread's StackLimit, the lowest committed byte of its stack.
  std::uintptr_t stackLimit = 0;
  asm volatile("movq %%gs:0x10, %0" : "=r"(stackLimit));
  SYSTEM_INFO system = {};
  GetSystemInfo(&system);
  const auto page = static_cast<std::uintptr_t>(system.dwPageSize);
  ULONG guarantee = 0;  // 0 asks without changing it
  if (!SetThreadStackGuarantee(&guarantee)) guarantee = 0;
  const std::uintptr_t guard = page + (static_cast<std::uintptr_t>(guarantee) + page - 1) / page * page;
  volatile char here = 0;
  const auto current = reinterpret_cast<std::uintptr_t>(&here) & ~(page - 1);
  const auto limit = stackLimit;
  if (limit + guard + page > current) return;  // no room for a guard below us
  MEMORY_BASIC_INFORMATION region = {};
  if (!VirtualQuery(reinterpret_cast<void*>(limit), &region, sizeof region)) return;
  if (region.State != MEM_COMMIT || (region.Protect & PAGE_GUARD)) return;
  if (region.RegionSize < guard) return;
  DWORD old = 0;
  VirtualProtect(reinterpret_cast<void*>(limit), guard, PAGE_READWRITE | PAGE_GUARD, &old);
}

// While the host's thread waits here its windows go on painting and
// answering, as under any message box.
void PumpUntil(HANDLE object) {
  while (MsgWaitForMultipleObjects(1, &object, FALSE, INFINITE, QS_ALLINPUT) == WAIT_OBJECT_0 + 1) {
    MSG msg = {};
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        PostQuitMessage(static_cast<int>(msg.wParam));
        return;
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
}

}  // namespace

TWorkSession::TWorkSession(std::int64_t textLength) {
  g.textLength = textLength;
  g.lastAction[0] = '\0';
  g.hostThreadId = GetCurrentThreadId();
  g.hostStack = OwnStack();
  g.recovered = false;
  g.armed = false;
  g.boxPending = false;
  // The host's windows that a modal dialog disables, however many, to
  // enable again after a fault.
  EnumThreadWindows(
      g.hostThreadId,
      [](HWND window, LPARAM self) -> BOOL {
        if (!IsWindowVisible(window) || !IsWindowEnabled(window)) return TRUE;
        // No exception may cross the system's enumeration; short of memory
        // the rest is not enabled by a recovery, the dialog's own end does.
        try {
          reinterpret_cast<TWorkSession*>(self)->hostEnabled_.push_back(window);
        } catch (...) {
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(this));
  owner_ = GetActiveWindow();
  g.hostThread = OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_QUERY_INFORMATION, FALSE,
                            g.hostThreadId);
  ResetEvent(g.stopEvent);
  g.lastMessage = GetTickCount64();
  g.probePending = false;
  if (!g.memory || !g.hostThread || !g.requestEvent || !g.doneEvent || !g.stopEvent || !g.writtenEvent) return;
  g.probeWindow = CreateWindowExW(0, L"Message", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  g.getMessageHook = SetWindowsHookExW(WH_GETMESSAGE, GetMessageHook, nullptr, g.hostThreadId);
  g.callWndHook = SetWindowsHookExW(WH_CALLWNDPROC, CallWndHook, nullptr, g.hostThreadId);
  g.cbtHook = SetWindowsHookExW(WH_CBT, CbtHook, nullptr, g.hostThreadId);
  g.session = this;
  g.reporter = CreateThread(nullptr, 0, ReporterMain, nullptr, 0, nullptr);
  g.sessionActive = g.reporter != nullptr;
}

TWorkSession::~TWorkSession() {
  g.armed = false;
  if (g.reporter) {
    // A report in progress (a worker thread of ours that faulted, a freeze)
    // is finished first: its thread waits for this reporter.
    while (!TryLockHandOff()) {
      HANDLE pause = g.stopEvent;  // not set yet: a pumping pause
      MsgWaitForMultipleObjects(1, &pause, FALSE, 10, QS_ALLINPUT);
      MSG msg = {};
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
    }
    g.sessionActive = false;
    UnlockHandOff();
    SetEvent(g.stopEvent);
    // A freeze box may still be open: keep the host's windows painting
    // until the user closes it.
    PumpUntil(g.reporter);
    CloseHandle(g.reporter);
  }
  g.sessionActive = false;
  g.reporter = nullptr;
  if (g.getMessageHook) UnhookWindowsHookEx(g.getMessageHook);
  if (g.callWndHook) UnhookWindowsHookEx(g.callWndHook);
  if (g.cbtHook) UnhookWindowsHookEx(g.cbtHook);
  g.getMessageHook = g.callWndHook = g.cbtHook = nullptr;
  g.session = nullptr;
  if (g.probeWindow) DestroyWindow(g.probeWindow);
  g.probeWindow = nullptr;
  if (g.hostThread) CloseHandle(g.hostThread);
  g.hostThread = nullptr;
}

CONTEXT* TWorkSession::ResumeContext() { return &g.resume; }
void TWorkSession::Arm() { g.armed = true; }
void TWorkSession::Disarm() { g.armed = false; }
bool TWorkSession::Recovered() const { return g.recovered; }

bool TWorkSession::IsOurs(HWND window) const { return std::find(ours_.begin(), ours_.end(), window) != ours_.end(); }

bool TWorkSession::NoteCreated(HWND window, const CREATESTRUCTW& create) {
  if (create.style & WS_CHILD) return false;
  const HWND owner = create.hwndParent ? GetAncestor(create.hwndParent, GA_ROOT) : nullptr;
  const bool ours = create.hInstance == g.library || (owner && IsOurs(owner));
  if (!ours) return false;
  try {
    ours_.push_back(window);
  } catch (...) {
    // Out of memory: the window is not known as ours, and so left alone.
  }
  return true;
}

void TWorkSession::CloseOurWindows() const {
  for (HWND window : ours_) {
    if (IsWindow(window)) PostMessageW(window, WM_CLOSE, 0, 0);
  }
}

void TWorkSession::TearDown() {
  ReleaseCapture();
  // Only the session's own windows, newest first (a message box before the
  // dialog that owns it). The objects behind them lived in the abandoned
  // frames: the windows must not call them any more while destroyed.
  for (auto window = ours_.rbegin(); window != ours_.rend(); ++window) {
    if (!IsWindow(*window) || GetWindowThreadProcessId(*window, nullptr) != GetCurrentThreadId()) continue;
    SetWindowLongPtrW(*window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(DefWindowProcW));
    DestroyWindow(*window);
  }
  ours_.clear();
  // From here on the report's box opens: no more windows are refused.
  if (g.cbtHook) UnhookWindowsHookEx(g.cbtHook);
  g.cbtHook = nullptr;
  for (HWND window : hostEnabled_) {
    if (IsWindow(window) && !IsWindowEnabled(window)) EnableWindow(window, TRUE);
  }
  RestoreStackGuard();
}

void TWorkSession::ShowReport() {
  // The report is saved within moments; the named lock of the report file
  // may make it wait, and so this thread answers meanwhile.
  PumpUntil(g.writtenEvent);
  if (!g.boxPending.exchange(false)) return;
  ShowWrittenReport(owner_ && IsWindow(owner_) ? owner_ : nullptr);
}

void TWorkSession::ReportCppException(const char* what, const char* barrier) noexcept {
  // A window refused after a recovered fault is no new failure.
  if (g.recovered) return;
  LockHandOff();
  TRequest& request = g.request;
  std::memset(&request.record, 0, sizeof request.record);
  request.kind = TReportKind::Exception;
  request.threadId = GetCurrentThreadId();
  request.hostThread = true;
  request.cpp = true;
  std::strncpy(request.what, what ? what : "", sizeof request.what - 1);
  request.what[sizeof request.what - 1] = '\0';
  request.barrier = barrier;
  RtlCaptureContext(&request.context);
  request.stack = OwnStack();
  g.reporting = true;
  if (!HandOff()) {
    UnlockHandOff();
    EndReporting();
    return;
  }
  EndReporting();
  ShowReport();
}

}  // namespace tavi::crash
