#include "cpu/CpuFeatures.h"

#include <gtest/gtest.h>

namespace tavi::cpu {
namespace {

// The level is the highest set whose instructions the processor has, and
// the sets build on each other the way the kernels assume.
TEST(CpuFeatures, LevelFollowsTheFeatures) {
  const TFeatures& f = Features();
  const TLevel level = Level();
  EXPECT_EQ(level >= TLevel::Sse2, f.sse2) << LevelName(level);
  EXPECT_EQ(level >= TLevel::Avx2, f.avx2) << LevelName(level);
  EXPECT_EQ(level == TLevel::Avx512, f.avx512 && f.avx2) << LevelName(level);
  if (f.avx2) {
    EXPECT_TRUE(f.ssse3);
    EXPECT_TRUE(f.sse2);
  }
  EXPECT_EQ(&Features(), &Features());
#if defined(__x86_64__)
  // Every x86-64 processor has SSE2.
  EXPECT_TRUE(f.sse2);
#endif
}

}  // namespace
}  // namespace tavi::cpu
