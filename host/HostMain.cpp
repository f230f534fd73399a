// scrivlex-host.exe: plays the Scrivlex editor for a plug-in DLL. It loads
// the DLL by path, resolves its three exports by name and calls them in the
// editor's order: the display name, the dialog on a document, the result
// with a retry when the buffer is too small. Every buffer it hands over has
// guard units or an inaccessible page behind it (Guarded.h), and every call
// is reported on standard output as one line, for the Windows tests.
// With --script a second thread drives the dialog as a person would
// (Driver.h).

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Driver.h"
#include "Guarded.h"
#include "HostIO.h"
#include "Win32Handles.h"

namespace host {
namespace {

using RegisterPluginFn = void (*)(wchar_t** name, std::int32_t limit);
using DoWorkFn = void (*)(void* hostValue, const wchar_t* text, std::int32_t hostNumber,
                          std::uint8_t* changed);
using GetResultFn = std::uint8_t (*)(wchar_t** buffer, std::uint32_t* size);

// Main prints this text with kScriptHelp appended when --help or -h is given. Each option
// described here is one that ParseOptions accepts, and each quoted output line is one that Host
// prints.
constexpr wchar_t kUsage[] =
    L"usage: scrivlex-host.exe [options] PLUGIN.dll [DOCUMENT]\n"
    L"\n"
    L"Plays the Scrivlex editor: ScrivlexPlugInRegisterPlugin, ScrivlexPlugInDoWork on\n"
    L"DOCUMENT (UTF-8, or UTF-16LE with its BOM), ScrivlexPluginGetResult (again with\n"
    L"a larger buffer when the first is too small). Paths are Windows paths; under\n"
    L"Wine the Linux tree is drive Z:.\n"
    L"\n"
    L"  --name-limit N      one ScrivlexPlugInRegisterPlugin with limit N (a buffer of\n"
    L"                      N + 1 units, at least 1); repeatable, in order; default 255\n"
    L"  --result-first SIZE one ScrivlexPluginGetResult before any work; repeatable\n"
    L"  --result-size SIZE  one ScrivlexPluginGetResult after the work instead of the\n"
    L"                      editor's own two tries; repeatable, in order\n"
    L"                      SIZE: a number, L, L-N, L+N (L: the result's length, learnt\n"
    L"                      first with a size 0 call when not known) or max (4294967295).\n"
    L"                      The buffer has room for SIZE + 1 units; a SIZE above 2^26\n"
    L"                      gets room for L + 1 only, so any write past that shows\n"
    L"  --null-text         passes a null text (no DOCUMENT)\n"
    L"  --no-work           no ScrivlexPlugInDoWork (and no result calls after it)\n"
    L"  --work-again        a second ScrivlexPlugInDoWork on the same document after\n"
    L"                      the first and its results, its message boxes answered\n"
    L"                      (\"work: again\" before it)\n"
    L"  --reload          with --work-again: unloads the plug-in before the second\n"
    L"                      work and loads it again at another address (\"plugin:\n"
    L"                      reloaded elsewhere\" or \"... at the same address\")\n"
    L"  --again-script STEPS the script of the second work (default: no-dialog)\n"
    L"  --host-windows N    the UI thread owns N top-level windows of its own besides\n"
    L"                      its main window, every other one shown; after each work\n"
    L"                      \"host-windows: A alive, D disabled, C closed\" (C: those\n"
    L"                      sent WM_CLOSE or destroyed by anyone but the host)\n"
    L"  --fault-in-window own|lstrcpy  the host's own window procedure faults\n"
    L"                      when it is first disabled (by the plug-in's dialog):\n"
    L"                      a write to no memory in its own code, or lstrcpyW into\n"
    L"                      no memory (which lstrcpyW takes itself: \"host-fault:\n"
    L"                      lstrcpyW taken\")\n"
    L"  --answer-probe      during each work a thread sends WM_NULL to the host's\n"
    L"                      window every 20 ms; after it \"answer: longest N ms\"\n"
    L"  --deny-window CLASS refuses, during ScrivlexPlugInDoWork, the creation of every\n"
    L"                      window of that class (a failing dialog, as on a system out\n"
    L"                      of window resources)\n"
    L"  --page-guard        every buffer ends where an inaccessible page begins, so an\n"
    L"                      overrun faults at once (\"fault: ...\", exit code 3); the\n"
    L"                      default puts 16 guard units behind each buffer\n"
    L"  --output FILE       writes the last result copied, in the document's encoding\n"
    L"  --print-result      prints every result copied as \"text: ...\"\n"
    L"  --script STEPS      drives the dialog from a second thread (below)\n"
    L"  --timeout MS        for every wait of the script (default 20000)\n"
    L"  --dpi-aware         runs DPI-aware per monitor, as current editors do (the\n"
    L"                      plug-in's dialog then scales itself); default: DPI-unaware\n"
    L"  --timing            prints \"timing: N ms ...\" from the last click to each\n"
    L"                      message box\n"
    L"\n"
    L"Exit code: 0 all well (an unwritten flag is reported, not judged), 1 a broken\n"
    L"guard, a changed pointer or input, a flag other than 0 or 1, a script error;\n"
    L"2 a usage or loading error; 3 a fault behind a buffer; 4 a fault that no\n"
    L"handler took (\"fault: unhandled exception ...\").\n\n";

// Threads of this process that started in the plug-in's image and still run.
int PluginThreads(HMODULE plugin) {
  using QueryThreadFn = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
  // NtQueryInformationThread is looked up by name in ntdll at run time. A null result makes the
  // function answer -1, which Work prints unchanged as "plugin-threads: -1".
  const auto query = reinterpret_cast<QueryThreadFn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationThread")));
  MODULEINFO image = {};
  // The image's base and size are taken once, before the walk. Every thread start address is then
  // compared against this range.
  if (!query || !GetModuleInformation(GetCurrentProcess(), plugin, &image, sizeof image)) return -1;
  const auto base = reinterpret_cast<std::uintptr_t>(image.lpBaseOfDll);
  // A Toolhelp thread snapshot lists the threads of every process on the system. The loop keeps
  // only those whose owner is this process.
  UniqueFile snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
  if (!snapshot) return -1;
  int count = 0;
  THREADENTRY32 entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot.get(), &entry); more; more = Thread32Next(snapshot.get(), &entry)) {
    if (entry.th32OwnerProcessID != GetCurrentProcessId()) continue;
    // Threads that cannot be opened or queried are skipped, not counted. A thread that ended after
    // the snapshot therefore drops out.
    UniqueFile thread(OpenThread(THREAD_QUERY_INFORMATION, FALSE, entry.th32ThreadID));
    void* start = nullptr;
    // Info class 9 gives the start routine the thread was created with, not its current
    // instruction. A thread started in the plug-in still counts while it runs code elsewhere.
    constexpr int kThreadQuerySetWin32StartAddress = 9;
    if (!thread || query(thread.get(), kThreadQuerySetWin32StartAddress, &start, sizeof start, nullptr) != 0) continue;
    const auto address = reinterpret_cast<std::uintptr_t>(start);
    // The first test excludes addresses below base, so the unsigned difference is the offset into
    // the image. For example, with base 0x10000000 and SizeOfImage 0x5000, starts from 0x10000000
    // through 0x10004FFF are counted.
    if (address >= base && address - base < image.SizeOfImage) ++count;
  }
  return count;
}

