// What the parts of the crash reporter share: the library's image, the
// reporter's memory, the request a faulting thread hands over, and the
// state of the running ScrivlexPlugInDoWork. Internal to crash/win32/.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "crash/CrashReport.h"
#include "crash/ReportFile.h"

namespace tavi::crash {

class TWorkSession;

constexpr std::size_t kMaxFrames = 64;
constexpr std::size_t kMaxModules = 512;
constexpr std::size_t kTextBytes = kReportFileCap;
constexpr std::size_t kArenaBytes = 256 * 1024;
// Enough for the deepest stack a recursion can build before it overflows.
constexpr int kMaxUnwindFrames = 1 << 16;

// A thread's stack, [low, high); copy, when set, holds those bytes as they
// were while the thread stood still, and is read in their place.
struct TStackBounds {
  std::uint64_t low = 0;
  std::uint64_t high = 0;
  const char* copy = nullptr;
};

struct TModuleRange {
  std::uint64_t base = 0;
  std::uint64_t size = 0;
};

// The calling thread's stack from its TEB.
TStackBounds OwnStack();

constexpr std::size_t kStackCopyBytes = 256 * 1024;

// Everything a report needs, in pages of its own: the reporter never
// touches the heap that a fault may have broken.
struct TReportMemory {
  char text[kTextBytes];
  char summary[1024];
  char arena[kArenaBytes];  // module paths, versions, the time
  TModuleInfo modules[kMaxModules];
  TModuleRange ranges[kMaxModules];
  std::size_t rangeCount;
  std::uint64_t frames[kMaxFrames];
  volatile std::size_t frameCount;
  bool walkCut;  // the walk ended in a fault of its own
  bool saved;  // memory.text is in the report file (or in a file beside it)
  std::uint64_t registers[kRegisterCount];
  wchar_t path[MAX_PATH];
  char stackCopy[kStackCopyBytes];  // a frozen thread's stack
};

TReportMemory* NewMemory();

// What a faulting thread hands the reporter.
struct TRequest {
  TReportKind kind = TReportKind::Exception;
  EXCEPTION_RECORD record;
  CONTEXT context;
  DWORD threadId = 0;
  bool hostThread = false;
  bool cpp = false;
  TStackBounds stack;
  CONTEXT ours;  // at the nearest frame of the library, where recovery starts
  HANDLE boxThread = nullptr;  // the box of a thread that does not recover
  char what[256];
  const char* barrier = "";
  // Where the faulting host's thread goes on, when it can (FindResume).
  bool recoverable = false;
  CONTEXT resume;
};

struct TState {
  HMODULE library = nullptr;
  std::uint64_t imageBase = 0;
  std::uint64_t imageSize = 0;
  std::uint32_t freezeMs = 300000;
  PVOID handler = nullptr;
  TReportMemory* memory = nullptr;  // the reporter's, from load to unload
  // The system's modules whose faults may be ours (FindOurFrame).
  TModuleRange system[5];
  std::size_t systemCount = 0;

  // The session of the running ScrivlexPlugInDoWork.
  std::atomic<bool> sessionActive{false};
  DWORD hostThreadId = 0;
  HANDLE hostThread = nullptr;
  TStackBounds hostStack;  // the host's thread's stack, from its TEB
  HANDLE reporter = nullptr;
  // From load to unload: a request for the reporter, the faulting thread
  // free to go on, the report saved; the session's end.
  HANDLE requestEvent = nullptr;
  HANDLE doneEvent = nullptr;
  HANDLE writtenEvent = nullptr;
  HANDLE stopEvent = nullptr;
  HHOOK getMessageHook = nullptr;
  HHOOK callWndHook = nullptr;
  HHOOK cbtHook = nullptr;
  TWorkSession* session = nullptr;
  HWND probeWindow = nullptr;  // a message-only window of the host's thread
  std::int64_t textLength = -1;
  char lastAction[128] = {};

  // Hand-off: one request at a time.
  std::atomic<long> handOff{0};
  TRequest request;

  // Recovery on the host's thread.
  alignas(16) CONTEXT resume;
  std::atomic<bool> armed{false};
  std::atomic<bool> recovered{false};
  std::atomic<bool> stopped{false};
  // The report of a fault or C++ exception of the host's thread, written
  // and waiting for its box at the barrier.
  std::atomic<bool> boxPending{false};
  std::atomic<DWORD> handlingThread{0};
  std::atomic<DWORD> reporterThread{0};  // a fault there is never reported
  // The reporter's guard (RunGuarded): a fault while it reads comes back.
  alignas(16) CONTEXT guardResume;
  std::atomic<DWORD> guardThread{0};
  volatile bool guardTripped = false;

  // The freeze watchdog.
  std::atomic<unsigned long long> lastMessage{0};
  std::atomic<bool> probePending{false};
  std::atomic<bool> reporting{false};  // the host's thread waits for a report
};


extern TState g;

bool IsWatchedCode(DWORD code);
bool InImage(std::uint64_t address);
bool InImage(const void* address);
std::uint64_t ImageSize(HMODULE module);

// Runs work(argument) on the calling thread; a hardware fault inside it
// (memory that another thread unmapped, a smashed stack) ends work instead
// of the process. False when it was cut so.
bool RunGuarded(void (*work)(void*), void* argument);
// Called first by the vectored handler: true when the fault was the
// guard's, and context now goes on behind the guard.
bool TakeGuardedFault(const EXCEPTION_RECORD& record, CONTEXT& context);

// After a hardware fault of the library's code: every later
// ScrivlexPlugInDoWork of this process refuses, also after a reload.
void MarkProcessStopped();
bool ProcessStopped();

}  // namespace tavi::crash
