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

// Everything a report needs, in pages of its own: the reporter never
// touches the heap that a fault may have broken.
struct TReportMemory {
  char text[kTextBytes];
  char summary[1024];
  char arena[kArenaBytes];  // module paths, versions, the time
  TModuleInfo modules[kMaxModules];
  std::uint64_t frames[kMaxFrames];
  std::uint64_t registers[kRegisterCount];
  wchar_t path[MAX_PATH];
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

  // The session of the running ScrivlexPlugInDoWork.
  std::atomic<bool> sessionActive{false};
  DWORD hostThreadId = 0;
  HANDLE hostThread = nullptr;
  HANDLE reporter = nullptr;
  HANDLE requestEvent = nullptr;
  HANDLE doneEvent = nullptr;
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
  std::atomic<DWORD> handlingThread{0};
  std::atomic<DWORD> reporterThread{0};  // a fault there is never reported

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

}  // namespace tavi::crash