// The class --deny-window refuses; read by the creation hook.
const std::wstring* gDeniedClass = nullptr;

// The fill value is written before each call and the guard value behind the buffer. The two
// differ, so the report can tell untouched room from an overrun.
constexpr wchar_t kFillUnit = 0xFDFD;   // what a buffer holds before the call
constexpr wchar_t kGuardUnit = 0xFEEE;  // what stands behind it
constexpr std::uint8_t kFlagFill = 0xCC;
constexpr std::uint8_t kFlagGuard = 0xA5;
// Sizes above this many units (2^26) do not get a buffer of their own size. CallGetResult gives
// them room for L + 1 units only, so the plug-in is told a huge size but any write past its result
// reaches the guard.
constexpr std::uint32_t kLargestRoom = 1u << 26;

// One parsed SIZE argument. text keeps the spelling as given, so the report line can show both the
// spelling and the number it resolved to.
struct SizeSpec {
  enum class Kind { Number, LengthPlus, Max } kind = Kind::Number;
  std::int64_t value = 0;  // the number, or the offset from L
  std::wstring text;
};

// Filled once by ParseOptions and read by Host through a const reference. Main's local therefore
// has to outlive the Host it builds, which it does.
struct Options {
  std::wstring plugin;
  std::wstring document;
  std::vector<std::int32_t> nameLimits;
  std::vector<SizeSpec> resultsFirst;
  std::vector<SizeSpec> results;
  bool nullText = false;
  bool work = true;
  bool workAgain = false;
  std::wstring denyClass;
  Placement placement = Placement::GuardUnits;
  std::wstring output;
  bool printResult = false;
  bool hasScript = false;
  std::wstring script;
  DWORD timeoutMs = 20000;
  bool timing = false;
  bool dpiAware = false;
  bool reload = false;
  std::wstring againScript;
  int hostWindows = 0;
  bool answerProbe = false;
  std::wstring faultInWindow;
};

// Accepts at most one sign and then 1 to 12 decimal digits. Twelve digits stay below 10^12, so the
// accumulation cannot overflow int64 before the range check. For example, "+7" gives 7, and "-5"
// against a low bound of 0 fails. On any failure value is left untouched.
bool ParseInteger(std::wstring_view text, std::int64_t low, std::int64_t high, std::int64_t& value) {
  bool negative = false;
  if (!text.empty() && (text.front() == L'-' || text.front() == L'+')) {
    negative = text.front() == L'-';
    text.remove_prefix(1);
  }
  if (text.empty() || text.size() > 12) return false;
  std::int64_t result = 0;
  for (const wchar_t c : text) {
    if (c < L'0' || c > L'9') return false;
    result = result * 10 + (c - L'0');
  }
  if (negative) result = -result;
  if (result < low || result > high) return false;
  value = result;
  return true;
}

// Three forms are accepted. "max" becomes Max. "L", "L-3" and "L+3" become LengthPlus, with an
// offset within ±1000000. Anything else must be a plain number from 0 to UINT32_MAX. spec.text is
// stored first, even when parsing then fails.
bool ParseSize(std::wstring_view text, SizeSpec& spec) {
  spec.text = std::wstring(text);
  if (text == L"max") {
    spec.kind = SizeSpec::Kind::Max;
    return true;
  }
  if (!text.empty() && text.front() == L'L') {
    spec.kind = SizeSpec::Kind::LengthPlus;
    spec.value = 0;
    // A bare "L" means an offset of 0. For "L+5", substr(1) is "+5", and ParseInteger reads that
    // with its own sign handling.
    return text.size() == 1 || ParseInteger(text.substr(1), -1000000, 1000000, spec.value);
  }
  spec.kind = SizeSpec::Kind::Number;
  return ParseInteger(text, 0, std::numeric_limits<std::uint32_t>::max(), spec.value);
}

