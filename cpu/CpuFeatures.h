// The one place that asks the processor what it can do. The text engine's
// vector kernels (html/, dialog/) and tavi's codecs (cli/) choose by it, once
// per process. A leaf module: it depends on nothing of the project.
#pragma once

namespace tavi::cpu {

// The instruction sets the engine has kernels for, in rising order; each
// level includes the ones below it.
enum class TLevel { Scalar = 0, Sse2 = 1, Avx2 = 2, Avx512 = 3 };

struct TFeatures {
  bool sse2 = false;
  bool ssse3 = false;
  bool avx2 = false;
  // AVX-512 with word operations and word compression (F, BW, VL and VBMI2
  // together), which the engine's AVX-512 kernels use.
  bool avx512 = false;
};

// What this processor supports, asked once. Safe at any time, also while
// the library is being loaded.
const TFeatures& Features();

// The highest level whose instructions this processor runs.
TLevel Level();

// The name of a level, for the benchmarks and the tests' messages.
const char* LevelName(TLevel level);

}  // namespace tavi::cpu
