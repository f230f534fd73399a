// The kernels behind UnitSearch.h, one set per instruction set in a file of
// its own. Every set gives the same results as the scalar loops below; the
// vector ones take eight or sixteen units at a time and leave the rest to
// them.
//
// Internal to html/: nothing else uses it.
#pragma once

#include <cstddef>

#include "html/UnitSearch.h"

namespace tavi::html::search {

// The first c in s[i, n), or n; one unit at a time.
inline std::size_t FindUnitRest(const char16_t* s, std::size_t i, std::size_t n, char16_t c) {
  for (; i < n; ++i) {
    if (s[i] == c) return i;
  }
  return n;
}

// Copies while the unit is above U+0020, or a single space followed by one.
inline std::size_t CopyPlainRest(const char16_t* s, std::size_t i, std::size_t end, char16_t*& w) {
  while (i < end) {
    const char16_t c = s[i];
    if (c > u' ' || (c == u' ' && i + 1 < end && s[i + 1] > u' ')) {
      *w++ = c;
      ++i;
    } else {
      break;
    }
  }
  return i;
}

using TKernels = TUnitSearch;

extern const TKernels kScalarKernels;
#if defined(__SSE2__)
extern const TKernels kSse2Kernels;
#endif
#if defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
#define TAVI_SEARCH_AVX2 1
extern const TKernels kAvx2Kernels;
#endif

}  // namespace tavi::html::search