// Returns false after printing why; help sets exit code 0.
bool ParseOptions(int argc, wchar_t** argv, Options& options, bool& help) {
  // Non-option arguments in order: the plug-in path first, then the document.
  std::vector<std::wstring> positional;
  for (int i = 1; i < argc; ++i) {
    const std::wstring_view arg = argv[i];
    // Takes the following argument as the current option's value and advances i past it, so that
    // value is never seen as a positional. At the end of argv it prints which option lacked a
    // value.
    auto next = [&](std::wstring_view& value) {
      if (i + 1 >= argc) {
        PrintError(L"scrivlex-host: " + std::wstring(arg) + L" needs a value");
        return false;
      }
      value = argv[++i];
      return true;
    };
    std::wstring_view value;
    // Returning false with help set tells Main to print the usage text and exit 0 instead of 2.
    if (arg == L"--help" || arg == L"-h") {
      help = true;
      return false;
    } else if (arg == L"--name-limit") {
      std::int64_t limit = 0;
      if (!next(value)) return false;
      // The limit may be any negative int32. CallRegister still passes the negative number to the
      // plug-in but clamps the buffer to one unit.
      if (!ParseInteger(value, std::numeric_limits<std::int32_t>::min(), 100000, limit)) {
        PrintError(L"scrivlex-host: --name-limit takes a number up to 100000: " + std::wstring(value));
        return false;
      }
      options.nameLimits.push_back(static_cast<std::int32_t>(limit));
    } else if (arg == L"--result-first" || arg == L"--result-size") {
      SizeSpec spec;
      if (!next(value)) return false;
      if (!ParseSize(value, spec)) {
        PrintError(L"scrivlex-host: a size is a number, L, L-N, L+N or max: " + std::wstring(value));
        return false;
      }
      (arg == L"--result-first" ? options.resultsFirst : options.results).push_back(spec);
    } else if (arg == L"--null-text") {
      options.nullText = true;
    } else if (arg == L"--deny-window") {
      std::wstring_view className;
      if (!next(className)) return false;
      options.denyClass = std::wstring(className);
    } else if (arg == L"--work-again") {
      options.workAgain = true;
    } else if (arg == L"--no-work") {
      options.work = false;
    } else if (arg == L"--page-guard") {
      options.placement = Placement::PageEnd;
    } else if (arg == L"--output") {
      if (!next(value)) return false;
      options.output = std::wstring(value);
    } else if (arg == L"--print-result") {
      options.printResult = true;
    } else if (arg == L"--script") {
      if (!next(value)) return false;
      options.hasScript = true;
      options.script = std::wstring(value);
    } else if (arg == L"--timeout") {
      std::int64_t ms = 0;
      if (!next(value)) return false;
      if (!ParseInteger(value, 1, 3600000, ms)) {
        PrintError(L"scrivlex-host: --timeout takes milliseconds: " + std::wstring(value));
        return false;
      }
      options.timeoutMs = static_cast<DWORD>(ms);
    } else if (arg == L"--reload") {
      options.reload = true;
    } else if (arg == L"--again-script") {
      if (!next(value)) return false;
      options.againScript = std::wstring(value);
    } else if (arg == L"--host-windows") {
      std::int64_t count = 0;
      if (!next(value)) return false;
      if (!ParseInteger(value, 0, 1000, count)) {
        PrintError(L"scrivlex-host: --host-windows takes a number up to 1000: " + std::wstring(value));
        return false;
      }
      options.hostWindows = static_cast<int>(count);
    } else if (arg == L"--fault-in-window") {
      if (!next(value)) return false;
      if (value != L"own" && value != L"lstrcpy") {
        PrintError(L"scrivlex-host: --fault-in-window takes own or lstrcpy: " + std::wstring(value));
        return false;
      }
      options.faultInWindow = std::wstring(value);
    } else if (arg == L"--answer-probe") {
      options.answerProbe = true;
    } else if (arg == L"--dpi-aware") {
      options.dpiAware = true;
    } else if (arg == L"--timing") {
      options.timing = true;
    } else if (arg.size() > 1 && arg.front() == L'-') {
      PrintError(L"scrivlex-host: unknown option " + std::wstring(arg));
      return false;
    } else {
      positional.emplace_back(arg);
    }
  }
  // A document is required only when work runs on real text. With --no-work a document is allowed
  // but not needed. Traces: "--null-text a.dll b.txt" gives wanted 1 and two positionals, an
  // error; "--no-work a.dll b.txt" passes by the second clause.
  const std::size_t wanted = options.work && !options.nullText ? 2 : 1;
  if (positional.size() < 1 || positional.size() > 2 ||
      (positional.size() != wanted && !(positional.size() == 2 && !options.work))) {
    PrintError(wanted == 2 ? L"scrivlex-host: give the plug-in and a document"
                           : L"scrivlex-host: give the plug-in (and no document with --null-text)");
    return false;
  }
  options.plugin = positional[0];
  if (positional.size() == 2) options.document = positional[1];
  // With no --name-limit, one registration with limit 255 stands in, which is the editor's
  // default.
  if (options.nameLimits.empty()) options.nameLimits.push_back(255);
  return true;
}

// Only forward slashes are replaced. Drive letters and relative parts pass through unchanged for
// LoadLibraryW and the file functions.
std::wstring WindowsPath(std::wstring path) {
  for (wchar_t& c : path) {
    if (c == L'/') c = L'\\';
  }
  return path;
}

// The text before the first NUL among the first count units.
std::wstring_view TextBeforeNul(const wchar_t* units, std::size_t count) {
  // The scan stops at count when no NUL is found. A buffer written to its very end without a
  // terminator therefore yields all count units.
  std::size_t length = 0;
  while (length < count && units[length] != L'\0') ++length;
  return std::wstring_view(units, length);
}

// --fault-in-window: what the host's window procedure does when first
// disabled; empty for nothing.
std::wstring gFaultInWindow;

void FaultInWindow() {
  // The page is reserved once and never committed, so any read or write through nowhere faults.
  static void* nowhere = VirtualAlloc(nullptr, 4096, MEM_RESERVE, PAGE_NOACCESS);
  if (gFaultInWindow == L"own") {
    PrintLine(L"host-fault: own");
    *static_cast<volatile int*>(nowhere) = 1;
  } else if (gFaultInWindow == L"lstrcpy") {
    // lstrcpyW takes a fault of its own and answers null.
    const wchar_t* copied = lstrcpyW(static_cast<wchar_t*>(nowhere), L"Scrivlex");
    // A null return from lstrcpyW shows that it took the access fault itself. A non-null return
    // means the copy went through.
    PrintLine(copied ? L"host-fault: lstrcpyW copied" : L"host-fault: lstrcpyW taken");
  }
  // Clearing the setting makes the fault happen on the first disable only. Later WM_ENABLE
  // messages reach DefWindowProcW untouched.
  gFaultInWindow.clear();
}

LRESULT CALLBACK HostWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // DefWindowProcW would destroy the window on WM_CLOSE, so it is answered here instead. Anything
  // that tries to close the editor during the work leaves it standing.
  if (message == WM_CLOSE) return 0;  // the editor's window stays while a plug-in runs
  // Only a disable (wParam 0) triggers it, and only while a fault is still pending.
  if (message == WM_ENABLE && !wParam && !gFaultInWindow.empty()) FaultInWindow();
  return DefWindowProcW(window, message, wParam, lParam);
}

