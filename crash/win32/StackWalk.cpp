#include "crash/win32/StackWalk.h"

#include <psapi.h>

#include <atomic>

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
// Where a walk may read: the thread's own stack, or the copy of it taken
// while the thread stood still.
struct TReadable {
  const TStackBounds& stack;
  std::uint64_t low() const { return stack.copy ? reinterpret_cast<std::uint64_t>(stack.copy) : stack.low; }
  std::uint64_t high() const { return low() + (stack.high - stack.low); }
  bool Holds(std::uint64_t address, std::uint64_t bytes) const {
    return address >= low() && address <= high() && high() - address >= bytes;
  }
  // Registers that point into the thread's stack point into the copy.
  void Translate(CONTEXT& context) const {
    if (!stack.copy) return;
    for (DWORD64* r : {&context.Rax, &context.Rcx, &context.Rdx, &context.Rbx, &context.Rsp, &context.Rbp,
                       &context.Rsi, &context.Rdi, &context.R8, &context.R9, &context.R10, &context.R11,
                       &context.R12, &context.R13, &context.R14, &context.R15}) {
      if (*r >= stack.low && *r < stack.high) *r = *r - stack.low + low();
    }
  }
};

// Steps from a frame to its caller by the x64 unwind data of the code; a
// function without unwind data is a leaf whose return address is on top of
// the stack, past what it pushed. False when the stack cannot be read or
// makes no progress, or the frame leaves the thread's stack.
bool UnwindFrame(CONTEXT& context, const TReadable& readable) {
  readable.Translate(context);
  const std::uint64_t before = context.Rsp;
  if (!readable.Holds(context.Rsp, 8)) return false;
  DWORD64 imageBase = 0;
  PRUNTIME_FUNCTION function = RtlLookupFunctionEntry(context.Rip, &imageBase, nullptr);
  if (function) {
    if (!Readable(context.Rsp)) return false;
    PVOID handlerData = nullptr;
    DWORD64 frame = 0;
    RtlVirtualUnwind(UNW_FLAG_NHANDLER, imageBase, context.Rip, function, &context, &handlerData, &frame, nullptr);
  } else {
    const std::uint64_t at = context.Rsp + LeafPushes(context.Rip);
    if (!readable.Holds(at, 8) || !Readable(at)) return false;
    context.Rip = *reinterpret_cast<const DWORD64*>(at);
    context.Rsp = at + 8;
  }
  return context.Rsp > before && readable.Holds(context.Rsp, 0);
}

bool InSomeModule(std::uint64_t address, std::span<const TModuleRange> modules) {
  for (const TModuleRange& module : modules) {
    if (address >= module.base && address - module.base < module.size) return true;
  }
  return false;
}

}  // namespace

std::size_t GatherModuleRanges(TModuleRange* ranges, std::size_t capacity) {
  static HMODULE handles[kMaxModules];
  DWORD needed = 0;
  if (!K32EnumProcessModules(GetCurrentProcess(), handles, sizeof handles, &needed)) return 0;
  std::size_t count = needed / sizeof(HMODULE);
  if (count > capacity) count = capacity;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // Read through the process's memory, not the loader's lists: no lock.
    MODULEINFO info = {};
    if (!K32GetModuleInformation(GetCurrentProcess(), handles[i], &info, sizeof info)) continue;
    ranges[kept].base = reinterpret_cast<std::uint64_t>(info.lpBaseOfDll);
    ranges[kept].size = info.SizeOfImage;
    ++kept;
  }
  return kept;
}

// The first frame is where it happened, whatever it is; the walk ends where
// the return addresses leave the loaded code (under Wine, at the frame that
// leads into the system's Unix side) or the frames leave the stack.
bool WalkStack(CONTEXT context, const TStackBounds& stack, std::span<const TModuleRange> modules,
               std::uint64_t* frames, volatile std::size_t& count) {
  count = 0;
  const TReadable readable{stack};
  while (count < kMaxFrames && context.Rip != 0 && (count == 0 || InSomeModule(context.Rip, modules))) {
    frames[count] = context.Rip;
    count = count + 1;
    if (!UnwindFrame(context, readable)) {
      // Frames that point off the thread's stack: a smashed stack.
      readable.Translate(context);
      return readable.Holds(context.Rsp, 0);
    }
  }
  return true;
}

