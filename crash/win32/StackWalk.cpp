#include "crash/win32/StackWalk.h"

namespace tavi::crash {
namespace {

bool Readable(std::uint64_t address) {
  MEMORY_BASIC_INFORMATION region = {};
  if (!VirtualQuery(reinterpret_cast<void*>(address), &region, sizeof region)) return false;
  const DWORD readable = PAGE_READONLY | PAGE_READWRITE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE |
                         PAGE_WRITECOPY | PAGE_EXECUTE_WRITECOPY;
  return region.State == MEM_COMMIT && (region.Protect & readable) && !(region.Protect & PAGE_GUARD);
}

// The stack probe that every function with a frame over a page calls, and
// where a stack overflow of our code therefore usually faults. It has no
// unwind data: it pushes rcx and rax, then probes.
extern "C" void ___chkstk_ms();

// The bytes a function without unwind data has pushed above its return
// address at rip.
std::uint64_t LeafPushes(std::uint64_t rip) {
  const auto probe = reinterpret_cast<std::uint64_t>(&___chkstk_ms);
  constexpr std::uint64_t kProbeSize = 0x32;  // up to and with its ret
  if (rip < probe || rip - probe >= kProbeSize) return 0;
  const std::uint64_t offset = rip - probe;
  if (offset == 0) return 0;  // nothing pushed yet
  if (offset == 1) return 8;  // rcx
  if (offset >= 0x30) return 16 - 8 * (offset - 0x2F);  // rax, then rcx popped
  return 16;
}

// Steps from a frame to its caller by the x64 unwind data of the code; a
// function without unwind data is a leaf whose return address is on top of
// the stack, past what it pushed. False when the stack cannot be read or
// makes no progress.
bool UnwindFrame(CONTEXT& context) {
  const std::uint64_t before = context.Rsp;
  DWORD64 imageBase = 0;
  PRUNTIME_FUNCTION function = RtlLookupFunctionEntry(context.Rip, &imageBase, nullptr);
  if (function) {
    if (!Readable(context.Rsp)) return false;
    PVOID handlerData = nullptr;
    DWORD64 frame = 0;
    RtlVirtualUnwind(UNW_FLAG_NHANDLER, imageBase, context.Rip, function, &context, &handlerData, &frame, nullptr);
  } else {
    const std::uint64_t at = context.Rsp + LeafPushes(context.Rip);
    if (!Readable(at)) return false;
    context.Rip = *reinterpret_cast<const DWORD64*>(at);
    context.Rsp = at + 8;
  }
  return context.Rsp > before;
}

bool InSomeModule(std::uint64_t address) {
  HMODULE module = nullptr;
  return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(address), &module) != 0;
}

}  // namespace

// The first frame is where it happened, whatever it is; the walk ends where
// the return addresses leave the loaded code (under Wine, at the frame that
// leads into the system's Unix side).
std::size_t WalkStack(CONTEXT context, std::uint64_t* frames) {
  std::size_t count = 0;
  while (count < kMaxFrames && context.Rip != 0 && (count == 0 || InSomeModule(context.Rip))) {
    frames[count++] = context.Rip;
    if (!UnwindFrame(context)) break;
  }
  return count;
}

bool FindResume(const CONTEXT& fault, const CONTEXT& barrier, CONTEXT& resume) {
  CONTEXT context = fault;
  for (int i = 0; i < kMaxUnwindFrames; ++i) {
    if (!InImage(context.Rip) || !UnwindFrame(context)) return false;
    if (context.Rsp >= barrier.Rsp) {
      resume = barrier;
      return true;
    }
    if (!InImage(context.Rip)) {
      resume = context;
      resume.Rax = 0;
      return true;
    }
  }
  return false;
}

}  // namespace tavi::crash
