// The fault switch of the test plug-in, which is Tavi.dll built again with
// this file and a freeze threshold of one second: when the dialog's action
// shows its first message box, a timer half a second later breaks the
// plug-in the way TAVI_FAULT says, from inside the plug-in's own image:
//   null-write  writes through a pointer to no memory
//   divide      divides an integer by zero
//   overflow    recurses until the stack runs out
//   thread      the same on a thread of its own
//   freeze      takes no message for three seconds
//   call-bad    calls through a pointer to no code
//   memcpy      overruns a copy with msvcrt's memcpy into memory not there
//   terminate   calls std::terminate
//   busy        writes as null-write does, but from a window procedure of
//               the library that the action's own look at the queue calls
//               (the compression's), with no message box open: the click
//               on the tool bar posts it its message
// A list "a,b" takes a for this load and leaves b for the next load of the
// library in the process.
// The delay lets the test host's driver see the box before the fault.
// From the fault on, every message box that code of the library still sets
// out to open (a later step of the interrupted action) prints
// "fault-plugin: later box" on the host's output, before the crash
// reporter's own hook can refuse it.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstring>
#include <exception>
#include <cwchar>

namespace {

wchar_t gMode[32];
HHOOK gHook = nullptr;
HHOOK gLaterHook = nullptr;  // set at the fault, the last hook of the thread
bool gFired = false;
volatile int gAfter = 0;

bool Mode(const wchar_t* wanted) { return std::wcscmp(gMode, wanted) == 0; }

// Through a pointer to memory that is not there. Not address 0 itself:
// Wine run as root may have the page at 0 mapped.
void NullWrite() {
  static void* nowhere = VirtualAlloc(nullptr, 4096, MEM_RESERVE, PAGE_NOACCESS);
  int* volatile target = static_cast<int*>(nowhere);
  *target = 1;
}

volatile int gDepthLimit = 1 << 30;

__attribute__((noinline)) int Recurse(int depth) {
  volatile char frame[4096];
  frame[0] = static_cast<char>(depth);
  if (depth >= gDepthLimit) return frame[0];
  return Recurse(depth + 1) + frame[0];
}

// The host writes its lines to the same output in one write each.
LRESULT CALLBACK WatchLaterBoxes(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_CREATEWND) {
    wchar_t name[16] = {};
    GetClassNameW(reinterpret_cast<HWND>(wParam), name, 16);
    if (std::wcscmp(name, L"#32770") == 0) {
      static const char kLine[] = "fault-plugin: later box\n";
      DWORD written = 0;
      WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), kLine, sizeof kLine - 1, &written, nullptr);
    }
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

void CALLBACK Fault(HWND window, UINT, UINT_PTR timer, DWORD) {
  KillTimer(window, timer);
  // The rest of a list is for the next load.
  wchar_t* rest = std::wcschr(gMode, L',');
  if (rest) *rest++ = L'\0';
  SetEnvironmentVariableW(L"TAVI_FAULT", rest);
  // A freeze passes, and the action then rightly goes on.
  if (!Mode(L"freeze") && !gLaterHook) {
    gLaterHook = SetWindowsHookExW(WH_CBT, WatchLaterBoxes, nullptr, GetCurrentThreadId());
  }
  // The process is expected to end: without a crash dialog of the system.
  SetErrorMode(SEM_NOGPFAULTERRORBOX | SEM_FAILCRITICALERRORS);
  if (Mode(L"busy")) {
    // Proof for the test that no box was open: the fault came inside the
    // action's work.
    bool boxOpen = false;
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND candidate, LPARAM open) -> BOOL {
          wchar_t name[16] = {};
          GetClassNameW(candidate, name, 16);
          if (std::wcscmp(name, L"#32770") == 0 && IsWindowVisible(candidate)) *reinterpret_cast<bool*>(open) = true;
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&boxOpen));
    if (!boxOpen) {
      static const char kLine[] = "fault-plugin: fault while no box is open\n";
      DWORD written = 0;
      WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), kLine, sizeof kLine - 1, &written, nullptr);
    }
    NullWrite();
  } else if (Mode(L"null-write")) {
    NullWrite();
  } else if (Mode(L"divide")) {
    volatile int zero = 0;
    volatile int result = 7 / zero;
    (void)result;
  } else if (Mode(L"overflow")) {
    Recurse(0);
  } else if (Mode(L"thread")) {
    HANDLE worker = CreateThread(
        nullptr, 0,
        [](void*) -> DWORD {
          NullWrite();
          return 0;
        },
        nullptr, 0, nullptr);
    if (worker) CloseHandle(worker);
  } else if (Mode(L"call-bad")) {
    static void* nowhere = VirtualAlloc(nullptr, 4096, MEM_RESERVE, PAGE_NOACCESS);
    void (*volatile call)() = reinterpret_cast<void (*)()>(nowhere);
    call();
    gAfter = 1;  // a call, not a jump: our return address is on top
  } else if (Mode(L"memcpy")) {
    // A buffer of one page and a copy of two: the second page is not there.
    static char* page = static_cast<char*>(VirtualAlloc(nullptr, 8192, MEM_RESERVE, PAGE_NOACCESS));
    VirtualAlloc(page, 4096, MEM_COMMIT, PAGE_READWRITE);
    static char source[8192];
    volatile std::size_t bytes = sizeof source;
    std::memcpy(page, source, bytes);
    gAfter = 1;  // a call, not a jump: memcpy's caller is ours
  } else if (Mode(L"terminate")) {
    std::terminate();
  } else if (Mode(L"freeze")) {
    Sleep(3000);
  }
}