namespace {

bool InSystemModule(std::uint64_t address) {
  for (std::size_t i = 0; i < g.systemCount; ++i) {
    if (address >= g.system[i].base && address - g.system[i].base < g.system[i].size) return true;
  }
  return false;
}

// One step out of a system module's frame on the calling thread's own
// stack; false when the frame has an exception handler of its own (it may
// take the fault itself, as lstrcpyW does) or the stack cannot be followed.
bool LeaveSystemFrame(CONTEXT& context, const TStackBounds& stack) {
  if (context.Rsp < stack.low || context.Rsp + 8 > stack.high) return false;
  DWORD64 imageBase = 0;
  PRUNTIME_FUNCTION function = RtlLookupFunctionEntry(context.Rip, &imageBase, nullptr);
  const std::uint64_t before = context.Rsp;
  if (function) {
    PVOID handlerData = nullptr;
    DWORD64 frame = 0;
    if (RtlVirtualUnwind(UNW_FLAG_EHANDLER, imageBase, context.Rip, function, &context, &handlerData, &frame,
                         nullptr)) {
      return false;
    }
  } else {
    context.Rip = *reinterpret_cast<const DWORD64*>(context.Rsp);
    context.Rsp += 8;
  }
  return context.Rsp > before && context.Rsp <= stack.high;
}

}  // namespace

alignas(16) CONTEXT TScratchContext::slots_[kSlots];
std::atomic<bool> TScratchContext::taken_[kSlots];

TScratchContext::TScratchContext() {
  for (int i = 0; i < kSlots; ++i) {
    if (!taken_[i].exchange(true)) {
      slot_ = i;
      return;
    }
  }
}

TScratchContext::~TScratchContext() {
  if (slot_ >= 0) taken_[slot_] = false;
}

bool FindOurFrame(const EXCEPTION_RECORD& record, const CONTEXT& context, CONTEXT& ours) {
  const auto address = reinterpret_cast<std::uint64_t>(record.ExceptionAddress);
  if (InImage(address)) {
    ours = context;
    return true;
  }
  // The committed part of this thread's stack: every byte of it is there.
  TStackBounds stack = OwnStack();
  std::uint64_t committed = 0;
  asm volatile("movq %%gs:0x10, %0" : "=r"(committed));
  stack.low = committed;
  const bool execute = record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record.NumberParameters >= 2 &&
                       record.ExceptionInformation[0] == 8;
  if (execute) {
    // A call through a bad pointer: the return address is on top.
    if (context.Rsp < stack.low || context.Rsp + 8 > stack.high) return false;
    const std::uint64_t caller = *reinterpret_cast<const std::uint64_t*>(context.Rsp);
    if (!InImage(caller)) return false;
    ours = context;
    ours.Rip = caller;
    ours.Rsp += 8;
    return true;
  }
  if (!InSystemModule(address)) return false;
  TScratchContext scratch;
  CONTEXT* walk = scratch.get();
  if (!walk) return false;
  *walk = context;
  for (int i = 0; i < 32 && InSystemModule(walk->Rip); ++i) {
    if (!LeaveSystemFrame(*walk, stack)) return false;
  }
  if (!InImage(walk->Rip)) return false;
  ours = *walk;
  return true;
}

bool FindResume(const CONTEXT& fault, const TStackBounds& stack, const CONTEXT& barrier, CONTEXT& resume) {
  CONTEXT context = fault;
  const TReadable readable{stack};
  for (int i = 0; i < kMaxUnwindFrames; ++i) {
    if (!InImage(context.Rip) || !UnwindFrame(context, readable)) return false;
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
