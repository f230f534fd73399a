/*
 * Wires the crash reporter into the library. InstallCrashHandler fills the shared state g with the
 * image ranges of the library and of the system modules, creates the reporter's memory and events,
 * and installs a first-called vectored exception handler and a terminate handler.
 * RemoveCrashHandler undoes these steps in reverse. WriteReportHere builds a report of the calling
 * thread itself under the hand-off lock; both OnTerminate and WriteRequestReport use it. The other
 * functions forward the plug-in's queries to CrashState and CrashBox.
 */
#include "crash/win32/CrashHandler.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "crash/win32/CrashBox.h"
#include "crash/win32/CrashState.h"
#include "crash/win32/MailAssistant.h"
#include "crash/win32/FaultHandOff.h"
#include "crash/win32/ReportFacts.h"
#include "crash/win32/ReportStore.h"

namespace tavi::crash {

namespace {

// A report of the calling thread from where it stands, saved without a box.
bool WriteReportHere(TReportKind kind, const char* what, const char* barrier, const char* reason) noexcept {
  TReportMemory* memory = NewMemory();
  // Each call has its own pages, and no pages means no report.
  if (!memory) return false;
  static TRequest request;  // a CONTEXT is large; one request at a time
  // The lock keeps the static request from being filled by two reports at once, including the
  // vectored handler's hand-off.
  LockHandOff();
  std::memset(&request.record, 0, sizeof request.record);
  request.kind = kind;
  request.threadId = GetCurrentThreadId();
  request.hostThread = g.sessionActive && request.threadId == g.hostThreadId;
  // OnTerminate passes "", which still counts as a C++ report. A request passes nullptr.
  request.cpp = what != nullptr;
  std::strncpy(request.what, what ? what : "", sizeof request.what - 1);
  // strncpy writes no NUL when the source fills the buffer.
  request.what[sizeof request.what - 1] = '\0';
  request.barrier = barrier;
  request.stack = OwnStack();
  // The captured context starts the walk inside this function.
  RtlCaptureContext(&request.context);
  // Both guarded: a fault while reading ends in a shorter report, never
  // with the lock held.
  WalkRequestStack(request, *memory);
  BuildReport(request, *memory, reason);
  // Saving reads only this call's own memory, so the lock is released before it.
  UnlockHandOff();
  const bool saved = SaveReport(std::string_view(memory->text, TextLength(*memory)), memory->path);
  // Released whether or not the save succeeded.
  VirtualFree(memory, 0, MEM_RELEASE);
  return saved;
}

std::terminate_handler gPreviousTerminate = nullptr;

// std::terminate reached in the library's code (its C++ runtime is its
// own): a report before the process ends.
[[noreturn]] void OnTerminate() {
  // A second terminate, from another thread or during the report, goes straight to abort.
  static std::atomic<bool> once{false};
  if (!once.exchange(true)) {
    const char* what = "";
    if (const std::exception_ptr current = std::current_exception()) {
      try {
        // Rethrown only to read what(). A non-std exception, or none at all, leaves "".
        std::rethrow_exception(current);
      } catch (const std::exception& failure) {
        what = failure.what();
      } catch (...) {
      }
    }
    // Marks both this load and the process, so later calls refuse even after a reload.
    g.stopped = true;
    MarkProcessStopped();
    WriteReportHere(TReportKind::Exception, what, "std::terminate", nullptr);
  }
  std::abort();
}

}  // namespace

void InstallCrashHandler(HMODULE library, std::uint32_t freezeMs) {
  g.library = library;
  g.imageBase = reinterpret_cast<std::uint64_t>(library);
  g.imageSize = ImageSize(library);
  g.freezeMs = freezeMs;
  // OnException ignores every fault while this is null.
  g.memory = NewMemory();
  // Already loaded in every process; GetModuleHandleW takes the loader's
  // lock, which DllMain holds anyway.
  for (const wchar_t* name : {L"ntdll.dll", L"kernel32.dll", L"kernelbase.dll", L"msvcrt.dll", L"ucrtbase.dll"}) {
    const HMODULE module = GetModuleHandleW(name);
    if (!module) continue;
    g.system[g.systemCount].base = reinterpret_cast<std::uint64_t>(module);
    g.system[g.systemCount].size = ImageSize(module);
    ++g.systemCount;
  }
  // Auto-reset, so each SetEvent wakes one wait. The other three are manual-reset, and HandOff
  // resets them before each request.
  g.requestEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  g.doneEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  g.writtenEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  g.stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // The 1 puts this handler ahead of other vectored handlers.
  g.handler = AddVectoredExceptionHandler(1, OnException);
  gPreviousTerminate = std::set_terminate(OnTerminate);
}

void RemoveCrashHandler() {
  std::set_terminate(gPreviousTerminate);
  if (g.handler) RemoveVectoredExceptionHandler(g.handler);
  g.handler = nullptr;
  if (g.memory) VirtualFree(g.memory, 0, MEM_RELEASE);
  g.memory = nullptr;
  // Handles are nulled, so a second call closes nothing twice.
  for (HANDLE* event : {&g.requestEvent, &g.doneEvent, &g.writtenEvent, &g.stopEvent}) {
    if (*event) CloseHandle(*event);
    *event = nullptr;
  }
}

void UnregisterWindowClasses() {
  UnregisterCrashBoxClass();
  UnregisterMailAssistantClass();
}

// g.stopped covers this load. ProcessStopped covers earlier loads through the named event that
// outlives an unload.
bool Stopped() { return g.stopped || ProcessStopped(); }

bool SessionStopped() noexcept { return g.stopped; }

bool BoxOpen() { return CrashBoxOpen(); }

void ShowStoppedBox() {
  MessageBoxW(GetActiveWindow(),
              L"Das Plug-in wurde nach einem schweren Fehler angehalten. Bitte starten Sie Scrivlex neu.",
              L"Fehler", MB_OK | MB_ICONERROR);
}


bool WriteRequestReport(const wchar_t* reason) noexcept {
  char why[1024] = {};
  // The output length is one short of the buffer, so its last byte stays 0. A failed conversion
  // leaves why empty, and no reason is passed on.
  if (reason) WideCharToMultiByte(CP_UTF8, 0, reason, -1, why, sizeof why - 1, nullptr, nullptr);
  return WriteReportHere(TReportKind::Request, nullptr, "", why[0] ? why : nullptr);
}

}  // namespace tavi::crash
