// Walking a thread's stack by the x64 unwind data, and finding where the
// host's thread goes on after a fault of the library's code.
#pragma once

#include <span>

#include "crash/win32/CrashState.h"

namespace tavi::crash {

// The loaded modules' ranges, read without the loader's lock.
std::size_t GatherModuleRanges(TModuleRange* ranges, std::size_t capacity);

// The return addresses from context outwards, at most kMaxFrames, each
// counted as soon as it is found: a walk cut by a fault keeps what it had.
// Frames outside stack end the walk; so does an address in no module.
void WalkStack(CONTEXT context, const TStackBounds& stack, std::span<const TModuleRange> modules,
               std::uint64_t* frames, volatile std::size_t& count);

// Where the host's thread goes on after a fault of our code. When only our
// own frames lie between the fault and the barrier of ScrivlexPlugInDoWork,
// back to that barrier. Otherwise the system called into us on the way (a
// window, timer or hook procedure, each a callback the system waits for):
// the outermost of our functions it called returns 0 to it, so that the
// system's frames below, and under Wine the kernel callback around them,
// end as they were meant to. Jumping past them leaves the thread's window
// calls blocked for good. False when the stack cannot be followed.
bool FindResume(const CONTEXT& fault, const TStackBounds& stack, const CONTEXT& barrier, CONTEXT& resume);

}  // namespace tavi::crash
