#include "crash/win32/WorkSession.h"

#include <cstring>

#include "crash/win32/CrashState.h"
#include "crash/win32/FaultHandOff.h"
#include "crash/win32/FreezeWatch.h"

namespace tavi::crash {
namespace {

// After a stack overflow the stack has no guard page left: put one back
// below the frames still in use, as _resetstkoflw does, so that the next
// overflow is caught again instead of running off the stack's end.
void RestoreStackGuard() {
  // The thread's StackLimit, the lowest committed byte of its stack.
  std::uintptr_t stackLimit = 0;
  asm volatile("movq %%gs:0x10, %0" : "=r"(stackLimit));
  SYSTEM_INFO system = {};
  GetSystemInfo(&system);
  const auto page = static_cast<std::uintptr_t>(system.dwPageSize);
  volatile char here = 0;
  const auto current = reinterpret_cast<std::uintptr_t>(&here) & ~(page - 1);
  const auto limit = stackLimit;
  if (limit + 2 * page > current) return;  // no room for a guard below us
  MEMORY_BASIC_INFORMATION region = {};
  if (!VirtualQuery(reinterpret_cast<void*>(limit), &region, sizeof region)) return;
  if (region.State != MEM_COMMIT || (region.Protect & PAGE_GUARD)) return;
  DWORD old = 0;
  VirtualProtect(reinterpret_cast<void*>(limit), page, PAGE_READWRITE | PAGE_GUARD, &old);
}


}  // namespace

TWorkSession::TWorkSession(std::int64_t textLength) {
  g.textLength = textLength;
  g.lastAction[0] = '\0';
  g.hostThreadId = GetCurrentThreadId();
  g.recovered = false;
  g.armed = false;
  // The host's windows that a modal dialog disables, to enable after a fault.
  EnumThreadWindows(
      g.hostThreadId,
      [](HWND window, LPARAM self) -> BOOL {
        auto& session = *reinterpret_cast<TWorkSession*>(self);
        // All of them, hidden ones too (the input method's, COM's): none
        // of those is the dialog's to destroy.
        if (session.beforeCount_ < 64) {
          session.enable_[session.beforeCount_] = IsWindowVisible(window) && IsWindowEnabled(window);
          session.before_[session.beforeCount_++] = window;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(this));
  g.hostThread = OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_QUERY_INFORMATION, FALSE,
                            g.hostThreadId);
  g.requestEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  g.doneEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  g.stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  g.lastMessage = GetTickCount64();
  g.probePending = false;
  if (!g.memory || !g.hostThread || !g.requestEvent || !g.doneEvent || !g.stopEvent) return;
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
    SetEvent(g.stopEvent);
    // A freeze box may still be open: keep the host's windows painting
    // until the user closes it.
    while (MsgWaitForMultipleObjects(1, &g.reporter, FALSE, INFINITE, QS_ALLINPUT) == WAIT_OBJECT_0 + 1) {
      MSG msg = {};
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
    }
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
  for (HANDLE* handle : {&g.hostThread, &g.requestEvent, &g.doneEvent, &g.stopEvent}) {
    if (*handle) CloseHandle(*handle);
    *handle = nullptr;
  }
}

CONTEXT* TWorkSession::ResumeContext() { return &g.resume; }
void TWorkSession::Arm() { g.armed = true; }
void TWorkSession::Disarm() { g.armed = false; }
bool TWorkSession::Recovered() const { return g.recovered; }

void TWorkSession::TearDown() {
  ReleaseCapture();
  // Every top-level window of this thread that was not there before is the
  // dialog's (the dialog itself, a message box over it).
  struct TWindows {
    HWND found[64];
    int count = 0;
  } windows;
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND window, LPARAM list) -> BOOL {
        auto& into = *reinterpret_cast<TWindows*>(list);
        if (into.count < 64) into.found[into.count++] = window;
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&windows));
  for (int i = 0; i < windows.count; ++i) {
    if (!IsNewWindow(windows.found[i]) || !IsWindow(windows.found[i])) continue;
    // The objects behind these windows lived in the abandoned frames: the
    // windows must not call them any more while they are destroyed.
    SetWindowLongPtrW(windows.found[i], GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(DefWindowProcW));
    DestroyWindow(windows.found[i]);
  }
  for (int j = 0; j < beforeCount_; ++j) {
    if (enable_[j] && IsWindow(before_[j])) EnableWindow(before_[j], TRUE);
  }
  RestoreStackGuard();
}

bool TWorkSession::IsNewWindow(HWND window) const {
  for (int j = 0; j < beforeCount_; ++j) {
    if (before_[j] == window) return false;
  }
  return true;
}

void TWorkSession::CloseNewWindows() const {
  EnumThreadWindows(
      g.hostThreadId,
      [](HWND window, LPARAM self) -> BOOL {
        if (reinterpret_cast<const TWorkSession*>(self)->IsNewWindow(window)) {
          PostMessageW(window, WM_CLOSE, 0, 0);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(this));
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
  g.reporting = true;
  HandOff();
  EndReporting();
  UnlockHandOff();
}


}  // namespace tavi::crash