// The editor's own main window: the plug-in's dialog must disable it while
// it is open and enable it again when it closes, as a modal dialog does.
HWND CreateHostWindow(const std::wstring& document) {
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = HostWindowProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
  wc.lpszClassName = L"ScrivlexHostWindow";
  // The return value is not checked. On the second work the class already exists, registration
  // fails, and CreateWindowExW uses the earlier registration.
  RegisterClassExW(&wc);
  HWND window = CreateWindowExW(0, wc.lpszClassName, L"Scrivlex (Testhost)", WS_OVERLAPPEDWINDOW,
                                16, 16, 360, 160, nullptr, nullptr, wc.hInstance, nullptr);
  if (window == nullptr) return nullptr;
  const std::wstring caption = L"Dokument: " + (document.empty() ? L"(kein Text)" : document);
  // The caption label is a child of the main window and is destroyed with it when Work's
  // UniqueWindow goes out of scope.
  CreateWindowExW(0, L"STATIC", caption.c_str(), WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, 12,
                  12, 330, 90, window, nullptr, wc.hInstance, nullptr);
  ShowWindow(window, SW_SHOWNORMAL);
  UpdateWindow(window);
  return window;
}

// The editor's other windows (its forms, hidden helpers): anything but the
// host that closes or destroys one is counted.
int gFormsClosed = 0;
bool gHostClosing = false;

LRESULT CALLBACK HostFormProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // WM_CLOSE is counted and then swallowed. A form that got it stays alive, so the report can show
  // the same form as both alive and closed.
  if (message == WM_CLOSE) {
    ++gFormsClosed;
    return 0;  // a real form might close its document here
  }
  // WM_DESTROY counts only while gHostClosing is false. A form destroyed by anything but the host
  // during that time is counted.
  if (message == WM_DESTROY && !gHostClosing) ++gFormsClosed;
  return DefWindowProcW(window, message, wParam, lParam);
}

std::vector<HWND> CreateHostForms(int count) {
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = HostFormProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
  wc.lpszClassName = L"ScrivlexHostForm";
  RegisterClassExW(&wc);
  std::vector<HWND> forms;
  // The forms are laid out ten to a row, eight pixels apart. For example, i = 13 lands at (924,
  // 658).
  for (int i = 0; i < count; ++i) {
    // Small and at the screen's bottom right, out of the dialog's way.
    HWND form = CreateWindowExW(WS_EX_TOOLWINDOW, wc.lpszClassName, L"Formular", WS_POPUP | WS_BORDER,
                                900 + i % 10 * 8, 650 + i / 10 * 8, 40, 30, nullptr, nullptr, wc.hInstance, nullptr);
    // A form whose creation fails is skipped. The returned list can therefore be shorter than
    // count, and the "alive" figure counts only what was made.
    if (!form) continue;
    // Even indexes are shown without taking activation and odd ones stay hidden. This gives the
    // "every other one shown" of --host-windows.
    if (i % 2 == 0) ShowWindow(form, SW_SHOWNOACTIVATE);
    forms.push_back(form);
  }
  return forms;
}

// Sends WM_NULL to the host's window every 20 ms while the plug-in works and
// keeps the longest wait for an answer.
class AnswerProbe {
 public:
  // The stop event is manual-reset, so once set, every later wait in Main sees it. The thread
  // starts at once with this object's address, which is why copying is deleted.
  explicit AnswerProbe(HWND window) : window_(window) {
    stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    thread_ = CreateThread(nullptr, 0, &AnswerProbe::Main, this, 0, nullptr);
  }
  // The destructor stops the probe, so the thread never outlives the object whose fields it
  // writes.
  ~AnswerProbe() { Stop(); }
  AnswerProbe(const AnswerProbe&) = delete;
  AnswerProbe& operator=(const AnswerProbe&) = delete;
  // The longest time the window took to answer, in milliseconds.
  unsigned long long Stop() {
    if (thread_) {
      SetEvent(stop_);
      // The probe may be sending to this very thread: take what it sends
      // while waiting for it.
      while (MsgWaitForMultipleObjects(1, &thread_, FALSE, INFINITE, QS_SENDMESSAGE) == WAIT_OBJECT_0 + 1) {
        MSG msg = {};
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
      }
      CloseHandle(thread_);
      thread_ = nullptr;
    }
    if (stop_) CloseHandle(stop_);
    stop_ = nullptr;
    return longest_;
  }

 private:
  // The 20 ms wait timeout is the probe's interval, and the set stop event ends the loop. Each
  // round times the full send, so a window that answers late shows up here, up to 60 seconds with
  // SMTO_NORMAL.
  static DWORD WINAPI Main(void* self) {
    auto& probe = *static_cast<AnswerProbe*>(self);
    while (WaitForSingleObject(probe.stop_, 20) == WAIT_TIMEOUT) {
      const ULONGLONG start = GetTickCount64();
      DWORD_PTR ignored = 0;
      SendMessageTimeoutW(probe.window_, WM_NULL, 0, 0, SMTO_NORMAL, 60000, &ignored);
      // longest_ is written only on the probe thread. Stop reads it only after that thread has
      // ended.
      probe.longest_ = std::max(probe.longest_, GetTickCount64() - start);
    }
    return 0;
  }

  HWND window_;
  HANDLE stop_ = nullptr;
  HANDLE thread_ = nullptr;
  unsigned long long longest_ = 0;
};

