/*
 * Asks the processor once, through the GCC/Clang builtins on x86, and caches the answer in a
 * function-local static. Level maps that answer to the highest usable TLevel. With other compilers
 * or architectures every flag stays false, so the level is Scalar.
 */
#include "cpu/CpuFeatures.h"

namespace tavi::cpu {
namespace {

TFeatures Ask() {
  TFeatures features;
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
  // The library may be loaded before libgcc has looked at the processor.
  __builtin_cpu_init();
  features.sse2 = __builtin_cpu_supports("sse2") != 0;
  features.ssse3 = __builtin_cpu_supports("ssse3") != 0;
  features.avx2 = __builtin_cpu_supports("avx2") != 0;
  // The engine's AVX-512 kernels need all four subsets, so the flag is set only when each one is
  // reported.
  features.avx512 = __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0 &&
                    __builtin_cpu_supports("avx512vl") != 0 && __builtin_cpu_supports("avx512vbmi2") != 0;
#endif
  return features;
}

}  // namespace

const TFeatures& Features() {
  // Initialized once, on first call; C++ makes this initialization thread-safe.
  static const TFeatures features = Ask();
  return features;
}

TLevel Level() {
  const TFeatures& f = Features();
  // AVX-512 also requires AVX2, since each level includes those below it.
  if (f.avx512 && f.avx2) return TLevel::Avx512;
  if (f.avx2) return TLevel::Avx2;
  if (f.sse2) return TLevel::Sse2;
  return TLevel::Scalar;
}

const char* LevelName(TLevel level) {
  switch (level) {
    case TLevel::Scalar: return "scalar";
    case TLevel::Sse2: return "SSE2";
    case TLevel::Avx2: return "AVX2";
    case TLevel::Avx512: return "AVX-512";
  }
  // Reached only for a value outside the enumerators.
  return "?";
}

}  // namespace tavi::cpu
