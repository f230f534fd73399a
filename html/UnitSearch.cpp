#include "html/UnitSearch.h"

#include "cpu/CpuFeatures.h"
#include "html/UnitSearchKernels.h"

namespace tavi::html {
namespace {

// The kernels of the best instruction set this processor runs (and this
// build allows: the tests build the search again without the upper sets).
const search::TKernels& ChooseKernels() {
  [[maybe_unused]] const cpu::TLevel level = cpu::Level();
#if defined(TAVI_SEARCH_AVX2) && !defined(TAVI_NO_AVX2)
  if (level >= cpu::TLevel::Avx2) return search::kAvx2Kernels;
#endif
#if defined(__SSE2__) && !defined(TAVI_NO_SSE2)
  if (level >= cpu::TLevel::Sse2) return search::kSse2Kernels;
#endif
  return search::kScalarKernels;
}

}  // namespace

const TUnitSearch& UnitSearch() {
  static const TUnitSearch& kernels = ChooseKernels();
  return kernels;
}

}  // namespace tavi::html
