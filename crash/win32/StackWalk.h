// Walking a thread's stack by the x64 unwind data, and finding where the
// host's thread goes on after a fault of the library's code.
#pragma once

#include "crash/win32/CrashState.h"

namespace tavi::crash {

// The return addresses from context outwards, at most kMaxFrames.
std::size_t WalkStack(CONTEXT context, std::uint64_t* frames);

// Where the host's thread goes on after a fault of our code. When only our
// own frames lie between the fault and the barrier of ScrivlexPlugInDoWork,
// back to that barrier. Otherwise the system called into us on the way (a
// window, timer or hook procedure, each a callback the system waits for):
// the outermost of our functions it called returns 0 to it, so that the
// system's frames below, and under Wine the kernel callback around them,
// end as they were meant to. Jumping past them leaves the thread's window
// calls blocked for good. False when the stack cannot be followed.
bool FindResume(const CONTEXT& fault, const CONTEXT& barrier, CONTEXT& resume);

}  // namespace tavi::crash
