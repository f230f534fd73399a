#include "crash/win32/CrashState.h"

#include <cstring>

namespace tavi::crash {

TState g;

TReportMemory* NewMemory() {
  return static_cast<TReportMemory*>(
      VirtualAlloc(nullptr, sizeof(TReportMemory), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
}

bool IsWatchedCode(DWORD code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_IN_PAGE_ERROR:
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION:
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_DATATYPE_MISALIGNMENT:
    case EXCEPTION_STACK_OVERFLOW:
      return true;
    default:
      return false;
  }
}

bool InImage(std::uint64_t address) { return address >= g.imageBase && address - g.imageBase < g.imageSize; }
bool InImage(const void* address) { return InImage(reinterpret_cast<std::uint64_t>(address)); }

std::uint64_t ImageSize(HMODULE module) {
  const auto* base = reinterpret_cast<const BYTE*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  return nt->OptionalHeader.SizeOfImage;
}

TStackBounds OwnStack() {
  TStackBounds stack;
  std::uint64_t base = 0;
  std::uint64_t reserved = 0;
  asm volatile("movq %%gs:0x08, %0" : "=r"(base));
  // DeallocationStack: the bottom of the whole reservation, so that a
  // stack that grows later still lies within.
  asm volatile("movq %%gs:0x1478, %0" : "=r"(reserved));
  stack.low = reserved;
  stack.high = base;
  return stack;
}

__attribute__((noinline)) bool RunGuarded(void (*work)(void*), void* argument) {
  g.guardTripped = false;
  RtlCaptureContext(&g.guardResume);
  // Comes back here a second time after a fault, with guardTripped set.
  if (!g.guardTripped) {
    g.guardThread = GetCurrentThreadId();
    work(argument);
  }
  g.guardThread = 0;
  return !g.guardTripped;
}

bool TakeGuardedFault(const EXCEPTION_RECORD& record, CONTEXT& context) {
  if (g.guardThread == 0 || g.guardThread != GetCurrentThreadId() || !IsWatchedCode(record.ExceptionCode)) {
    return false;
  }
  g.guardThread = 0;
  g.guardTripped = true;
  std::memcpy(&context, &g.guardResume, sizeof(CONTEXT));
  return true;
}

namespace {

// A named object of the process, left open until it ends: it outlives an
// unload and a reload of the library, and no other process sees it as its own.
void StoppedName(wchar_t* name) {
  wsprintfW(name, L"Local\\TaviStopped-%lu", GetCurrentProcessId());
}

}  // namespace

void MarkProcessStopped() {
  wchar_t name[64];
  StoppedName(name);
  CreateEventW(nullptr, TRUE, TRUE, name);  // never closed
}

bool ProcessStopped() {
  wchar_t name[64];
  StoppedName(name);
  HANDLE marker = OpenEventW(SYNCHRONIZE, FALSE, name);
  if (!marker) return false;
  CloseHandle(marker);
  return true;
}

}  // namespace tavi::crash
