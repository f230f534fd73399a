// Walking a thread's stack by the x64 unwind data, and finding where the
// host's thread goes on after a fault of the library's code.
#pragma once

#include <atomic>
#include <span>

#include "crash/win32/CrashState.h"

namespace tavi::crash {

// The loaded modules' ranges, read without the loader's lock.
std::size_t GatherModuleRanges(TModuleRange* ranges, std::size_t capacity);

// The return addresses from context outwards, at most kMaxFrames, each
// counted as soon as it is found: a walk cut by a fault keeps what it had.
// Frames outside stack end the walk; so does an address in no module.
// False when the walk ended because a frame left the stack (a smashed one).
bool WalkStack(CONTEXT context, const TStackBounds& stack, std::span<const TModuleRange> modules,
               std::uint64_t* frames, volatile std::size_t& count);

// Where the host's thread goes on after a fault of our code. When only our
// own frames lie between the fault and the barrier of ScrivlexPlugInDoWork,
// back to that barrier. Otherwise the system called into us on the way (a
// window, timer or hook procedure, each a callback the system waits for):
// the outermost of our functions it called returns 0 to it, so that the
// system's frames below, and under Wine the kernel callback around them,
// end as they were meant to. Jumping past them leaves the thread's window
// calls blocked for good. False when the stack cannot be followed.
// A CONTEXT for a faulting thread, without the heap, without a lock (a
// fault that another handler takes, such as one inside lstrcpyW, must never
// wait for a report), and off a stack that may be nearly used up. Null when
// all are in use.
class TScratchContext {
 public:
  TScratchContext();
  ~TScratchContext();
  TScratchContext(const TScratchContext&) = delete;
  TScratchContext& operator=(const TScratchContext&) = delete;
  CONTEXT* get() const { return slot_ >= 0 ? &slots_[slot_] : nullptr; }

 private:
  static constexpr int kSlots = 8;
  static CONTEXT slots_[kSlots];
  static std::atomic<bool> taken_[kSlots];
  int slot_ = -1;
};

// On the faulting thread, before anything is locked: whether a fault is the
// library's, and then the context of its nearest frame of the library (the
// fault's own where the fault lies in the image). Also ours: an execute
// fault whose return address on top of the stack lies in the image, and a
// fault inside ntdll, kernel32, kernelbase, msvcrt or ucrtbase whose
// nearest caller outside them is in the image, unless a frame of those
// modules has a handler of its own that may take it.
bool FindOurFrame(const EXCEPTION_RECORD& record, const CONTEXT& context, CONTEXT& ours);

bool FindResume(const CONTEXT& fault, const TStackBounds& stack, const CONTEXT& barrier, CONTEXT& resume);

}  // namespace tavi::crash
