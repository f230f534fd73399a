#include "crash/win32/FreezeWatch.h"

#include <commctrl.h>

#include <cstring>
#include <cwchar>

#include "crash/win32/CrashBox.h"
#include "crash/win32/FaultHandOff.h"
#include "crash/win32/ReportFacts.h"
#include "crash/win32/ReportStore.h"
#include "crash/win32/StackWalk.h"
#include "crash/win32/WorkSession.h"

namespace tavi::crash {
namespace {

// The frozen thread is suspended only for GetThreadContext and a copy of
// its stack, both without any lock: a thread stopped while it holds the
// loader's or the heap's lock would otherwise hold up the reporter, and
// never be resumed. Everything else is read once it runs again. False when
// no report was made (the hand-off is busy, the thread cannot be read).
bool ReportFreeze() {
  if (!TryLockHandOff()) return false;
  TRequest& request = g.request;
  std::memset(&request.record, 0, sizeof request.record);
  request.kind = TReportKind::Freeze;
  request.threadId = g.hostThreadId;
  request.hostThread = true;
  request.cpp = false;
  request.what[0] = '\0';
  request.barrier = "";
  request.recoverable = false;
  request.context.ContextFlags = CONTEXT_FULL;
  TReportMemory& memory = *g.memory;
  bool got = false;
  SIZE_T copied = 0;
  if (SuspendThread(g.hostThread) != static_cast<DWORD>(-1)) {
    got = GetThreadContext(g.hostThread, &request.context) != 0;
    if (got && request.context.Rsp >= g.hostStack.low && request.context.Rsp < g.hostStack.high) {
      const std::uint64_t room = g.hostStack.high - request.context.Rsp;
      const SIZE_T bytes = static_cast<SIZE_T>(room < kStackCopyBytes ? room : kStackCopyBytes);
      // A read the system checks: a page that is not there fails the call.
      if (!ReadProcessMemory(GetCurrentProcess(), reinterpret_cast<const void*>(request.context.Rsp),
                             memory.stackCopy, bytes, &copied)) {
        copied = 0;
      }
    }
    ResumeThread(g.hostThread);
  }
  if (!got) {
    UnlockHandOff();
    return false;
  }
  request.stack.low = request.context.Rsp;
  request.stack.high = request.context.Rsp + copied;
  request.stack.copy = memory.stackCopy;
  WalkRequestStack(request, memory);
  BuildReport(request, memory, nullptr);
  memory.saved = SaveReport(std::string_view(memory.text, TextLength(memory)), memory.path);
  // The box from a thread of its own: this one goes on watching and serves
  // a fault that may come while the box is open.
  ShowReportDetached(false);
  UnlockHandOff();
  return true;
}

}  // namespace

void NoteMessage() {
  g.lastMessage = GetTickCount64();
  g.probePending = false;
}

LRESULT CALLBACK GetMessageHook(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HC_ACTION) NoteMessage();
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

// Sent messages count as well, and a tool-bar command names the action.
LRESULT CALLBACK CallWndHook(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HC_ACTION) {
    NoteMessage();
    const auto* message = reinterpret_cast<const CWPSTRUCT*>(lParam);
    if (message->message == WM_COMMAND && message->lParam != 0) {
      const auto bar = reinterpret_cast<HWND>(message->lParam);
      wchar_t name[32] = {};
      if (GetClassNameW(bar, name, 32) && std::wcscmp(name, L"ToolbarWindow32") == 0) {
        wchar_t caption[64] = {};
        const LRESULT length = SendMessageW(bar, TB_GETBUTTONTEXTW, LOWORD(message->wParam), 0);
        if (length > 0 && length < 64) {
          SendMessageW(bar, TB_GETBUTTONTEXTW, LOWORD(message->wParam), reinterpret_cast<LPARAM>(caption));
          const int bytes = WideCharToMultiByte(CP_UTF8, 0, caption, -1, g.lastAction,
                                                sizeof g.lastAction - 1, nullptr, nullptr);
          g.lastAction[bytes > 0 ? bytes - 1 : 0] = '\0';
        }
      }
    }
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

// Every top-level window the session opens is noted as it is created, so
// that a recovery closes those and no window of the host. After a recovered
// fault the rest of the action may still try to open a box or a window of
// ours: none opens, the call is on its way back to the host.
LRESULT CALLBACK CbtHook(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_CREATEWND && g.session) {
    const auto* create = reinterpret_cast<const CBT_CREATEWNDW*>(lParam);
    const bool ours = g.session->NoteCreated(reinterpret_cast<HWND>(wParam), *create->lpcs);
    if (ours && g.recovered) return 1;
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

// The time the host's thread spent waiting for a box is not a freeze.
void EndReporting() {
  NoteMessage();
  g.reporting = false;
}
DWORD WINAPI ReporterMain(void*) {
  g.reporterThread = GetCurrentThreadId();
  const DWORD poll = g.freezeMs / 4 < 250 ? (g.freezeMs / 4 > 20 ? g.freezeMs / 4 : 20) : 250;
  bool frozenReported = false;
  HANDLE events[2] = {g.requestEvent, g.stopEvent};
  for (;;) {
    // Messages too: once the box has been shown this thread has windows
    // (the input method's), and a thread that does not answer what other
    // threads send it would stall them.
    const DWORD woke = MsgWaitForMultipleObjects(2, events, FALSE, poll, QS_ALLINPUT);
    if (woke == WAIT_OBJECT_0 + 2) {
      MSG msg = {};
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
    }
    if (woke == WAIT_OBJECT_0) {
      ServeRequest();
      continue;
    }
    if (woke == WAIT_OBJECT_0 + 1) {
      g.reporterThread = 0;
      return 0;
    }
    if (g.reporting) continue;
    // A thread that waits for input is idle, not frozen: it answers a sent
    // message (every message loop and box handles them) within the poll.
    DWORD_PTR ignored = 0;
    if (SendMessageTimeoutW(g.probeWindow, WM_NULL, 0, 0, SMTO_NORMAL, poll, &ignored)) NoteMessage();
    if (GetTickCount64() - g.lastMessage < g.freezeMs) {
      frozenReported = false;
      continue;
    }
    if (!frozenReported) frozenReported = ReportFreeze();
  }
}

}  // namespace tavi::crash