LRESULT CALLBACK WatchCreation(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_CREATEWND && !gFired) {
    wchar_t name[16] = {};
    GetClassNameW(reinterpret_cast<HWND>(wParam), name, 16);
    if (std::wcscmp(name, L"#32770") == 0) {
      gFired = true;
      // On the box's own window: its loop takes no thread messages.
      SetTimer(reinterpret_cast<HWND>(wParam), 0x7A11, 500, Fault);
    }
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

constexpr wchar_t kProbeClass[] = L"TaviFaultProbe";
constexpr UINT kProbeMessage = WM_APP + 0x7A1;
HWND gProbe = nullptr;

HMODULE OwnModule() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&OwnModule), &module);
  return module;
}

LRESULT CALLBACK ProbeProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kProbeMessage) {
    Fault(nullptr, 0, 0, 0);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// The click on the tool bar, as the dialog's loop takes it: the probe's
// message is then the next in the queue, for the action's first look.
LRESULT CALLBACK WatchClick(int code, WPARAM wParam, LPARAM lParam) {
  const auto* msg = reinterpret_cast<const MSG*>(lParam);
  if (code == HC_ACTION && wParam == PM_REMOVE && !gFired && msg->message == WM_LBUTTONUP) {
    wchar_t name[32] = {};
    GetClassNameW(msg->hwnd, name, 32);
    if (std::wcscmp(name, L"ToolbarWindow32") == 0) {
      gFired = true;
      WNDCLASSW probe = {};
      probe.lpfnWndProc = ProbeProc;
      probe.hInstance = OwnModule();
      probe.lpszClassName = kProbeClass;
      RegisterClassW(&probe);
      gProbe = CreateWindowExW(0, kProbeClass, nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, probe.hInstance,
                               nullptr);
      if (gProbe) PostMessageW(gProbe, kProbeMessage, 0, 0);
    }
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

// Armed when the library loads, on the thread that loads it (the host's).
struct TFaultSwitch {
  TFaultSwitch() {
    const DWORD length = GetEnvironmentVariableW(L"TAVI_FAULT", gMode, 32);
    if (length == 0 || length >= 32) gMode[0] = L'\0';
    if (std::wcsncmp(gMode, L"busy", 4) == 0) {
      gHook = SetWindowsHookExW(WH_GETMESSAGE, WatchClick, nullptr, GetCurrentThreadId());
    } else if (gMode[0]) {
      gHook = SetWindowsHookExW(WH_CBT, WatchCreation, nullptr, GetCurrentThreadId());
    }
  }
  ~TFaultSwitch() {
    if (gHook) UnhookWindowsHookEx(gHook);
    if (gProbe && IsWindow(gProbe)) DestroyWindow(gProbe);
    UnregisterClassW(kProbeClass, OwnModule());
    if (gLaterHook) UnhookWindowsHookEx(gLaterHook);
  }
} gFaultSwitch;

}  // namespace
