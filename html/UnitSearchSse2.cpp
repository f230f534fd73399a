// The searches eight code units at a time (SSE2, which every x86-64
// processor has).
#include "html/UnitSearchKernels.h"

#if defined(__SSE2__)
#include <immintrin.h>

namespace tavi::html::search {
namespace {

std::size_t FindUnit(const char16_t* s, std::size_t i, std::size_t n, char16_t c) {
  const __m128i wanted = _mm_set1_epi16(static_cast<short>(c));
  for (; i + 8 <= n; i += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(v, wanted)));
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(mask)) / 2;
  }
  return FindUnitRest(s, i, n, c);
}

// A unit of U+0020 or below other than a single space before a unit above
// it stops the copy. A vector is stored whole, before the stop in it is
// known, only where that cannot overwrite a unit not yet read: the write
// position is at the read position or at least a vector behind it.
std::size_t CopyPlain(const char16_t* s, std::size_t i, std::size_t end, char16_t*& w) {
  const __m128i top = _mm_set1_epi16(u' ');
  const __m128i zero = _mm_setzero_si128();
  char16_t* out = w;
  while (i + 9 <= end) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 1));
    const __m128i blank = _mm_cmpeq_epi16(_mm_subs_epu16(v, top), zero);
    const __m128i nextBlank = _mm_cmpeq_epi16(_mm_subs_epu16(next, top), zero);
    const __m128i single = _mm_andnot_si128(nextBlank, _mm_cmpeq_epi16(v, top));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_andnot_si128(single, blank)));
    const auto behind = static_cast<std::size_t>((s + i) - out);
    if (mask != 0 && behind != 0 && behind < 8) break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
    if (mask != 0) {
      const std::size_t plain = static_cast<std::size_t>(__builtin_ctz(mask)) / 2;
      w = out + plain;
      return i + plain;
    }
    i += 8;
    out += 8;
  }
  w = out;
  return CopyPlainRest(s, i, end, w);
}

}  // namespace

const TKernels kSse2Kernels = {FindUnit, CopyPlain};

}  // namespace tavi::html::search
#endif
