// The crash reporter's own reading, in this process: a fault while it reads
// ends that reading and nothing else, and a walk stops where its frames
// leave the thread's stack, saying so.
#include "crash/win32/StackWalk.h"

#include <gtest/gtest.h>

#include "crash/win32/CrashHandler.h"

namespace tavi::crash {
namespace {

struct TCounting {
  volatile int done = 0;
  const volatile int* unreadable = nullptr;
};

void CountThenFault(void* parameter) {
  auto& work = *static_cast<TCounting*>(parameter);
  work.done = 1;
  work.done = 2 + *work.unreadable;  // faults
  work.done = 3;
}

void CountOnly(void* parameter) { static_cast<TCounting*>(parameter)->done = 3; }

class ReporterReading : public testing::Test {
 protected:
  void SetUp() override { InstallCrashHandler(GetModuleHandleW(nullptr), 1000); }
  void TearDown() override { RemoveCrashHandler(); }
};

TEST_F(ReporterReading, AFaultEndsOnlyTheGuardedWork) {
  void* nowhere = VirtualAlloc(nullptr, 4096, MEM_RESERVE, PAGE_NOACCESS);
  ASSERT_NE(nowhere, nullptr);
  for (int round = 0; round < 2; ++round) {
    TCounting work;
    work.unreadable = static_cast<const volatile int*>(nowhere);
    EXPECT_FALSE(RunGuarded(CountThenFault, &work)) << round;
    EXPECT_EQ(work.done, 1) << "what was done before the fault stays";
    TCounting clean;
    EXPECT_TRUE(RunGuarded(CountOnly, &clean));
    EXPECT_EQ(clean.done, 3);
  }
  VirtualFree(nowhere, 0, MEM_RELEASE);
}

__attribute__((noinline)) void CaptureHere(CONTEXT* context) { RtlCaptureContext(context); }

TEST_F(ReporterReading, WalkStopsWhereFramesLeaveTheStack) {
  static TModuleRange modules[512];
  const std::size_t moduleCount = GatherModuleRanges(modules, 512);
  ASSERT_GT(moduleCount, 0u);
  static CONTEXT context;
  CaptureHere(&context);
  std::uint64_t frames[kMaxFrames] = {};
  volatile std::size_t count = 0;

  // Within this thread's stack: a whole walk of several frames.
  EXPECT_TRUE(WalkStack(context, OwnStack(), std::span<const TModuleRange>(modules, moduleCount), frames, count));
  EXPECT_GE(count, 2u);

  // A stack that ends right above the first frame, as a smashed one would:
  // the first frame, and the cut.
  TStackBounds shortStack = OwnStack();
  shortStack.high = context.Rsp + 8;
  EXPECT_FALSE(WalkStack(context, shortStack, std::span<const TModuleRange>(modules, moduleCount), frames, count));
  EXPECT_EQ(count, 1u);

  // A stack pointer off the stack altogether.
  CONTEXT smashed = context;
  smashed.Rsp = 0x10;
  EXPECT_FALSE(WalkStack(smashed, OwnStack(), std::span<const TModuleRange>(modules, moduleCount), frames, count));
  EXPECT_EQ(count, 1u);
}

}  // namespace
}  // namespace tavi::crash
