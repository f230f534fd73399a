#include "crash/win32/CrashState.h"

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

}  // namespace tavi::crash