// Drains whatever is queued without blocking. Work uses it once the host window exists and while
// it waits for the script thread.
void PumpPending() {
  MSG msg = {};
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

class Host {
 public:
  // module_ refers to Main's own UniqueModule, so Reload can replace the library that Main later
  // releases. plugin_ and the three function pointers are copies that Reload refreshes.
  Host(const Options& options, UniqueModule& plugin, RegisterPluginFn registerPlugin, DoWorkFn doWork,
       GetResultFn getResult)
      : options_(options), module_(plugin), plugin_(plugin.get()), register_(registerPlugin), doWork_(doWork),
        getResult_(getResult) {}

  // The calls follow the editor's order: every registration, then any early results, then the work
  // and its results. The results come either the editor's way or by the listed sizes. A second
  // work, if asked for, always uses the editor's two tries, whatever --result-size says.
  int Run() {
    for (const std::int32_t limit : options_.nameLimits) CallRegister(limit);
    for (const SizeSpec& spec : options_.resultsFirst) CallGetResult(spec);
    if (options_.work) {
      if (!Work()) return Exit();
      if (options_.results.empty()) {
        GetResultAsEditor();
      } else {
        for (const SizeSpec& spec : options_.results) CallGetResult(spec);
      }
      if (options_.workAgain) {
        if (options_.reload && !Reload()) return Exit();
        PrintLine(L"work: again");
        again_ = true;
        if (!Work()) return Exit();
        GetResultAsEditor();
      }
    }
    // Only the last copied result is written, in the encoding ReadDocument found for the document.
    if (haveResult_ && !options_.output.empty()) {
      std::wstring error;
      if (!WriteDocument(WindowsPath(options_.output), result_, document_.encoding, error)) {
        PrintLine(L"error: " + error);
        failed_ = true;
      }
    }
    return Exit();
  }

 private:
  // Any violation or error inside Host gives 1. Loading and usage errors are reported by Main
  // itself with 2.
  int Exit() const { return failed_ ? 1 : 0; }

  // Unloads the plug-in and loads it again where the old image cannot be:
  // a library that left anything behind pointing into it shows then.
  bool Reload() {
    // The path and the image range are read before the unload, because the module handle means
    // nothing afterwards.
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(plugin_, path, MAX_PATH);
    MODULEINFO image = {};
    GetModuleInformation(GetCurrentProcess(), plugin_, &image, sizeof image);
    module_.reset();
    PrintLine(L"plugin: unloaded");
    // Reserving the old image range as no-access before loading forces the loader to pick another
    // base. If the reservation fails, blocker is null, the library may come back at the same
    // address, and the line below reports that.
    void* blocker = VirtualAlloc(image.lpBaseOfDll, image.SizeOfImage, MEM_RESERVE, PAGE_NOACCESS);
    module_.reset(LoadLibraryW(path));
    // The blocker is released right after the load, so the old range is held only while
    // LoadLibraryW runs.
    if (blocker) VirtualFree(blocker, 0, MEM_RELEASE);
    if (!module_) {
      PrintLine(L"error: cannot load the plug-in again (error " + std::to_wstring(GetLastError()) + L")");
      failed_ = true;
      return false;
    }
    plugin_ = module_.get();
    // All three exports are looked up again in the new image. The earlier pointers went with the
    // old image.
    register_ = reinterpret_cast<RegisterPluginFn>(
        reinterpret_cast<void*>(GetProcAddress(plugin_, "ScrivlexPlugInRegisterPlugin")));
    doWork_ = reinterpret_cast<DoWorkFn>(reinterpret_cast<void*>(GetProcAddress(plugin_, "ScrivlexPlugInDoWork")));
    getResult_ =
        reinterpret_cast<GetResultFn>(reinterpret_cast<void*>(GetProcAddress(plugin_, "ScrivlexPluginGetResult")));
    if (!register_ || !doWork_ || !getResult_) {
      PrintLine(L"error: the reloaded plug-in lacks one of the three Scrivlex exports");
      failed_ = true;
      return false;
    }
    PrintLine(plugin_ == image.lpBaseOfDll ? L"plugin: reloaded at the same address" : L"plugin: reloaded elsewhere");
    return true;
  }

  // A violation marks the run failed but does not stop it, so every later report line still
  // appears.
  void Violation(const std::wstring& what) {
    PrintLine(L"violation: " + what);
    failed_ = true;
  }

  void CallRegister(std::int32_t limit) {
    // Room is the limit clamped at zero, plus one. For example, limit 255 gives 256 units, and
    // limit -4 gives 1 unit while -4 is still passed to the plug-in.
    const std::size_t room = static_cast<std::size_t>(std::max<std::int32_t>(limit, 0)) + 1;
    GuardedBuffer<wchar_t> buffer(room, kFillUnit, kGuardUnit, options_.placement, L"name");
    wchar_t* pointer = buffer.data();
    // The plug-in gets the address of the host's pointer and writes through it. Afterwards the
    // host checks that the pointer itself still points at its buffer.
    register_(&pointer, limit);
    // The report shows the extent GuardedBuffer measures as written, and the text up to the first
    // NUL within it.
    const std::size_t units = buffer.WrittenExtent();
    PrintLine(L"name: limit=" + std::to_wstring(limit) + L" -> \"" +
              EscapeForLine(TextBeforeNul(buffer.data(), units)) + L"\" units=" +
              std::to_wstring(units) + L" guard=" + buffer.GuardWord() +
              (pointer == buffer.data() ? L" pointer=kept" : L" pointer=changed"));
    if (!buffer.GuardIntact()) Violation(L"the display name ran past its buffer");
    if (pointer != buffer.data()) Violation(L"the plug-in changed the host's name pointer");
  }

  bool Work() {
    if (!options_.nullText) {
      std::wstring error;
      // The document is read again on each work, so the second work sees the file as it is then.
      if (!ReadDocument(WindowsPath(options_.document), document_, error)) {
        PrintLine(L"error: " + error);
        failed_ = true;
        return false;
      }
    }
    // The text the plug-in reads, NUL-terminated, with its end at the guard.
    std::optional<GuardedBuffer<wchar_t>> input;
    if (!options_.nullText) {
      // The buffer is one unit longer than the text. The terminator set below sits in that last
      // unit, so the guard begins right after the NUL.
      input.emplace(document_.text.size() + 1, kFillUnit, kGuardUnit, options_.placement, L"input text");
      std::wmemcpy(input->data(), document_.text.data(), document_.text.size());
      input->data()[document_.text.size()] = L'\0';
      PrintLine(L"work: " + std::to_wstring(document_.text.size()) + L" units");
    } else {
      PrintLine(L"work: null text");
    }
    // A one-byte flag, filled with kFlagFill. If the plug-in never writes it, it still reads that
    // value afterwards.
    GuardedBuffer<std::uint8_t> flag(1, kFlagFill, kFlagGuard, options_.placement, L"changed flag");

    // The forms are made once, with the first work, and reused by the second. gFormsClosed is
    // never reset, so its count covers both works.
    if (forms_.empty() && options_.hostWindows > 0) forms_ = CreateHostForms(options_.hostWindows);
    // A new host window is made for each work. UniqueWindow destroys it when Work returns.
    UniqueWindow window(CreateHostWindow(options_.nullText ? std::wstring() : options_.document));
    if (!window) {
      PrintLine(L"error: cannot create the host's window (error " + std::to_wstring(GetLastError()) + L")");
      failed_ = true;
      return false;
    }
    // Pending messages are handled once, before the plug-in runs, so it starts against a shown and
    // painted editor window.
    PumpPending();

    bool driverFailed = false;
    // The second work always gets a driver, with "no-dialog" as its default script. This is how
    // its message boxes are answered without --script.
    if (options_.hasScript || again_) {
      std::vector<Step> steps;
      std::wstring error;
      const std::wstring againScript = options_.againScript.empty() ? L"no-dialog" : options_.againScript;
      if (!ParseScript(again_ ? againScript : options_.script, steps, error)) {
        PrintError(L"scrivlex-host: " + error);
        failed_ = true;
        return false;
      }
      DriverSettings settings;
      settings.hostWindow = window.get();
      settings.timeoutMs = options_.timeoutMs;
      settings.timing = options_.timing;
      // The driver is constructed here, on the UI thread, before its thread starts, as Driver.h
      // requires. It lives on this stack, so its thread must end before this block closes; the
      // wait loop below ensures that.
      ScriptDriver driver(std::move(steps), settings);
      // The captureless lambda converts to the thread routine pointer. Its argument is the
      // driver's address.
      UniqueFile thread(CreateThread(
          nullptr, 0,
          [](void* self) -> DWORD {
            static_cast<ScriptDriver*>(self)->Run();
            return 0;
          },
          &driver, 0, nullptr));
      if (!thread) {
        PrintLine(L"error: cannot start the script's thread");
        failed_ = true;
        return false;
      }
      // The probe runs only for the length of the plug-in call, so the longest wait it reports
      // falls inside ScrivlexPlugInDoWork.
      std::optional<AnswerProbe> probe;
      if (options_.answerProbe) probe.emplace(window.get());
      // The call blocks this UI thread until the plug-in returns. Meanwhile the driver acts on the
      // dialog from its own thread.
      CallDoWork(input ? input->data() : nullptr, flag.data());
      if (probe) longestUnanswered_ = probe->Stop();
      // The probe is stopped before the driver is told, so the probe's measurement excludes the
      // time spent waiting for the driver.
      driver.PluginReturned();
      // The driver may still be asking this thread something: keep answering.
      HANDLE handle = thread.get();
      // QS_ALLINPUT wakes on any message, and each one is pumped, so the driver's sends to this
      // thread's windows are answered. The loop ends when the thread handle is signalled, which is
      // WAIT_OBJECT_0.
      while (MsgWaitForMultipleObjects(1, &handle, FALSE, INFINITE, QS_ALLINPUT) == WAIT_OBJECT_0 + 1) {
        PumpPending();
      }
      driverFailed = driver.Failed();
    } else {
      CallDoWork(input ? input->data() : nullptr, flag.data());
    }
    // After the driver's last line, so that the report's order is stable.
    PrintLine(L"returned");
    if (options_.answerProbe) PrintLine(L"answer: longest " + std::to_wstring(longestUnanswered_) + L" ms");

    const std::uint8_t value = flag.data()[0];
    // Fill is checked first because its value (204) is above 1, so an untouched flag is reported
    // as unwritten rather than invalid. A value of 2, for example, is reported as invalid.
    if (value == kFlagFill) {
      PrintLine(L"changed: unwritten");
    } else if (value <= 1) {
      PrintLine(L"changed: " + std::to_wstring(value));
    } else {
      PrintLine(L"changed: invalid " + std::to_wstring(value));
      Violation(L"the changed flag is neither 0 nor 1");
    }
    PrintLine(std::wstring(L"flag-guard: ") + flag.GuardWord());
    if (!flag.GuardIntact()) Violation(L"the plug-in wrote past the changed flag");
    if (input) {
      // The input counts as kept only if the text units, the terminator and the guard behind them
      // are all as the host left them.
      const bool kept = std::wmemcmp(input->data(), document_.text.data(), document_.text.size()) == 0 &&
                        input->data()[document_.text.size()] == L'\0' && input->GuardIntact();
      PrintLine(kept ? L"input: kept" : L"input: changed");
      if (!kept) Violation(L"the plug-in wrote into the host's text");
    }
    // This reads the state after the return. A dialog that disabled the editor while open should
    // have enabled it again by now.
    PrintLine(IsWindowEnabled(window.get()) ? L"host-window: enabled" : L"host-window: disabled");
    if (options_.hostWindows > 0) {
      int alive = 0;
      int disabled = 0;
      for (HWND form : forms_) {
        // Destroyed forms fail IsWindow and are left out of both the alive and the disabled
        // counts.
        if (!IsWindow(form)) continue;
        ++alive;
        if (!IsWindowEnabled(form)) ++disabled;
      }
      PrintLine(L"host-windows: " + std::to_wstring(alive) + L" alive, " + std::to_wstring(disabled) +
                L" disabled, " + std::to_wstring(gFormsClosed) + L" closed");
    }
    // A plug-in may keep no thread of its own running between calls.
    PrintLine(L"plugin-threads: " + std::to_wstring(PluginThreads(plugin_)));
    if (driverFailed) failed_ = true;
    // Dropping the learnt length makes any L-based size after this work learn it anew with a
    // size-0 call.
    knownLength_.reset();  // a new result from here on
    return true;
  }

  void CallDoWork(const wchar_t* text, std::uint8_t* flag) {
    // deny goes out of scope when the call returns, so refusals cover only window creation during
    // ScrivlexPlugInDoWork.
    UniqueHook deny;
    if (!options_.denyClass.empty()) {
      gDeniedClass = &options_.denyClass;
      // The hook is tied to this thread only. Windows created on other threads, such as the
      // driver's, are never refused.
      deny.reset(SetWindowsHookExW(WH_CBT, &DenyCreation, nullptr, GetCurrentThreadId()));
      if (!deny) PrintLine(L"error: cannot watch window creation");
    }
    // The two values the editor passes for its own use; the plug-in ignores them.
    doWork_(reinterpret_cast<void*>(static_cast<std::uintptr_t>(0x5C71u)), text, 0x5C71, flag);
  }

  // A CBT hook that answers "no" to the creation of the denied class: the
  // creating call then fails as it would on a system out of resources.
  static LRESULT CALLBACK DenyCreation(int code, WPARAM wParam, LPARAM lParam) {
    // At HCBT_CREATEWND the window handle exists, but its creation has not finished. Returning 1
    // makes the creating call fail.
    if (code == HCBT_CREATEWND && gDeniedClass) {
      wchar_t name[256] = {};
      GetClassNameW(reinterpret_cast<HWND>(wParam), name, 256);
      // The class name is compared exactly, case included, against the text given to
      // --deny-window.
      if (*gDeniedClass == name) {
        PrintLine(L"denied: " + *gDeniedClass);
        return 1;
      }
    }
    // Every other notification and every other class is passed on unchanged.
    return CallNextHookEx(nullptr, code, wParam, lParam);
  }

  // The editor's way: a buffer as large as the text it gave, and a second
  // try with the length it learnt when that is too small.
  void GetResultAsEditor() {
    SizeSpec first;
    // The first try is sized to the document's length in units. For example, a 10-unit document
    // with a 14-unit result gives size 10 and room 11. The plug-in answers 0 and writes back 14,
    // and the retry then uses size 14 with room 15.
    first.value = static_cast<std::int64_t>(document_.text.size());
    first.text = std::to_wstring(first.value);
    // An answer of 1 means the result was copied, so no retry follows.
    if (CallGetResult(first) == 1) return;
    if (!knownLength_) return;
    SizeSpec retry;
    retry.value = *knownLength_;
    retry.text = std::to_wstring(retry.value);
    // A failed retry is a violation because it already used the length the plug-in itself
    // reported.
    if (CallGetResult(retry) != 1) Violation(L"the second try with the length reported failed");
  }

  int CallGetResult(const SizeSpec& spec) {
    std::uint32_t size = 0;
    std::size_t room = 0;
    // Asks once with size 0 to learn L when it is not yet known. That call prints its own line
    // first and sets knownLength_; if it still has none, 0 is used.
    auto needLength = [&]() -> std::int64_t {
      if (!knownLength_) {
        SizeSpec probe;
        probe.text = L"0";
        CallGetResult(probe);
      }
      return knownLength_.value_or(0);
    };
    switch (spec.kind) {
      case SizeSpec::Kind::Number:
        size = static_cast<std::uint32_t>(spec.value);
        break;
      case SizeSpec::Kind::Max:
        size = std::numeric_limits<std::uint32_t>::max();
        break;
      case SizeSpec::Kind::LengthPlus: {
        // For example, with L = 14, "L-3" gives 11, and "L-20" gives -6. The second is out of
        // range and returns -1 without calling the plug-in.
        const std::int64_t wanted = needLength() + spec.value;
        if (wanted < 0 || wanted > std::numeric_limits<std::uint32_t>::max()) {
          PrintLine(L"error: size " + spec.text + L" is out of range");
          failed_ = true;
          return -1;
        }
        size = static_cast<std::uint32_t>(wanted);
        break;
      }
    }
    // Room is size + 1 up to kLargestRoom, else L + 1. For example, size 11 gets 12 units, while
    // max gets L + 1 even though 4294967295 is what the plug-in is told. The latter may first cost
    // a size-0 call to learn L.
    room = size <= kLargestRoom ? std::size_t{size} + 1
                                : static_cast<std::size_t>(needLength()) + 1;
    GuardedBuffer<wchar_t> buffer(room, kFillUnit, kGuardUnit, options_.placement, L"result");
    wchar_t* pointer = buffer.data();
    // The size passed in is kept because the plug-in writes its own value back through &size.
    const std::uint32_t sizeIn = size;
    const std::uint8_t answer = getResult_(&pointer, &size);
    const std::size_t units = buffer.WrittenExtent();
    std::wstring line = L"result: size=" + spec.text;
    if (spec.kind != SizeSpec::Kind::Number) line += L"=" + std::to_wstring(sizeIn);
    line += L" room=" + std::to_wstring(room) + L" -> " + std::to_wstring(answer) +
            L" size=" + std::to_wstring(size) + L" units=" + std::to_wstring(units);
    // end=nul when the last unit written is a NUL. When nothing was written, no end field appears.
    if (units > 0) line += buffer.data()[units - 1] == L'\0' ? L" end=nul" : L" end=other";
    line += std::wstring(L" guard=") + buffer.GuardWord();
    line += pointer == buffer.data() ? L" pointer=kept" : L" pointer=changed";
    PrintLine(line);
    if (!buffer.GuardIntact()) Violation(L"the result ran past its buffer");
    if (pointer != buffer.data()) Violation(L"the plug-in changed the host's result pointer");
    // Whatever size came back becomes the known length, even from a call that failed or copied
    // nothing.
    knownLength_ = size;
    // The result is copied only when the answer is 1 and size < room, so assign never reads past
    // the buffer. Exactly size units are taken, without the terminator.
    if (answer == 1 && size < room) {
      result_.assign(buffer.data(), size);
      haveResult_ = true;
      if (options_.printResult) PrintLine(L"text: " + EscapeForLine(result_));
    }
    // The plug-in's answer byte, widened to int. -1 comes only from an out-of-range L-based size.
    return answer;
  }

  // Options are held by reference, so they must outlive the Host.
  const Options& options_;
  // A reference into Main's handle. Resetting it in Reload frees the library Main loaded, and
  // Main's later reset frees the reloaded one.
  UniqueModule& module_;
  std::vector<HWND> forms_;  // the editor's other windows, made with the first work
  unsigned long long longestUnanswered_ = 0;
  HMODULE plugin_;  // to tell its threads from everybody else's
  RegisterPluginFn register_;
  DoWorkFn doWork_;
  GetResultFn getResult_;
  Document document_;
  // The size the plug-in last wrote back. It is empty until the first result call after each work.
  std::optional<std::int64_t> knownLength_;
  std::wstring result_;
  bool haveResult_ = false;
  bool failed_ = false;
  bool again_ = false;  // the second work answers boxes and expects no dialog
};

// The editor's DPI mode, looked up at run time as an editor built for older
// systems would: per-monitor aware (version 2 where the system has it), or
// unaware, where the system scales the windows itself. A process whose
// awareness is already fixed (Wine makes every process per-monitor aware)
// still gets an unaware UI thread, which is what decides for the windows it
// creates. Returns false when the wanted mode cannot be had.
bool ApplyDpiMode(bool aware) {
  using SetContextFn = BOOL(WINAPI*)(HANDLE);
  using SetThreadContextFn = HANDLE(WINAPI*)(HANDLE);
  using GetThreadContextFn = HANDLE(WINAPI*)();
  using AwarenessFn = int(WINAPI*)(HANDLE);
  const HMODULE user32 = GetModuleHandleW(L"user32.dll");
  // Every DPI function is looked up by name, so a user32 without them yields nulls rather than a
  // loading error.
  auto lookup = [&](const char* name) { return reinterpret_cast<void*>(GetProcAddress(user32, name)); };
  const auto setProcess = reinterpret_cast<SetContextFn>(lookup("SetProcessDpiAwarenessContext"));
  const auto setThread = reinterpret_cast<SetThreadContextFn>(lookup("SetThreadDpiAwarenessContext"));
  const auto getThread = reinterpret_cast<GetThreadContextFn>(lookup("GetThreadDpiAwarenessContext"));
  const auto awareness = reinterpret_cast<AwarenessFn>(lookup("GetAwarenessFromDpiAwarenessContext"));
  // Without these functions, only the unaware mode counts as reached.
  if (!setProcess || !setThread || !getThread || !awareness) return !aware;  // a system before DPI contexts
  // These are the documented DPI_AWARENESS_CONTEXT values: unaware, per-monitor, and per-monitor
  // version 2.
  const auto unaware = reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-1));
  const auto perMonitor = reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-3));
  const auto perMonitorV2 = reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4));
  if (aware) {
    // It tries the process with version 2, then the process with version 1, and then only the
    // thread. Success is judged by the thread's awareness, where 2 is
    // DPI_AWARENESS_PER_MONITOR_AWARE.
    if (!setProcess(perMonitorV2) && !setProcess(perMonitor)) setThread(perMonitor);
    return awareness(getThread()) == 2;
  }
  // When the process awareness is already fixed, only this thread is made unaware. 0 is
  // DPI_AWARENESS_UNAWARE.
  if (!setProcess(unaware)) setThread(unaware);
  return awareness(getThread()) == 0;
}

int Main(int argc, wchar_t** argv) {
  Options options;
  bool help = false;
  if (!ParseOptions(argc, argv, options, help)) {
    if (help) {
      PrintLine(std::wstring(kUsage) + kScriptHelp);
      return 0;
    }
    PrintError(L"scrivlex-host: --help lists the options");
    return 2;
  }
  // The guard-page handler is installed before any guarded buffer exists, so a --page-guard
  // overrun is reported from the first call on.
  InstallGuardPageHandler();
  gFaultInWindow = options.faultInWindow;
  // The DPI mode is set before any window is made, because the creating thread's awareness at that
  // moment decides how each window is scaled.
  if (!ApplyDpiMode(options.dpiAware)) {
    PrintLine(std::wstring(L"error: cannot become DPI-") + (options.dpiAware ? L"aware" : L"unaware"));
    return 2;
  }
  PrintLine(options.dpiAware ? L"dpi: per-monitor aware" : L"dpi: unaware");

  const std::wstring path = WindowsPath(options.plugin);
  UniqueModule plugin(LoadLibraryW(path.c_str()));
  if (!plugin) {
    PrintLine(L"error: cannot load " + path + L" (error " + std::to_wstring(GetLastError()) + L")");
    return 2;
  }
  // Through void* first: FARPROC carries no signature of its own.
  auto resolve = [&](const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(plugin.get(), name));
  };
  const auto registerPlugin = reinterpret_cast<RegisterPluginFn>(resolve("ScrivlexPlugInRegisterPlugin"));
  const auto doWork = reinterpret_cast<DoWorkFn>(resolve("ScrivlexPlugInDoWork"));
  const auto getResult = reinterpret_cast<GetResultFn>(resolve("ScrivlexPluginGetResult"));
  if (!registerPlugin || !doWork || !getResult) {
    PrintLine(L"error: " + path + L" lacks one of the three Scrivlex exports");
    return 2;
  }
  PrintLine(L"plugin: loaded");
  Host host(options, plugin, registerPlugin, doWork, getResult);
  const int code = host.Run();
  // The plug-in is released after Run, so "plugin: unloaded" is the last line on every path that
  // reaches Run.
  plugin.reset();
  PrintLine(L"plugin: unloaded");
  return code;
}

}  // namespace
}  // namespace host

namespace {

// The editor's last word on a fault nobody handled: it ends, as an editor
// would, but says so first, so that a test sees the fault went past the
// plug-in's handlers instead of a silent death.
LONG WINAPI ReportUnhandled(EXCEPTION_POINTERS* exception) {
  // Sixteen units fit "0x", eight hex digits and the NUL.
  wchar_t code[16];
  wsprintfW(code, L"0x%08X", static_cast<unsigned>(exception->ExceptionRecord->ExceptionCode));
  host::PrintLine(std::wstring(L"fault: unhandled exception ") + code + L" on thread " +
                  std::to_wstring(GetCurrentThreadId()));
  // TerminateProcess on the current process does not return, so the exit code is 4 with no
  // unwinding. The return only satisfies the filter's signature.
  TerminateProcess(GetCurrentProcess(), 4);
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // The filter is set before Main, so a fault anywhere that no other handler took still produces
  // the "fault:" line.
  SetUnhandledExceptionFilter(ReportUnhandled);
  try {
    return host::Main(argc, argv);
  } catch (const std::exception& failure) {
    host::PrintLine(L"error: " + host::Utf8ToWide(failure.what()));
    return 2;
  }
}
